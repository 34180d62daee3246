#include "ConvertedBefore.h"

#include "files/OpenFiles.h"
#include "files/ResultFiles.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>

bool WasConvertedBefore(const QString& source, const QString& output) {
    const QByteArray resultPath = QFile::encodeName(output);
    struct stat sourceInfo, resultInfo;
    if (!StatAt(AT_FDCWD, QFile::encodeName(source).constData(), sourceInfo, Links::Followed) ||
        !StatAt(AT_FDCWD, resultPath.constData(), resultInfo, Links::NotFollowed))
        return false;
    const auto modified = [](const struct stat& info) {
        return std::pair(info.st_mtim.tv_sec, info.st_mtim.tv_nsec);
    };
    return modified(resultInfo) >= modified(sourceInfo) &&
           IsOwnCompleteAviAt(AT_FDCWD, resultPath.constData());
}
