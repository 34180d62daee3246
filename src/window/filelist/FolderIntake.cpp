/*
 * Fills the list from a folder tree: it asks for an extension, then for a folder, gathers the
 * subfolders and adds a row for each accepted file. Each answer is saved before the next step, so
 * the new extension is kept even when no folder is chosen. Steps run in an ErrorTrap under
 * numbers.
 */
#include "FolderIntake.h"

#include "FileList.h"
#include "window/platform/FolderPicker.h"
#include "engine/base/ErrorTrap.h"
#include "engine/base/PathRoutines.h"
#include "engine/base/SettingsStore.h"
#include "engine/scan/FolderScanner.h"
#include "window/controls/WindowPointer.h"

const QString FolderIntake::ExtensionPrompt = QStringLiteral(
    "Enter file extension to load:\r\r"
    "(* for all files, txt for all txt files, doc for all doc files, etc.)");

FolderIntake::FolderIntake(FileList& list, FolderScanner& scanner, SettingsStore& settings,
                           Dialogs& dialogs, const FileSystem& fileSystem, WindowPointer& pointer)
    : list_(list),
      scanner_(scanner),
      settings_(settings),
      dialogs_(dialogs),
      fileSystem_(fileSystem),
      pointer_(pointer) {}

void FolderIntake::PushButton3_Click() {
    ErrorTrap trap(dialogs_, QStringLiteral("Form1.PushButton3_Click"));
    QString extension;
    trap.run(100, [&] {
        extension = dialogs_.inputBox(ExtensionPrompt, dialogs_.applicationTitle(),
                                      settings_.get(SettingKey::Extension, QStringLiteral("wmv")));
    });
    // An empty answer ends the click before the stored extension is overwritten.
    if (!trap.test(102, [&] { return !extension.isEmpty(); })) return;
    trap.run(104, [&] { settings_.save(SettingKey::Extension, extension); });

    QString folder;
    trap.run(106, [&] {
        // Read anew on each click, so the setting, not the member's earlier value, decides where
        // browsing starts.
        lastFolder_ = settings_.get(SettingKey::LastFolder, QString());
        folder = BrowseForFolder(dialogs_, fileSystem_, QStringLiteral("Please select folder:"),
                                 lastFolder_);
    });
    if (!trap.test(108, [&] { return !folder.isEmpty(); })) return;
    trap.run(333, [&] { lastFolder_ = folder; });
    trap.run(334, [&] { settings_.save(SettingKey::LastFolder, lastFolder_); });

    trap.run(114, [&] { pointer_.showBusy(); });
    QStringList folders;
    // BrowseForFolder() returns a folder below the root without its trailing separator, so one is
    // added.
    trap.run(116, [&] { folders = {folder + PathSeparator}; });
    trap.run(118, [&] { scanner_.GetSubDirectories2016(folders, true); });
    // "txt" gives the pattern "*.txt", and "*" gives "*.*".
    scanner_.ForEachAcceptedFile(folders, QStringLiteral("*.") + extension, trap,
                                 [this](const QString& path) { list_.AppendRow(path); });
    // Both early returns come before showBusy(), so they need no reset of the pointer.
    trap.run(138, [&] { pointer_.showDefault(); });
}
