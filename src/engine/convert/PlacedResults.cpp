/*
 * Collects the distinct parent folders of placed results and syncs each once per flush, handing
 * back the ones that failed.
 */
#include "PlacedResults.h"

#include "engine/base/PathRoutines.h"
#include "files/OpenFiles.h"

#include <QFile>

void PlacedResults::add(const QString& resultPath) {
    QString folder = GetParentFolder(resultPath);
    if (folder.size() > 1 && folder.endsWith(u'/')) folder.chop(1);
    folders_.insert(folder.isEmpty() ? QStringLiteral(".") : folder);
}

QStringList PlacedResults::flush() {
    QStringList failed;
    for (const QString& folder : std::as_const(folders_))
        if (!SyncFolder(QFile::encodeName(folder).constData())) failed.append(folder);
    // Emptied whatever failed, so the destructor's flush does not sync these folders again.
    folders_.clear();
    failed.sort();
    return failed;
}
