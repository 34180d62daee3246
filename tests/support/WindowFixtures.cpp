/*
 * Sets the real window over test doubles and operates it through its own controls. TestPlatform
 * chooses the services, TestWindow fills the environment and opens the settings before it creates
 * the form, and RunWindow adds what a conversion needs and then loads the form. Its helpers save
 * settings, add rows and click buttons.
 */
#include "WindowFixtures.h"

#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

// The platform is declared last in the struct, so the services handed to it are already
// constructed.
TestPlatform::TestPlatform(bool scripted, Shell* desktop)
    : platform{
          dialogs,    desktop ? *desktop : shell,
          fileSystem, environment,
          random,     scripted ? static_cast<ProcessLauncher&>(scriptedProcesses) : processes} {}

QStringList Rows(const FileList& list) {
    QStringList rows;
    // Rows are numbered from 1, so the last one is RowCount itself.
    for (int row = 1; row <= list.RowCount(); ++row) rows << list.RowText(row);
    return rows;
}

TestWindow::TestWindow(const QString& programFolder, bool scriptedProcesses, Shell* desktop)
    : services(scriptedProcesses, desktop) {
    services.environment.desktop = folder.makeFolder("Desktop");
    services.environment.temp = folder.makeFolder("tmp");
    settings = std::make_unique<SettingsStore>(settingsFile());
    form = std::make_unique<Form1>(services.platform, *settings, programFolder);
    form->setUnloadAction([this] { ++unloads; });
}

RunWindow::RunWindow(const QString& programFolder, bool scripted, Shell* desktop)
    : TestWindow(programFolder, scripted, desktop) {
    const QString temp = folder.makeFolder("staging");
    // Only the owner may enter or change the staging folder.
    QFile::setPermissions(temp, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    services.environment.variables["TEMP"] = temp;
    services.environment.variables["XDG_STATE_HOME"] = folder.path("state");
    load();
    // The suites read what went wrong back from the log file (the journal by default).
    settings->save(SettingKey::FailureLog, QStringLiteral("1"));
}

void RunWindow::useEncoders(int count) {
    settings->save(SettingKey::Encoders, QString::number(count));
}

void RunWindow::saveTo(const QString& outputFolder) {
    // A click, unlike setting the state directly, also emits the button's clicked signal.
    form->Option1->click();
    form->Text1->setText(outputFolder);
}

void RunWindow::saveBesideSources() {
    form->Option2->click();
}

void RunWindow::add(const QStringList& paths) {
    for (const QString& path : paths) form->fileList().AppendRow(path);
}

void RunWindow::start() {
    form->PushButton2->click();
}
