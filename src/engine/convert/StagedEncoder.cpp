#include "StagedEncoder.h"

#include "engine/base/ProgramNames.h"
#include "engine/base/RuntimeError.h"
#include "engine/system/Environment.h"
#include "engine/system/TrustedPaths.h"

#include <QFile>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace {
QByteArray encoderFileName() {
    return QFile::encodeName(ProgramNames::Encoder);
}

bool copyFile(int from, int to) {
    char buffer[65536];
    for (off_t at = 0;;) {
        const ssize_t got = ::pread(from, buffer, sizeof buffer, at);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return got == 0;
        for (ssize_t put = 0; put < got;) {
            const ssize_t wrote = ::write(to, buffer + put, size_t(got - put));
            if (wrote < 0 && errno == EINTR) continue;
            if (wrote <= 0) return false;
            put += wrote;
        }
        at += got;
    }
}

[[noreturn]] void raise(int error) {
    throw RuntimeError::fromErrno(error, ErrorNumber::PathNotFound);
}

// Copies the encoder into the trusted `folder` under a fresh hidden name of ours, opens the
// copy for running and removes the name again: the descriptor is all that runs it, and no
// file of the user's is ever met or left behind. Every step goes through the folder's
// descriptor. Sets `name` to the copy's name.
int copyInto(int from, int folder, std::string& name) {
    unsigned char random[8];
    if (::getrandom(random, sizeof random, 0) != sizeof random) raise(errno);
    name = ".veltrano-" + encoderFileName().toStdString() + '-';
    for (unsigned char byte : random) name += "0123456789abcdef"[byte & 15];
    const int to =
        ::openat(folder, name.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0700);
    if (to < 0) raise(errno);
    bool copied = copyFile(from, to);
    copied = ::close(to) == 0 && copied;
    const int error = errno ? errno : EIO;
    // Read-only: a program file open for writing cannot be run.
    const int staged =
        copied ? ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC) : -1;
    ::unlinkat(folder, name.c_str(), 0);
    if (staged < 0) raise(copied ? errno : error);
    return staged;
}

// Whether programs may run from the folder's disk (it is not mounted noexec).
bool allowsRunning(int folder) {
    struct statvfs disk;
    return ::fstatvfs(folder, &disk) == 0 && !(disk.f_flag & ST_NOEXEC);
}

// A copy in memory, sealed so that nothing can change it once it is checked.
int copyToMemory(int from) {
    const int memory =
        ::memfd_create(encoderFileName().constData(), MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (memory < 0) raise(errno);
    if (!copyFile(from, memory) ||
        ::fcntl(memory, F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) !=
            0) {
        const int error = errno ? errno : EIO;
        ::close(memory);
        raise(error);
    }
    return memory;
}
}  // namespace

StagedEncoder StagedEncoder::Stage(const QString& installed, const Environment& environment) {
    const int from = ::open(QFile::encodeName(installed).constData(), O_RDONLY | O_CLOEXEC);
    if (from < 0) {
        if (errno == ENOENT) throw RuntimeError(ErrorNumber::FileNotFound);
        raise(errno);
    }
    try {
        StagedEncoder staged = Stage(from, environment);
        ::close(from);
        return staged;
    } catch (...) {
        ::close(from);
        throw;
    }
}

StagedEncoder StagedEncoder::Stage(int installedFile, const Environment& environment) {
    StagedEncoder staged;
    for (const char* variable : {"TEMP", "XDG_RUNTIME_DIR"}) {
        const QString candidate = environment.variable(QString::fromLatin1(variable));
        const int folder = OpenTrustedFolder(QFile::encodeName(candidate).constData());
        if (folder < 0) continue;
        std::string name;
        try {
            if (allowsRunning(folder)) staged.file_ = copyInto(installedFile, folder, name);
        } catch (...) {
            ::close(folder);
            throw;
        }
        ::close(folder);
        if (!staged.isValid()) continue;
        QString place = candidate;
        while (place.size() > 1 && place.endsWith(u'/')) place.chop(1);
        staged.path_ = place + u'/' + QFile::decodeName(name.c_str());
        return staged;
    }
    staged.file_ = copyToMemory(installedFile);
    return staged;
}

StagedEncoder::StagedEncoder(StagedEncoder&& other) noexcept
    : path_(std::move(other.path_)), file_(other.file_) {
    other.file_ = -1;
}

StagedEncoder& StagedEncoder::operator=(StagedEncoder&& other) noexcept {
    if (this != &other) {
        if (file_ >= 0) ::close(file_);
        path_ = std::move(other.path_);
        file_ = other.file_;
        other.file_ = -1;
    }
    return *this;
}

StagedEncoder::~StagedEncoder() {
    if (file_ >= 0) ::close(file_);
}

QString StagedEncoder::path() const {
    return path_.isEmpty() ? ProgramNames::Encoder : path_;
}
