/*
 * Compares the two modification times before it looks into the output, so a time that cannot be
 * had, or an older result, answers no without the AVI check.
 */
#include "ConvertedBefore.h"

#include "files/OpenFiles.h"
#include "files/ResultFiles.h"

#include <QFile>

bool WasConvertedBefore(const QString& source, const QString& output) {
    const QByteArray resultPath = QFile::encodeName(output);
    const auto sourceModified =
        ModificationTime(QFile::encodeName(source).constData(), Links::Followed);
    const auto resultModified = ModificationTime(resultPath.constData(), Links::NotFollowed);
    return sourceModified && resultModified && *resultModified >= *sourceModified &&
           IsOwnCompleteAvi(resultPath.constData());
}
