/*
 * Turns the command line's paths into planned conversions in two passes. The first gathers sources
 * in the order given, walking folders and reading the list file; the second works out an output
 * path for each and hands both to the planner. Between the two, the batch learns of every source,
 * so the passes cannot be merged. All of it happens in the constructor.
 */
#include "BatchPlan.h"

#include "engine/base/PathRoutines.h"
#include "engine/convert/ConversionBatch.h"
#include "engine/convert/KeptFolders.h"
#include "engine/scan/FolderScanner.h"
#include "files/OpenFiles.h"

#include <QFile>

BatchPlan::BatchPlan(const ConvertOptions& options, FolderScanner& scanner, ConversionBatch& batch)
    : options_(options), scanner_(scanner), planner_(batch, BatchPlanner::Repeats::Dropped) {
    for (const QByteArray& path : options.paths) addPath(path);
    if (!options.filesFrom.isEmpty()) readFilesFrom(options.filesFrom, options.nulSeparated);
    // Every source is known before any is planned: a result may replace a later one.
    for (const Source& source : std::as_const(sources_)) batch.addSource(source.path);
    for (const Source& source : std::as_const(sources_)) plan(source);
}

// Decoding and encoding again must give the same bytes; a path that fails this is still recorded,
// so that it gets its place in the plan.
void BatchPlan::addPath(const QByteArray& bytes) {
    const QString path = QFile::decodeName(bytes);
    if (QFile::encodeName(path) != bytes) {  // no path could reach it again
        sources_.append({path, false});
        return;
    }
    // Whatever else it is, the conversion tells what is wrong with it.
    if (KindOf(bytes.constData()) != EntryKind::Folder) {
        sources_.append({path, true});
        return;
    }
    QStringList patterns;
    for (const QString& extension : SearchedExtensions(options_))
        patterns.append(QStringLiteral("*.") + extension);
    scanner_.ForEachFileInTree(path, patterns, [this, &path](const QString& file) {
        // The folder goes along as the root, from which `plan` works out the subfolder to keep.
        sources_.append({file, true, path});
    });
}

void BatchPlan::plan(const Source& source) {
    QString folder = options_.outputFolder ? *options_.outputFolder + PathSeparator
                                           : GetParentFolder(source.path);
    // Below the output folder as below the folder it was found in.
    if (options_.keepFolders && options_.outputFolder && !source.root.isEmpty() &&
        source.nameable) {
        QString why;
        const std::optional<QString> below = FolderBelow(source.root, source.path, why);
        if (!below) {
            planner_.addPlaceless(source.path, why);
            return;
        }
        // Empty for a file directly in its root: no subfolder is added.
        if (!below->isEmpty()) folder += *below + PathSeparator;
    }
    const QString output = CleanSeparators(
        folder + options_.name.nameFor(source.path, options_.profile, options_.quality));
    if (!source.nameable) {
        planner_.addUnnameable(source.path, output);
        return;
    }
    if (!planner_.add(source.path, output)) return;  // named twice: one source
    // The index is that of the file just added. After a refused `add` the last entry would be
    // another source's, hence the return above.
    if (options_.skipExisting) planner_.keepResultIfThere(planner_.files().size() - 1);
}

// Reads in chunks of 64 KiB, and `pending` carries a path cut by a chunk's end into the next. With
// chunks "a\nb" and "c\n", the first adds "a" and leaves "b", the second adds "bc". Empty entries
// are skipped.
void BatchPlan::readFilesFrom(const QByteArray& file, bool nulSeparated) {
    QFile input;
    const bool opened =
        file == "-" ? input.open(stdin, QIODevice::ReadOnly)
                    : (input.setFileName(QFile::decodeName(file)), input.open(QIODevice::ReadOnly));
    if (!opened) {
        // Paths already gathered from the arguments are still planned.
        readError_ =
            QStringLiteral("cannot read %1: %2").arg(QFile::decodeName(file), input.errorString());
        return;
    }
    const char separator = nulSeparated ? '\0' : '\n';
    QByteArray pending;
    for (;;) {
        const QByteArray chunk = input.read(1 << 16);
        if (chunk.isEmpty()) break;
        pending += chunk;
        qsizetype start = 0;
        for (qsizetype end; (end = pending.indexOf(separator, start)) != -1; start = end + 1)
            if (end > start) addPath(pending.mid(start, end - start));
        pending.remove(0, start);
    }
    // The last path may lack its separator.
    if (!pending.isEmpty()) addPath(pending);
}
