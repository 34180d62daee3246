#include "StagedEncoder.h"

#include "engine/base/RuntimeError.h"
#include "engine/system/Environment.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace {
const char EncoderName[] = "mencoder";

bool othersMayWrite(const struct stat& info) {
    return info.st_mode & (S_IWGRP | S_IWOTH);
}

// Copies the installed encoder into `folder` under a fresh name, opens the copy for
// running, then gives it its name. Returns the open copy.
int copyInto(const QByteArray& installed, const QByteArray& folder) {
    const int from = ::open(installed.constData(), O_RDONLY | O_CLOEXEC);
    if (from < 0) throw RuntimeError::fromErrno(errno);
    QByteArray partial = folder + "/.mencoder-XXXXXX";
    const int to = ::mkostemp(partial.data(), O_CLOEXEC);
    if (to < 0) {
        const int error = errno;
        ::close(from);
        throw RuntimeError::fromErrno(error, ErrorNumber::PathNotFound);
    }
    bool copied = ::fchmod(to, 0700) == 0;
    char buffer[65536];
    for (ssize_t got; copied && (got = ::read(from, buffer, sizeof buffer)) != 0;) {
        if (got < 0 && errno == EINTR) continue;
        copied = got > 0 && ::write(to, buffer, size_t(got)) == got;
    }
    copied = ::close(to) == 0 && copied;
    ::close(from);
    // Read-only: a program file open for writing cannot be run.
    const int staged = copied ? ::open(partial.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC) : -1;
    const QByteArray final = folder + '/' + EncoderName;
    if (staged < 0 || ::rename(partial.constData(), final.constData()) != 0) {
        const int error = errno;
        if (staged >= 0) ::close(staged);
        ::unlink(partial.constData());
        throw RuntimeError::fromErrno(error, ErrorNumber::PathNotFound);
    }
    return staged;
}
}  // namespace

bool IsTrustedFolder(const QString& path) {
    if (path.isEmpty()) return false;
    char* resolved = ::realpath(QFile::encodeName(path).constData(), nullptr);
    if (!resolved) return false;
    const std::string folder(resolved);
    std::free(resolved);
    if (folder == "/") return false;  // never the root, whoever we are
    const uid_t me = ::geteuid();
    for (size_t end = 0; end != std::string::npos;) {
        end = folder.find('/', end + 1);
        const std::string prefix = end == std::string::npos ? folder : folder.substr(0, end);
        struct stat info;
        if (::lstat(prefix.empty() ? "/" : prefix.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
            return false;
        const bool last = end == std::string::npos;
        if (last) return info.st_uid == me && !othersMayWrite(info);
        if (info.st_uid != 0 && info.st_uid != me) return false;
        if (othersMayWrite(info) && !(info.st_mode & S_ISVTX)) return false;
    }
    return false;
}

StagedEncoder StagedEncoder::Stage(const QString& installed, const Environment& environment) {
    const QByteArray installedBytes = QFile::encodeName(installed);
    if (::access(installedBytes.constData(), F_OK) != 0)
        throw RuntimeError(ErrorNumber::FileNotFound);

    StagedEncoder staged;
    for (const char* variable : {"TEMP", "XDG_RUNTIME_DIR"}) {
        const QString candidate = environment.variable(QString::fromLatin1(variable));
        if (IsTrustedFolder(candidate)) {
            staged.folder_ = candidate;
            break;
        }
    }
    if (staged.folder_.isEmpty()) {
        QByteArray fresh = QFile::encodeName(environment.systemTempFolder()) + "/veltrano-XXXXXX";
        if (!::mkdtemp(fresh.data()))
            throw RuntimeError::fromErrno(errno, ErrorNumber::PathNotFound);
        staged.folder_ = QFile::decodeName(fresh);
        staged.ownFolder_ = true;
        if (!IsTrustedFolder(staged.folder_)) throw RuntimeError(ErrorNumber::PermissionDenied);
    }
    while (staged.folder_.size() > 1 && staged.folder_.endsWith(u'/')) staged.folder_.chop(1);
    staged.file_ = copyInto(installedBytes, QFile::encodeName(staged.folder_));
    return staged;
}

StagedEncoder::StagedEncoder(StagedEncoder&& other) noexcept
    : folder_(std::move(other.folder_)), ownFolder_(other.ownFolder_), file_(other.file_) {
    other.ownFolder_ = false;
    other.file_ = -1;
}

StagedEncoder& StagedEncoder::operator=(StagedEncoder&& other) noexcept {
    if (this != &other) {
        release();
        folder_ = std::move(other.folder_);
        ownFolder_ = other.ownFolder_;
        file_ = other.file_;
        other.ownFolder_ = false;
        other.file_ = -1;
    }
    return *this;
}

StagedEncoder::~StagedEncoder() {
    release();
}

void StagedEncoder::release() {
    if (file_ >= 0) ::close(file_);
    file_ = -1;
    // A fresh folder is ours alone and goes again; a runner still running keeps its open
    // copy of the encoder.
    if (ownFolder_) {
        ::unlink(QFile::encodeName(path()).constData());
        ::rmdir(QFile::encodeName(folder_).constData());
    }
    ownFolder_ = false;
}

QString StagedEncoder::path() const {
    return folder_ + u'/' + QLatin1String(EncoderName);
}
