/*
 * Turns a source path into a bare result name, leaving its folder out.
 */
#include "OutputFileName.h"

#include "engine/base/PathRoutines.h"

#include <QStringList>

QString OutputFileName(const QString& sourcePath) {
    const QString name = GetFileNamePart(sourcePath);   // [132, 134]
    QStringList pieces = name.split(u'.');              // [136]
    // The size check keeps a dotless name whole: "clip" becomes "clip.avi".
    if (pieces.size() > 1) pieces.removeLast();         // [138]-[144]
    return pieces.join(u'.') + QStringLiteral(".avi");  // [146]
}
