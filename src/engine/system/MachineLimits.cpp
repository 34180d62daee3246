/*
 * Works out how many encoders may run at once from what the kernel reports. The number asked for,
 * or the usable CPU count in its place, is lowered first by the open-file limit and then by the
 * available memory, but not below one. A quota or memory figure that cannot be read sets no bound.
 * RaiseOpenFileLimit belongs before EncodersWithinLimits, which measures against the soft limit in
 * force.
 */
#include "MachineLimits.h"

#include <QDir>
#include <QFile>

#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <cmath>

namespace {
constexpr int DescriptorsPerEncoder = 6;  // source, result, folder, pipe, pidfd, copies
constexpr int DescriptorsKept = 16;       // for the rest of the program
constexpr long long MemoryPerEncoder = 60LL << 20;

QByteArray readSmallFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) return {};
    return file.read(4096).trimmed();
}

// The CPU quota of this process's control group, in CPUs (rounded up); 0 when none is set.
int cgroupCpuQuota() {
    const QList<QByteArray> groups = readSmallFile(QStringLiteral("/proc/self/cgroup")).split('\n');
    for (const QByteArray& line : groups) {
        const QList<QByteArray> fields = line.split(':');  // ID:CONTROLLERS:PATH
        if (fields.size() < 3) continue;
        // The path may hold colons itself, so everything after the second one is joined again.
        const QString path = QString::fromUtf8(fields.mid(2).join(':'));
        double quota = 0, period = 0;
        if (fields[0] == "0" && fields[1].isEmpty()) {  // cgroup v2: "QUOTA PERIOD" or "max"
            const QList<QByteArray> max =
                readSmallFile(QStringLiteral("/sys/fs/cgroup") + path + QStringLiteral("/cpu.max"))
                    .split(' ');
            if (max.size() == 2 && max[0] != "max")
                quota = max[0].toDouble(), period = max[1].toDouble();
        } else if (fields[1].split(',').contains("cpu")) {  // cgroup v1
            const QString folder = QStringLiteral("/sys/fs/cgroup/cpu") + path;
            quota = readSmallFile(folder + QStringLiteral("/cpu.cfs_quota_us")).toDouble();
            period = readSmallFile(folder + QStringLiteral("/cpu.cfs_period_us")).toDouble();
        }
        // A quota of 150000 in a period of 100000 is 1.5 CPUs, rounded up to 2. Where this line's
        // group sets no quota, the next line is tried.
        if (quota > 0 && period > 0) return std::max(1, int(std::ceil(quota / period)));
    }
    return 0;
}

long long availableMemory() {
    for (const QByteArray& line : readSmallFile(QStringLiteral("/proc/meminfo")).split('\n'))
        if (line.startsWith("MemAvailable:"))
            return line.mid(13).trimmed().split(' ').first().toLongLong() * 1024;
    // EncodersWithinLimits takes -1 as unknown and skips the memory bound.
    return -1;
}
}  // namespace

int UsableCpuCount() {
    cpu_set_t cpus;
    // Where the affinity cannot be read, one CPU is assumed.
    int count = ::sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 1;
    if (const int quota = cgroupCpuQuota(); quota > 0) count = std::min(count, quota);
    return std::max(1, count);
}

int EncodersWithinLimits(int wanted, QString* reason) {
    if (reason) reason->clear();
    if (wanted <= 0) wanted = UsableCpuCount();
    int allowed = wanted;
    // The open-file limit is the user's to set (ulimit -n): a batch fits itself into it
    // rather than failing files for want of descriptors.
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        const qsizetype open = QDir(QStringLiteral("/proc/self/fd"))
                                   .entryList(QDir::AllEntries | QDir::NoDotAndDotDot)
                                   .size();
        // With a limit of 1024 and 20 entries listed, room is 1024 - 20 - 16 - 6 = 982, enough for
        // 163 encoders. The signed type lets it go negative under a small limit, which the clamp
        // below raises to 1.
        const long long room =
            (long long)limit.rlim_cur - open - DescriptorsKept - DescriptorsPerEncoder;
        const int fit = int(std::clamp(room / DescriptorsPerEncoder, 1LL, (long long)allowed));
        if (fit < allowed && reason)
            *reason = QStringLiteral("the open-file limit (%1) allows %2 encoders at once, not %3")
                          .arg(limit.rlim_cur)
                          .arg(fit)
                          .arg(wanted);
        allowed = fit;
    }
    if (const long long memory = availableMemory(); memory > 0) {
        // 200 MB gives 3 encoders. The upper bound is what the descriptors allowed, so the reason
        // is replaced only where memory is the tighter limit.
        const int fit = int(std::clamp(memory / MemoryPerEncoder, 1LL, (long long)allowed));
        if (fit < allowed && reason)
            *reason = QStringLiteral(
                          "the memory available (%1 MB) allows %2 encoders at once, "
                          "not %3")
                          .arg(memory >> 20)
                          .arg(fit)
                          .arg(wanted);
        allowed = fit;
    }
    return allowed;
}

void RaiseOpenFileLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max) return;
    // Lifting the soft limit up to the hard one needs no privilege; the hard limit is handed back
    // as it was read.
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
}
