#pragma once

#include <QString>

class Dialogs;
class Environment;
class ErrorTrap;
class FileSystem;
class QLineEdit;
class QRadioButton;
class QWidget;
class SettingsStore;

// Where results go: into the folder named in the folder box (Option1), or beside each
// source (Option2). The choice and the folder are remembered in the settings.
class OutputDestination {
public:
    struct Controls {
        QRadioButton& option1;
        QRadioButton& option2;
        QWidget& frame2;  // holds the folder box and its "..." button
        QLineEdit& text1;
    };

    OutputDestination(Controls controls, SettingsStore& settings, Dialogs& dialogs,
                      const FileSystem& fileSystem, const Environment& environment);

    // Start-up: the controls from the settings, as statements 136 to 146 of the trap.
    void RestoreOutputDestination(ErrorTrap& trap);

    void Option1_Click();
    void Option2_Click();
    void Text1_Change();
    void PushButton4_Click();

    // May a run start: the folder box names a folder, or results go beside the sources.
    bool IsDestinationValid() const;
    // Whether results go into the folder box's folder (not beside their sources).
    bool IntoChosenFolder() const;
    // The folder that receives a source's result; read afresh for every row.
    QString GetOutputFolder(const QString& sourcePath) const;

private:
    void saveOptions();
    void setFolderText(const QString& text);  // and saves it, as a typed change would
    void selectOption(QRadioButton& option, bool selected);

    Controls controls_;
    SettingsStore& settings_;
    Dialogs& dialogs_;
    const FileSystem& fileSystem_;
    const Environment& environment_;
    QString lastFolderDot_;
};
