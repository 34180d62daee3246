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

// Copies the encoder into the trusted `folder` under a fresh name, opens the copy for
// running, then gives it its name; every step goes through the folder's descriptor.
int copyInto(int from, int folder) {
    unsigned char random[8];
    if (::getrandom(random, sizeof random, 0) != sizeof random) raise(errno);
    std::string partial = '.' + encoderFileName().toStdString() + '-';
    for (unsigned char byte : random) partial += "0123456789abcdef"[byte & 15];
    const int to = ::openat(folder, partial.c_str(),
                            O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0700);
    if (to < 0) raise(errno);
    bool copied = copyFile(from, to);
    copied = ::close(to) == 0 && copied;
    // Read-only: a program file open for writing cannot be run.
    const int staged =
        copied ? ::openat(folder, partial.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC) : -1;
    if (staged < 0 ||
        ::renameat(folder, partial.c_str(), folder, encoderFileName().constData()) != 0) {
        const int error = errno ? errno : EIO;
        if (staged >= 0) ::close(staged);
        ::unlinkat(folder, partial.c_str(), 0);
        raise(error);
    }
    return staged;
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
        try {
            staged.file_ = copyInto(installedFile, folder);
        } catch (...) {
            ::close(folder);
            throw;
        }
        ::close(folder);
        staged.folder_ = candidate;
        while (staged.folder_.size() > 1 && staged.folder_.endsWith(u'/')) staged.folder_.chop(1);
        return staged;
    }
    staged.file_ = copyToMemory(installedFile);
    return staged;
}

StagedEncoder::StagedEncoder(StagedEncoder&& other) noexcept
    : folder_(std::move(other.folder_)), file_(other.file_) {
    other.file_ = -1;
}

StagedEncoder& StagedEncoder::operator=(StagedEncoder&& other) noexcept {
    if (this != &other) {
        if (file_ >= 0) ::close(file_);
        folder_ = std::move(other.folder_);
        file_ = other.file_;
        other.file_ = -1;
    }
    return *this;
}

StagedEncoder::~StagedEncoder() {
    if (file_ >= 0) ::close(file_);
}

QString StagedEncoder::path() const {
    return folder_.isEmpty() ? ProgramNames::Encoder : folder_ + u'/' + ProgramNames::Encoder;
}
