#include "BatchPlan.h"

#include "engine/base/PathRoutines.h"
#include "engine/convert/EncodeJob.h"
#include "engine/convert/OutputFileName.h"
#include "engine/scan/FolderScanner.h"
#include "files/OpenFiles.h"
#include "files/ResultFiles.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>

BatchPlan::BatchPlan(const ConvertOptions& options, FolderScanner& scanner)
    : options_(options), scanner_(scanner) {
    for (const QByteArray& path : options.paths) addPath(path);
    if (!options.filesFrom.isEmpty()) readFilesFrom(options.filesFrom, options.nulSeparated);
}

void BatchPlan::addPath(const QByteArray& bytes) {
    const QString path = QFile::decodeName(bytes);
    if (QFile::encodeName(path) != bytes) {  // no path could reach it again
        addSource(path, BatchItem::Plan::Unnameable);
        return;
    }
    struct stat info;
    if (!StatAt(AT_FDCWD, bytes.constData(), info, Links::Followed) || !S_ISDIR(info.st_mode)) {
        addSource(path);  // whatever it is, the conversion tells what is wrong with it
        return;
    }
    QStringList patterns;
    for (const QString& extension : SearchedExtensions(options_))
        patterns.append(QStringLiteral("*.") + extension);
    scanner_.ForEachFileInTree(path, patterns, [this](const QString& file) { addSource(file); });
}

void BatchPlan::addSource(const QString& source, BatchItem::Plan plan) {
    BatchItem item{source, QString(), plan, QString()};
    const QString folder =
        options_.outputFolder ? *options_.outputFolder + PathSeparator : GetParentFolder(source);
    item.output = CleanSeparators(folder + OutputFileName(source));
    if (plan == BatchItem::Plan::Convert) {
        const ResultPlan::Planned planned = results_.add(source, item.output, int(items_.size()));
        if (planned.fate == ResultPlan::Fate::SameSourceAgain) return;  // named twice: one source
        if (planned.fate == ResultPlan::Fate::SameResult) {
            item.plan = BatchItem::Plan::SameResult;
            item.earlierSource = planned.earlierSource;
            item.earlierItem = planned.earlierPosition;
        } else {
            // Only a complete result of the user's own counts: anything else there (a
            // truncated file, a link, a FIFO, another user's file) is what a conversion
            // replaces, or fails on when it may not.
            if (options_.skipExisting &&
                IsOwnCompleteAviAt(AT_FDCWD, QFile::encodeName(item.output).constData()))
                item.plan = BatchItem::Plan::SkipExisting;
        }
    }
    items_.append(item);
}

void BatchPlan::readFilesFrom(const QByteArray& file, bool nulSeparated) {
    QFile input;
    const bool opened =
        file == "-" ? input.open(stdin, QIODevice::ReadOnly)
                    : (input.setFileName(QFile::decodeName(file)), input.open(QIODevice::ReadOnly));
    if (!opened) {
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
    if (!pending.isEmpty()) addPath(pending);
}
