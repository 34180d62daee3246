/*
 * Copies the encoder into the first usable folder, or into memory, and holds the copy's descriptor
 * for as long as the object lives. Staging by path opens the file and hands it to the overload
 * that takes a descriptor. Ownership of the copy moves with the object, so one instance at a time
 * closes it.
 */
#include "StagedEncoder.h"

#include "engine/base/ProgramNames.h"
#include "engine/base/RuntimeError.h"
#include "engine/system/Environment.h"
#include "engine/system/ProgramCopy.h"
#include "engine/system/TrustedPaths.h"
#include "files/OpenFiles.h"

#include <QFile>

#include <cerrno>
#include <string>

namespace {
QByteArray encoderFileName() {
    return QFile::encodeName(ProgramNames::Encoder);
}
}  // namespace

StagedEncoder StagedEncoder::Stage(const QString& installed, const Environment& environment) {
    // Followed where it is a link: the installed encoder often is one.
    int from = OpenForReading(QFile::encodeName(installed).constData());
    if (from < 0) {
        if (errno == ENOENT) throw RuntimeError(ErrorNumber::FileNotFound);
        throw RuntimeError::fromErrno(errno, ErrorNumber::PathNotFound);
    }
    // The installed file was opened here, so it is closed here on success and on a throw alike.
    try {
        StagedEncoder staged = Stage(from, environment);
        CloseFile(from);
        return staged;
    } catch (...) {
        CloseFile(from);
        throw;
    }
}

StagedEncoder StagedEncoder::Stage(int installedFile, const Environment& environment) {
    StagedEncoder staged;
    // TEMP is tried first. An untrusted folder, one programs may not run from, or a copy that
    // comes back invalid leads on to the next candidate, while an exception ends the staging.
    for (const char* variable : {"TEMP", "XDG_RUNTIME_DIR"}) {
        const QString candidate = environment.variable(QString::fromLatin1(variable));
        int folder = OpenTrustedFolder(QFile::encodeName(candidate).constData());
        if (folder < 0) continue;
        std::string name;
        try {
            if (ProgramsMayRunFrom(folder))
                staged.file_ = CopyProgramInto(installedFile, folder, encoderFileName(), name);
        } catch (...) {
            CloseFile(folder);
            throw;
        }
        CloseFile(folder);
        if (!staged.isValid()) continue;
        QString place = candidate;
        while (place.size() > 1 && place.endsWith(u'/')) place.chop(1);
        staged.path_ = place + u'/' + QFile::decodeName(name.c_str());
        return staged;
    }
    // No name is recorded for the memory copy, which is why path() falls back to the encoder's
    // name.
    staged.file_ = CopyProgramToMemory(installedFile, encoderFileName());
    return staged;
}

StagedEncoder::StagedEncoder(StagedEncoder&& other) noexcept
    : path_(std::move(other.path_)), file_(other.file_) {
    // Without this reset both objects would close the same descriptor.
    other.file_ = -1;
}

StagedEncoder& StagedEncoder::operator=(StagedEncoder&& other) noexcept {
    // Moving onto itself would otherwise close the copy and then lose its descriptor.
    if (this != &other) {
        CloseFile(file_);
        path_ = std::move(other.path_);
        file_ = other.file_;
        other.file_ = -1;
    }
    return *this;
}

StagedEncoder::~StagedEncoder() {
    CloseFile(file_);
}

QString StagedEncoder::path() const {
    return path_.isEmpty() ? ProgramNames::Encoder : path_;
}
