#pragma once

#include <QString>

class Dialogs;
class FileList;
class FileSystem;
class FolderScanner;
class SettingsStore;
class Shell;

// The sample videos installed in "Samples" beside the program: recorded once at the
// first start, loaded into the list by "Load Sample/Example Files".
class SampleFiles {
public:
    static const QByteArray Key;
    static const QString OpenFolderQuestion;

    SampleFiles(FileList& list, FolderScanner& scanner, SettingsStore& settings, Dialogs& dialogs,
                Shell& shell, const FileSystem& fileSystem, QString programFolder);

    void RecordSampleList();
    void LoadSampleFiles();

    // The stored (scrambled) form of a sample list and back; bytes travel as Latin-1
    // characters so every byte survives the settings file.
    static QString StoredForm(const QString& sampleList);
    static QString PlainForm(const QString& stored);

private:
    QString samplesFolder() const;

    FileList& list_;
    FolderScanner& scanner_;
    SettingsStore& settings_;
    Dialogs& dialogs_;
    Shell& shell_;
    const FileSystem& fileSystem_;
    QString programFolder_;
};
