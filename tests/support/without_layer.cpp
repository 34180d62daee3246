// Runs a program as on a kernel without one layer of the sandbox, as where the kernel was
// built without it: Landlock's calls answer ENOSYS; or seccomp is not offered (asking for
// the mode answers EINVAL), so the program confines itself with Landlock alone.
// Usage: without_layer landlock|seccomp PROGRAM [ARGUMENT...]
#include <seccomp.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    const bool landlock = std::strcmp(argv[1], "landlock") == 0;
    if (!landlock && std::strcmp(argv[1], "seccomp") != 0) return 2;
    const scmp_filter_ctx filter = ::seccomp_init(SCMP_ACT_ALLOW);
    bool built = filter != nullptr;
    auto refuse = [&](const char* call, int error, unsigned count, const scmp_arg_cmp* when) {
        built = built &&
                ::seccomp_rule_add_array(filter, SCMP_ACT_ERRNO(error),
                                         ::seccomp_syscall_resolve_name(call), count, when) == 0;
    };
    if (landlock) {
        for (const char* call :
             {"landlock_create_ruleset", "landlock_add_rule", "landlock_restrict_self"})
            refuse(call, ENOSYS, 0, nullptr);
    } else {
        const scmp_arg_cmp askingTheMode = SCMP_A0(SCMP_CMP_EQ, PR_GET_SECCOMP);
        refuse("prctl", EINVAL, 1, &askingTheMode);
        refuse("seccomp", ENOSYS, 0, nullptr);
    }
    if (!built || ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::seccomp_load(filter) != 0) {
        std::perror("without_layer");
        return 2;
    }
    ::execv(argv[2], argv + 2);
    std::perror(argv[2]);
    return 127;
}
