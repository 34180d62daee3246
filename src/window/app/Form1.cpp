/*
 * Builds a fixed-size window for collecting videos and converting them, and ties its controls to
 * the objects that do the work. The constructor creates and places the controls, builds the work
 * objects on top of them, and connects signals last, so a handler finds its object in place.
 * Form_Load is the second stage, with the skin, title, icon, pointer image and saved destination.
 * Removing rows is held back while the pointer is busy or a run is going, because both share one
 * list. Closing tells the run first and then calls a replaceable action, which by default ends the
 * process.
 */
#include "Form1.h"

#include "engine/base/ErrorTrap.h"
#include "engine/base/PathRoutines.h"
#include "engine/base/ProductInfo.h"
#include "engine/base/SettingsStore.h"
#include "engine/convert/FailureLog.h"
#include "engine/scan/FolderScanner.h"
#include "engine/system/PathChecks.h"
#include "window/controls/TextProgressBar.h"
#include "window/convert/ConversionRun.h"
#include "window/convert/OutputDestination.h"
#include "window/convert/RunControls.h"
#include "window/filelist/DropIntake.h"
#include "window/filelist/FileDialogIntake.h"
#include "window/filelist/FileList.h"
#include "window/filelist/FileListView.h"
#include "window/filelist/FolderIntake.h"
#include "window/filelist/RowDrag.h"
#include "window/platform/Platform.h"
#include "window/samples/SampleFiles.h"

#include <QCloseEvent>
#include <QGroupBox>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>

#include <cstdlib>

namespace {
// Sizes are in twips, 1440 to the inch. At 96 dots per inch the client area comes to 536 by 447
// pixels.
constexpr int ClientWidthTwips = 8040;
constexpr int ClientHeightTwips = 6705;
constexpr int ColumnWidthTwips = 7000;

const QString ListTooltip = QStringLiteral(
    "Drag and drop files here. Double-click item to remove it. Move | line to right and out "
    "of window to reveal full names.");

// Handlers without an error trap: a failure inside one ends that handler quietly.
template <class Handler>
auto untrapped(Handler handler) {
    // The returned closure takes no arguments, so it fits signals that carry a value (clicked's
    // bool, textChanged's text) and drops that value. Just RuntimeError is swallowed; another
    // exception type still leaves the handler.
    return [handler] {
        try {
            handler();
        } catch (const RuntimeError&) {
        }
    };
}

// Changes a copy of the widget's own palette, so its other colour roles stay as they were. Without
// auto-fill a child widget would not paint its Window colour and the parent would show through.
void setBackground(QWidget& widget, const QColor& colour) {
    QPalette palette = widget.palette();
    palette.setColor(QPalette::Window, colour);
    widget.setPalette(palette);
    widget.setAutoFillBackground(true);
}
}  // namespace

// Dereferences the controls, so it has to run after createControls has made them.
void Form1::describeForScreenReaders() {
    // What a screen reader says of the controls whose captions say nothing (or only "..."):
    // the bar's description follows its text as it changes.
    ListView1->setAccessibleName(QStringLiteral("Videos to convert"));
    ListView1->setAccessibleDescription(
        QStringLiteral("The videos to convert, in order. Drag a row to move it; press Delete "
                       "or double-click to remove it."));
    Text1->setAccessibleName(QStringLiteral("Output folder"));
    Text1->setAccessibleDescription(
        QStringLiteral("The folder the results are saved to, when results go to one folder."));
    PushButton4->setAccessibleName(QStringLiteral("Choose the output folder"));
    PushButton4->setAccessibleDescription(
        QStringLiteral("Opens a folder chooser for the output folder."));
    ProgressBar1->setAccessibleName(QStringLiteral("Conversion progress"));
}

// Dividing by 1440.0 keeps the fraction for qRound, where an integer division would cut it off:
// 7000 twips at 96 dots per inch is 466.67 and gives 467, not 466.
int Form1::TwipsToPixels(int twips, int dotsPerInch) {
    return qRound(twips * dotsPerInch / 1440.0);
}

// Platform and settings are kept as references and must outlive the window. The flags name each
// title bar button wanted, and maximize is not among them, in line with the fixed size set in
// placeControls.
Form1::Form1(Platform& platform, SettingsStore& settings, QString programFolder)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                           Qt::WindowCloseButtonHint),
      platform_(platform),
      settings_(settings),
      programFolder_(std::move(programFolder)),
      pointer_(*this),
      unloadAction_([] { std::_Exit(0); }) {
    createControls();
    placeControls();

    // The order from here on follows the references handed over: the list needs its view, the
    // scanner needs the error boxes, the intakes need list and scanner, and the run needs list and
    // destination. Moving one above what it dereferences would use an empty unique_ptr.
    fileList_ = std::make_unique<FileList>(*ListView1);
    walkErrors_ = std::make_unique<ErrorBoxes>(platform_.dialogs);
    scanner_ = std::make_unique<FolderScanner>(platform_.fileSystem, *walkErrors_);
    // The window adds rows without a word; links it would not follow go to the log.
    scanner_->setLeftOutObserver([this](const QString& folder,
                                        const QList<FileSystem::LeftOut>& entries) {
        // The log is looked up at each report rather than once here, so the settings in force at
        // that moment decide.
        FailureLog::Chosen(settings_, platform_.environment).recordForeignLinks(folder, entries);
    });
    rowDrag_ = std::make_unique<RowDrag>(*fileList_, installedFile("drag.ico"));
    fileDialogIntake_ = std::make_unique<FileDialogIntake>(*fileList_, platform_.dialogs);
    folderIntake_ = std::make_unique<FolderIntake>(
        *fileList_, *scanner_, settings_, platform_.dialogs, platform_.fileSystem, pointer_);
    dropIntake_ = std::make_unique<DropIntake>(*fileList_, *scanner_, platform_.fileSystem);
    outputDestination_ = std::make_unique<OutputDestination>(
        OutputDestination::Controls{*Option1, *Option2, *Frame2, *Text1}, settings_,
        platform_.dialogs, platform_.fileSystem, platform_.environment);
    conversionRun_ = std::make_unique<ConversionRun>(
        ConversionRun::Parts{*fileList_, *outputDestination_, pointer_, *ProgressBar1},
        platform_.dialogs, platform_.shell, platform_.fileSystem, platform_.environment, settings_,
        platform_.processes, programFolder_);
    // A raw pointer, because the parent window deletes its children. That happens in the QWidget
    // base destructor, after the unique_ptr members are gone, so the destructor of RunControls
    // must not touch the run or the scanner.
    runControls_ = new RunControls(*conversionRun_, *scanner_, *this, *ProgressBar1);
    sampleFiles_ =
        std::make_unique<SampleFiles>(*fileList_, *scanner_, settings_, platform_.dialogs,
                                      platform_.shell, platform_.fileSystem, programFolder_);
    connectHandlers();
}

// Defined here because the header just forward-declares the classes held by unique_ptr, and
// deleting them needs their full types. Members go in reverse order of declaration, so the run and
// the intakes are gone before the list they refer to, and the child controls go last.
Form1::~Form1() = default;

void Form1::createControls() {
    setObjectName("Form1");
    QFont font(QStringLiteral("Arial"), 9, QFont::Bold);
    setFont(font);
    QFont buttonFont = font;
    // The size has a fraction, which setPointSize, taking an int, could not hold.
    buttonFont.setPointSizeF(11.25);

    ListView1 = new FileListView(this);
    ListView1->setToolTip(ListTooltip);
    auto button = [&](const char* name, const QString& caption, QWidget* parent) {
        auto* pushButton = new QPushButton(caption, parent);
        pushButton->setObjectName(name);
        pushButton->setFont(buttonFont);
        return pushButton;
    };
    PushButton1 = button("PushButton1", QStringLiteral("Add WMV File(s)"), this);
    PushButton3 = button("PushButton3", QStringLiteral("Add All WMV File(s) In Folder"), this);
    PushButton6 = button("PushButton6", QStringLiteral("Clear List"), this);
    PushButton7 = button("PushButton7", QStringLiteral("Load Sample/Example Files"), this);
    Frame1 = new QGroupBox(QStringLiteral("Save Option"), this);
    // Option1 and Option2 exclude each other because they share the parent Frame1. Moving one of
    // them into Frame2 would let both be checked at once.
    Option1 = new QRadioButton(QStringLiteral("Save results to this folder:"), Frame1);
    Frame2 = new QGroupBox(Frame1);
    Text1 = new QLineEdit(Frame2);
    PushButton4 = button("PushButton4", QStringLiteral("..."), Frame2);
    Option2 = new QRadioButton(QStringLiteral("Save results in folder of original file"), Frame1);
    PushButton2 = button("PushButton2", QStringLiteral("Start Converting"), this);
    ProgressBar1 = new TextProgressBar(this);
    ProgressBar1->setText(QStringLiteral("Progress Bar"));

    ListView1->setObjectName("ListView1");
    Frame1->setObjectName("Frame1");
    Frame2->setObjectName("Frame2");
    Option1->setObjectName("Option1");
    Option2->setObjectName("Option2");
    Text1->setObjectName("Text1");
    ProgressBar1->setObjectName("ProgressBar1");
    describeForScreenReaders();
    // Checking from code emits toggled but not clicked, and nothing is connected yet, so this
    // start value does not run Option1_Click.
    Option1->setChecked(true);  // selected in the design

    // The casts give the braced list one element type; with mixed pointer types it could not be
    // deduced. applySkinWhenInstalled recolours the same five widgets, so a change to one list
    // belongs in the other too.
    for (QWidget* designedWhite :
         {static_cast<QWidget*>(this), static_cast<QWidget*>(Frame1), static_cast<QWidget*>(Frame2),
          static_cast<QWidget*>(Option1), static_cast<QWidget*>(Option2)})
        setBackground(*designedWhite, Qt::white);

    // Keyboard order; the list comes first and has the focus when the window opens.
    QWidget* order[] = {ListView1,   PushButton1, PushButton3, PushButton6, PushButton7,
                        PushButton2, Text1,       PushButton4, Option1,     Option2};
    // Links neighbours pair by pair, which is why it starts at 1: ListView1 to PushButton1 first,
    // Option1 to Option2 last. The pairs must be set in this order to form one chain.
    for (size_t i = 1; i < std::size(order); ++i) setTabOrder(order[i - 1], order[i]);
    ListView1->setFocus();
}

// Positions are relative to the parent widget, not to the window. Text1 at 240 lies in Frame2 at
// 480, which lies in Frame1 at 120, so it starts 840 twips from the window's left edge, 56 pixels
// at 96 dots per inch.
void Form1::placeControls() {
    const int dpi = logicalDpiY();
    auto place = [dpi](QWidget* widget, int left, int top, int width, int height) {
        widget->setGeometry(TwipsToPixels(left, dpi), TwipsToPixels(top, dpi),
                            TwipsToPixels(width, dpi), TwipsToPixels(height, dpi));
    };
    setFixedSize(TwipsToPixels(ClientWidthTwips, dpi), TwipsToPixels(ClientHeightTwips, dpi));
    place(ListView1, 120, 120, 7800, 2535);
    // The two button columns keep to the list's edges: 120 + 3840 leaves a gap of 120 before 4080,
    // and 4080 + 3840 = 7920 = 120 + 7800, which is 120 short of the client width.
    place(PushButton1, 120, 2750, 3840, 405);
    place(PushButton3, 4080, 2750, 3840, 405);
    place(PushButton6, 120, 3260, 3840, 405);
    place(PushButton7, 4080, 3260, 3840, 405);
    place(Frame1, 120, 3720, 7800, 1815);
    place(Option1, 240, 300, 3615, 255);
    place(Frame2, 480, 510, 6840, 810);
    place(Text1, 240, 300, 5670, 345);
    place(PushButton4, 6000, 300, 600, 345);
    place(Option2, 240, 1410, 3615, 255);
    place(PushButton2, 120, 5650, 7800, 405);
    place(ProgressBar1, 120, 6170, 7800, 405);

    // Centring uses the window's own rectangle, so it has to follow setFixedSize. Without a screen
    // the position is left to the system.
    if (const QScreen* screen = this->screen())
        move(screen->availableGeometry().center() - rect().center());
}

void Form1::connectHandlers() {
    connect(PushButton1, &QPushButton::clicked, this,
            [this] { fileDialogIntake_->PushButton1_Click(); });
    connect(PushButton2, &QPushButton::clicked, this,
            [this] { conversionRun_->PushButton2_Click(); });
    connect(PushButton3, &QPushButton::clicked, this,
            [this] { folderIntake_->PushButton3_Click(); });
    connect(PushButton4, &QPushButton::clicked, this, [this] {
        // The reverse of the order used for the option buttons below: the new folder is known only
        // once the picker has returned.
        outputDestination_->PushButton4_Click();
        conversionRun_->destinationChanged();  // the picker sets the box without a change event
    });
    connect(PushButton6, &QPushButton::clicked, this, &Form1::PushButton6_Click);
    connect(PushButton7, &QPushButton::clicked, this, &Form1::PushButton7_Click);
    // A run in progress sends the rows that have not started to the new place (told first:
    // saving the setting may fail).
    connect(Option1, &QRadioButton::clicked, this, untrapped([this] {
                // Both calls share one untrapped handler, so a RuntimeError in the first also
                // skips the second.
                conversionRun_->destinationChanged();
                outputDestination_->Option1_Click();
            }));
    connect(Option2, &QRadioButton::clicked, this, untrapped([this] {
                conversionRun_->destinationChanged();
                outputDestination_->Option2_Click();
            }));
    // textChanged follows a setText from code as well as typing, unless signals are blocked, so
    // this handler must cope with changes the user did not type.
    connect(Text1, &QLineEdit::textChanged, this, untrapped([this] {
                conversionRun_->destinationChanged();
                outputDestination_->Text1_Change();
            }));

    connect(ListView1, &FileListView::keyPressed, this, &Form1::ListView1_KeyDown);
    connect(ListView1, &FileListView::doubleClicked, this, &Form1::ListView1_DblClick);
    connect(ListView1, &FileListView::mousePressed, this,
            [this] { rowDrag_->ListView1_MouseDown(); });
    connect(ListView1, &FileListView::itemClicked, this,
            [this] { rowDrag_->ListView1_ItemClick(); });
    connect(ListView1, &FileListView::mouseMoved, this,
            [this](Qt::MouseButtons buttons, QPoint position, QPoint screenPosition) {
                // The list is absent from the widgets filtered below, so its moves reach the hover
                // rule through this signal.
                pointer_.applyHoverRule(WindowPointer::Over::PlainControl);
                // A drag ends with its press: a move with no button held means the release
                // went elsewhere (a box took the mouse), and the drag is over.
                if (buttons == Qt::NoButton && rowDrag_->dragArmed()) {
                    rowDrag_->ListView1_MouseUp();
                    return;
                }
                // Wrapped and called on the spot, because the wrapper passes no arguments on.
                // Capturing by reference is fine here, as the closure does not outlive the
                // statement.
                untrapped([&] { rowDrag_->ListView1_MouseMove(position, screenPosition); })();
            });
    connect(ListView1, &FileListView::mouseReleased, this,
            [this] { rowDrag_->ListView1_MouseUp(); });
    ListView1->acceptsDrag = &DropIntake::ListView1_OLEDragOver;
    connect(ListView1, &FileListView::dropped, this,
            [this](const QMimeData* data) { dropIntake_->ListView1_OLEDragDrop(data); });

    // The hover rule listens to pointer moves over the window and its controls.
    for (QWidget* watched : std::initializer_list<QWidget*>{
             this, Frame1, Frame2, Option1, Option2, Text1, PushButton1, PushButton2, PushButton3,
             PushButton4, PushButton6, PushButton7}) {
        // Without tracking, Qt reports moves only while a button is held, and hovering would go
        // unnoticed.
        watched->setMouseTracking(true);
        watched->installEventFilter(this);
    }
}

bool Form1::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseMove) {
        // A move a child ignored reaches its parent too; only the control that is
        // under the pointer itself has a say.
        auto* widget = static_cast<QWidget*>(watched);
        // The position is in the watched widget's own coordinates, as childAt expects. If Text1
        // ignores a move and it climbs to Frame2, childAt finds Text1 there and Frame2 stays
        // silent.
        const QPoint position = static_cast<QMouseEvent*>(event)->position().toPoint();
        if (!widget->childAt(position))
            pointer_.applyHoverRule(qobject_cast<QPushButton*>(watched)
                                        ? WindowPointer::Over::PushButton
                                        : WindowPointer::Over::PlainControl);
    }
    // The base class returns false, so the event goes on to its widget; the filter just listens.
    return QWidget::eventFilter(watched, event);
}

// Joins the names without checking that the file exists; callers for which that matters test it
// themselves. The name may include a subfolder, as the skin's does.
QString Form1::installedFile(const QString& name) const {
    return programFolder_ + PathSeparator + name;
}

void Form1::AddPaths(const QStringList& paths) {
    dropIntake_->AddDroppedPaths(paths);
}

void Form1::Form_Load() {
    ErrorTrap trap(platform_.dialogs, QStringLiteral("Form1.Form_Load"));
    trap.run(100, [&] { applySkinWhenInstalled(); });
    trap.run(102, [&] { setWindowTitle(ProductInfo::ProductName); });
    trap.run(102, [&] { setWindowIcon(QIcon(installedFile(QStringLiteral("veltrano.png")))); });
    trap.run(102, [&] { platform_.dialogs.setApplicationTitle(ProductInfo::ApplicationTitle); });
    if (trap.test(104, [&] {
            return PathExists(platform_.fileSystem, installedFile(QStringLiteral("HAND-M.CUR")));
        }))
        trap.run(106, [&] { pointer_.loadHandImage(installedFile(QStringLiteral("HAND-M.CUR"))); });
    trap.run(108, [&] {
        // Truncating and adding one turns a value from 0 up to, but not including, 1 into 1 to
        // 100. For example, 0.065 gives 6 + 1 = 7 and opens the page, about one start in a hundred
        // if the values are evenly spread.
        const int draw = static_cast<int>(platform_.random.next() * 100) + 1;
        if (draw == 7) platform_.shell.openWebPage(ProductInfo::HomePage);
    });
    trap.run(110, [&] {
        // The default is an empty string, so a setting that was never stored and one stored empty
        // both lead to recording the list.
        if (settings_.get(SettingKey::Snapshot, QString()).isEmpty())
            sampleFiles_->RecordSampleList();
    });
    trap.run(132, [&] { fileList_->SetColumnHeader(QStringLiteral(" WMV File(s)")); });
    // A width, so it takes the horizontal resolution. At 96 dots per inch the column gets 467 of
    // the list's 520 pixels.
    trap.run(134,
             [&] { fileList_->SetColumnWidth(TwipsToPixels(ColumnWidthTwips, logicalDpiX())); });
    outputDestination_->RestoreOutputDestination(trap);  // [136]-[146]
}

// Without the skin file the window keeps the white set in createControls. With it, the five white
// widgets take the button colour, which setBackground has left untouched because it changes just
// the Window role.
void Form1::applySkinWhenInstalled() {
    const QString skinFile = installedFile(QStringLiteral("x/o.cjs"));
    if (platform_.fileSystem.search(skinFile, SearchSelection::OrdinaryFiles).isEmpty()) return;
    const QColor buttonFace = palette().color(QPalette::Button);
    for (QWidget* widget : {static_cast<QWidget*>(this), static_cast<QWidget*>(Option1),
                            static_cast<QWidget*>(Option2), static_cast<QWidget*>(Frame1),
                            static_cast<QWidget*>(Frame2)})
        setBackground(*widget, buttonFace);
    skin_.loadSkin(skinFile, QString());
    // Adds its flag to the options already set instead of replacing them.
    skin_.setApplyOptions(skin_.applyOptions() | Skin::ApplyToDialogs);
    skin_.setHoverHighlight(true);
    skin_.setRoundedCorners(true);
    skin_.applyWindow(*this);
}

// Shared by the Delete key and the double-click. Clear List checks the two busy conditions itself
// and leaves out the row count.
bool Form1::removalRefused() const {
    // A run reads its rows by number until it ends, whatever the pointer shows meanwhile
    // (a folder scan inside the run restores the default pointer as it ends).
    return pointer_.isBusy() || conversionRun_->busy() || fileList_->RowCount() == 0;
}

void Form1::ListView1_KeyDown(int keyCode, Qt::KeyboardModifiers) {
    if (keyCode != 46) return;  // Delete
    if (removalRefused()) return;
    fileList_->RemoveSelectedRow();
}

void Form1::ListView1_DblClick() {
    if (removalRefused()) return;
    fileList_->RemoveSelectedRow();
}

void Form1::PushButton6_Click() {
    ErrorTrap trap(platform_.dialogs, QStringLiteral("Form1.PushButton6_Click"));
    trap.run(100, [&] {
        if (!pointer_.isBusy() && !conversionRun_->busy()) fileList_->RemoveAllRows();
    });
}

void Form1::PushButton7_Click() {
    ErrorTrap trap(platform_.dialogs, QStringLiteral("Form1.PushButton7_Click"));
    trap.run(100, [&] { sampleFiles_->LoadSampleFiles(); });
}

void Form1::closeEvent(QCloseEvent* event) {
    // Accepted before the unload action, since the default action does not return. With a
    // replacement that does return, the window then closes normally.
    event->accept();
    Form_Unload();
}

void Form1::Form_Unload() {
    // Has to come first: the default action is std::_Exit, which runs no destructors or exit
    // handlers and flushes no C streams, so whatever the run must still settle happens in this
    // call.
    conversionRun_->windowClosing();
    // Must hold a callable, because calling an empty std::function throws.
    unloadAction_();
}
