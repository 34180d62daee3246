#pragma once

#include <QString>

class Dialogs;
class FileList;
class FileSystem;
class FolderScanner;
class SettingsStore;
class WindowPointer;

// "Add All WMV File(s) In Folder": asks for an extension and a folder, and adds every
// matching file of the folder's tree, remembering both answers.
class FolderIntake {
public:
    FolderIntake(FileList& list, FolderScanner& scanner, SettingsStore& settings, Dialogs& dialogs,
                 const FileSystem& fileSystem, WindowPointer& pointer);

    void PushButton3_Click();

    static const QString ExtensionPrompt;

private:
    FileList& list_;
    FolderScanner& scanner_;
    SettingsStore& settings_;
    Dialogs& dialogs_;
    const FileSystem& fileSystem_;
    WindowPointer& pointer_;
    QString lastFolder_;
};
