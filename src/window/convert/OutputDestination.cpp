#include "OutputDestination.h"

#include "engine/base/ErrorTrap.h"
#include "engine/base/PathRoutines.h"
#include "engine/base/SettingsStore.h"
#include "engine/system/PathChecks.h"
#include "window/platform/FolderPicker.h"

#include <QLineEdit>
#include <QRadioButton>
#include <QSignalBlocker>

OutputDestination::OutputDestination(Controls controls, SettingsStore& settings, Dialogs& dialogs,
                                     const FileSystem& fileSystem, const Environment& environment)
    : controls_(controls),
      settings_(settings),
      dialogs_(dialogs),
      fileSystem_(fileSystem),
      environment_(environment) {}

void OutputDestination::RestoreOutputDestination(ErrorTrap& trap) {
    trap.run(136, [&] {
        setFolderText(settings_.get(SettingKey::Text1, GetDesktopFolder(environment_)));
    });
    trap.run(138, [&] {
        selectOption(controls_.option1, settings_.getBool(SettingKey::Option1, true));
    });
    trap.run(140, [&] {
        selectOption(controls_.option2, settings_.getBool(SettingKey::Option2, false));
    });
    // Needed when both options are stored as false: neither restore then reaches saveOptions,
    // which otherwise sets the frame.
    if (trap.test(142, [&] { return controls_.option1.isChecked(); }))
        trap.run(144, [&] { controls_.frame2.setEnabled(true); });
    else
        trap.run(146, [&] { controls_.frame2.setEnabled(false); });
}

// An option restored as false saves nothing: saveOptions writes both options, so a stored false
// for Option1 would otherwise overwrite the stored Option2 before it is read.
void OutputDestination::selectOption(QRadioButton& option, bool selected) {
    option.setChecked(selected);
    // Selecting an option in code has the effect of the user's click.
    if (selected) saveOptions();
}

void OutputDestination::saveOptions() {
    settings_.saveBool(SettingKey::Option1, controls_.option1.isChecked());
    settings_.saveBool(SettingKey::Option2, controls_.option2.isChecked());
    controls_.frame2.setEnabled(controls_.option1.isChecked());
}

void OutputDestination::Option1_Click() {
    saveOptions();
}

void OutputDestination::Option2_Click() {
    saveOptions();
}

void OutputDestination::Text1_Change() {
    settings_.save(SettingKey::Text1, controls_.text1.text());
}

// Saves even when the box already shows this text, for which Qt sends no change signal.
void OutputDestination::setFolderText(const QString& text) {
    {
        const QSignalBlocker quiet(controls_.text1);  // saved below, where errors are seen
        controls_.text1.setText(text);
    }
    Text1_Change();
}

void OutputDestination::PushButton4_Click() {
    ErrorTrap trap(dialogs_, QStringLiteral("Form1.PushButton4_Click"));
    trap.run(100, [&] { lastFolderDot_ = settings_.get(SettingKey::LastFolderDot, QString()); });
    QString chosen;
    trap.run(102, [&] {
        chosen = BrowseForFolder(dialogs_, fileSystem_, QStringLiteral("Please select folder:"),
                                 lastFolderDot_);
    });
    // An empty choice leaves the box and both saved folders as they were.
    if (!trap.test(104, [&] { return !chosen.isEmpty(); })) return;
    trap.run(106, [&] { lastFolderDot_ = chosen; });
    trap.run(108, [&] { settings_.save(SettingKey::LastFolderDot, chosen); });
    // Only the box gets the closing separator; the remembered folder stays as picked. A choice
    // that already ends in one is not given a second.
    if (trap.test(110, [&] { return !chosen.endsWith(PathSeparator); }))
        trap.run(112, [&] { setFolderText(chosen + PathSeparator); });
    else
        trap.run(114, [&] { setFolderText(chosen); });
}

bool OutputDestination::IsDestinationValid() const {
    const bool folderExists = IsFolder(fileSystem_, controls_.text1.text());
    return folderExists || controls_.option2.isChecked();
}

bool OutputDestination::IntoChosenFolder() const {
    return controls_.option1.isChecked();
}

// Option1 is asked first, and with neither option checked the result is an empty string. The box's
// text is returned as typed, with or without a closing separator.
QString OutputDestination::GetOutputFolder(const QString& sourcePath) const {
    if (controls_.option1.isChecked()) return controls_.text1.text();
    if (controls_.option2.isChecked()) return GetParentFolder(sourcePath);
    return {};
}
