// Runs a program as on a kernel without Landlock: its calls answer ENOSYS, as they do where
// the kernel was built without it. Usage: without_landlock PROGRAM [ARGUMENT...]
#include <seccomp.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <initializer_list>

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const scmp_filter_ctx filter = ::seccomp_init(SCMP_ACT_ALLOW);
    bool built = filter != nullptr;
    for (const char* call :
         {"landlock_create_ruleset", "landlock_add_rule", "landlock_restrict_self"})
        built = built && ::seccomp_rule_add(filter, SCMP_ACT_ERRNO(ENOSYS),
                                            ::seccomp_syscall_resolve_name(call), 0) == 0;
    if (!built || ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::seccomp_load(filter) != 0) {
        std::perror("without_landlock");
        return 2;
    }
    ::execv(argv[1], argv + 1);
    std::perror(argv[1]);
    return 127;
}
