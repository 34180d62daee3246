/*
 * Remembers the full paths of the files in the Samples folder as one scrambled setting, and later
 * adds them to the file list. RecordSampleList must have run before LoadSampleFiles has anything
 * to add. The paths are joined with |, turned into UTF-8, scrambled with Key and kept under the
 * Snapshot setting; loading goes the same way back.
 */
#include "SampleFiles.h"

#include "Scramble.h"
#include "engine/base/Dialogs.h"
#include "engine/base/PathRoutines.h"
#include "engine/base/SettingsStore.h"
#include "engine/scan/FolderScanner.h"
#include "engine/system/PathChecks.h"
#include "window/filelist/FileList.h"
#include "window/platform/Shell.h"

// Used in both directions, so a list stored under one key cannot be read back with another.
const QByteArray SampleFiles::Key = QByteArrayLiteral("marigold");

const QString SampleFiles::OpenFolderQuestion = QStringLiteral(
    "Would you like this software to open the folder where these sample files are stored "
    "(so that you can view them before working with them)?");

SampleFiles::SampleFiles(FileList& list, FolderScanner& scanner, SettingsStore& settings,
                         Dialogs& dialogs, Shell& shell, const FileSystem& fileSystem,
                         QString programFolder)
    : list_(list),
      scanner_(scanner),
      settings_(settings),
      dialogs_(dialogs),
      shell_(shell),
      fileSystem_(fileSystem),
      programFolder_(std::move(programFolder)) {}

QString SampleFiles::samplesFolder() const {
    return programFolder_ + PathSeparator + QStringLiteral("Samples");
}

QString SampleFiles::StoredForm(const QString& sampleList) {
    return QString::fromLatin1(ScrambleText(sampleList.toUtf8(), Key));
}

QString SampleFiles::PlainForm(const QString& stored) {
    return QString::fromUtf8(UnscrambleText(stored.toLatin1(), Key));
}

void SampleFiles::RecordSampleList() {
    const QStringList names = scanner_.GetFilesInFolder(samplesFolder(), QStringLiteral("*.*"));
    QString sampleList;
    for (const QString& name : names) sampleList += samplesFolder() + PathSeparator + name + u'|';
    // Drops the last |, which would come back as an empty entry.
    if (!sampleList.isEmpty()) sampleList.chop(1);
    settings_.save(SettingKey::Snapshot, StoredForm(sampleList));
}

void SampleFiles::LoadSampleFiles() {
    const QString sampleList = PlainForm(settings_.get(SettingKey::Snapshot, QString()));
    // Splitting an empty text would give one empty entry, so that case is caught first.
    const QStringList entries = sampleList.isEmpty() ? QStringList() : sampleList.split(u'|');
    for (const QString& entry : entries) {
        if (!PathExists(fileSystem_, entry)) continue;
        // Keeps a second loading from adding the same rows again.
        if (ListContainsPath(list_, entry)) continue;
        list_.AppendRow(entry);
    }
    if (dialogs_.askYesNo(OpenFolderQuestion)) shell_.openFolder(samplesFolder() + PathSeparator);
}
