#pragma once

class Dialogs;
class FileList;

// "Add WMV File(s)": files picked in the multi-selection open dialog become rows.
class FileDialogIntake {
public:
    static constexpr int NameBufferLength = 30000;

    FileDialogIntake(FileList& list, Dialogs& dialogs);
    void PushButton1_Click();

private:
    FileList& list_;
    Dialogs& dialogs_;
};
