#pragma once

#include "Skin.h"
#include "window/controls/WindowPointer.h"

#include <QWidget>

#include <functional>
#include <memory>

class ConversionRun;
class DropIntake;
class FileDialogIntake;
class FileList;
class FileListView;
class FolderIntake;
class ErrorBoxes;
class FolderScanner;
class OutputDestination;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class RowDrag;
class RunControls;
class SampleFiles;
class SettingsStore;
class TextProgressBar;
struct Platform;

// The program's one window: its controls, the start-up sequence and the wiring of every
// control's events to the handler of that name. Handlers stay thin and hand the work to
// the object that owns it.
class Form1 : public QWidget {
    Q_OBJECT
public:
    Form1(Platform& platform, SettingsStore& settings, QString programFolder);
    ~Form1() override;

    void Form_Load();
    // Paths handed over at start (a file manager's "Open With", a terminal), taken as a drop
    // on the list.
    void AddPaths(const QStringList& paths);
    // Closing the window: ends the program at once, also in the middle of a handler.
    void setUnloadAction(std::function<void()> action) { unloadAction_ = std::move(action); }

    static int TwipsToPixels(int twips, int dotsPerInch);

    // Controls, by their designer names.
    FileListView* ListView1;
    QPushButton* PushButton1;
    QPushButton* PushButton2;
    QPushButton* PushButton3;
    QPushButton* PushButton4;
    QPushButton* PushButton6;
    QPushButton* PushButton7;
    QGroupBox* Frame1;
    QGroupBox* Frame2;
    QRadioButton* Option1;
    QRadioButton* Option2;
    QLineEdit* Text1;
    TextProgressBar* ProgressBar1;

    FileList& fileList() { return *fileList_; }
    WindowPointer& pointer() { return pointer_; }
    ConversionRun& conversionRun() { return *conversionRun_; }
    RunControls& runControls() { return *runControls_; }
    RowDrag& rowDrag() { return *rowDrag_; }
    const Skin& skin() const { return skin_; }

    // Handlers.
    void ListView1_KeyDown(int keyCode, Qt::KeyboardModifiers shift);
    void ListView1_DblClick();
    void PushButton6_Click();
    void PushButton7_Click();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void createControls();
    void describeForScreenReaders();
    void placeControls();
    void connectHandlers();
    void Form_Unload();
    void applySkinWhenInstalled();
    QString installedFile(const QString& name) const;
    bool removalRefused() const;

    Platform& platform_;
    SettingsStore& settings_;
    QString programFolder_;
    WindowPointer pointer_;
    Skin skin_;
    std::function<void()> unloadAction_;

    std::unique_ptr<FileList> fileList_;
    std::unique_ptr<ErrorBoxes> walkErrors_;  // a walk's failures, as the window shows them
    std::unique_ptr<FolderScanner> scanner_;
    std::unique_ptr<RowDrag> rowDrag_;
    std::unique_ptr<FileDialogIntake> fileDialogIntake_;
    std::unique_ptr<FolderIntake> folderIntake_;
    std::unique_ptr<DropIntake> dropIntake_;
    std::unique_ptr<OutputDestination> outputDestination_;
    std::unique_ptr<ConversionRun> conversionRun_;
    RunControls* runControls_;  // the window's child
    std::unique_ptr<SampleFiles> sampleFiles_;
};
