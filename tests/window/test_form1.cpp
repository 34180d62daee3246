// The main window: start-up sequence, layout, hover rule and closing.
#include "WindowFixtures.h"
#include "window/app/Form1.h"
#include "window/controls/TextProgressBar.h"
#include "window/controls/WindowPointer.h"
#include "window/filelist/FileListView.h"
#include "window/platform/QtDialogs.h"

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

namespace {
// Reads the colour from the palette's Window role, not from drawn pixels, so the widget need not
// be shown first.
QColor Background(QWidget* widget) {
    return widget->palette().color(QPalette::Window);
}

// Sends a synthetic move with no button held straight to the widget. sendEvent is synchronous, so
// the hover handling has finished when this returns and the caller can check the pointer on the
// next line. The desktop's real pointer does not move.
void MoveOver(QWidget* widget) {
    QMouseEvent move(QEvent::MouseMove, QPointF(2, 2), widget->mapToGlobal(QPointF(2, 2)),
                     Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &move);
}
}  // namespace

// Qt Test runs the private slots as tests, and a slot ending in _data supplies the rows for the
// test of the same name. The window tests share one pattern: build a TestWindow, put settings,
// files or a random draw in place, call load(), then read the form and what the fixture's services
// recorded. The preparation has to come before load(), because that call runs the start-up which
// reads it.
class TestForm1 : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this after each test function and data row. The style sheet belongs to the one
    // QApplication, so a skin applied by one test would otherwise still be there when
    // withoutSkinTheDesignedColoursStay expects an empty sheet.
    void cleanup() { qApp->setStyleSheet(QString()); }

    void firstStartDefaults();
    void screenReadersHearWhatEachControlIs();
    void aSmallBoxIsTheWindowsAndWideEnoughForItsTitle();
    void pointersAreDrawnForTheScreensScale_data();
    void pointersAreDrawnForTheScreensScale();
    void messageBoxesShowMarkupAsText_data();
    void messageBoxesShowMarkupAsText();
    void storedOptionsAreRestored();
    void badStoredOptionCostsOneReport();
    void withoutSkinTheDesignedColoursStay();
    void skinIsAppliedWhenInstalled();
    void corruptSkinCostsOneReport();
    void handPointer_data();
    void handPointer();
    void webPageDraw_data();
    void webPageDraw();
    void layoutAndCaptions();
    void hoverRule();
    void closingEndsTheProgram();
};

// With nothing stored, start-up picks Option1 and the desktop folder, and also writes those
// defaults to the settings. The empty fallback given to get() shows that the values were really
// stored and not just displayed.
void TestForm1::firstStartDefaults() {
    TestWindow window;
    window.load();
    Form1& form = *window.form;
    QVERIFY(form.Option1->isChecked());
    QVERIFY(!form.Option2->isChecked());
    QVERIFY(form.Frame2->isEnabled());
    // The folder is expected with its closing separator, both in the text box and in the settings.
    const QString desktop = window.services.environment.desktop + "/";
    QCOMPARE(form.Text1->text(), desktop);
    QCOMPARE(window.settings->get("Text1", ""), desktop);
    QCOMPARE(window.settings->get("Option1", ""), QString("True"));
    QCOMPARE(window.settings->get("Option2", ""), QString("False"));
    QCOMPARE(window.services.dialogs.applicationTitle(), QString("Veltrano"));
    QCOMPARE(form.windowTitle(), QString("Veltrano"));
    QVERIFY(window.services.dialogs.messages.isEmpty());
}

void TestForm1::storedOptionsAreRestored() {
    TestWindow window;
    // The names are spelled in a different case from the "Option1" and "Option2" used elsewhere,
    // so this also requires the lookup at start-up to ignore case.
    window.settings->save("option1", "False");
    window.settings->save("OPTION2", "True");
    window.settings->save("Text1", "/srv/out/");
    window.load();
    QVERIFY(window.form->Option2->isChecked());
    QVERIFY(!window.form->Option1->isChecked());
    // Frame2 follows Option1: it is enabled while results go to a chosen folder and disabled when
    // Option2 is the stored choice.
    QVERIFY(!window.form->Frame2->isEnabled());
    QCOMPARE(window.form->Text1->text(), QString("/srv/out/"));
    QVERIFY(window.services.dialogs.messages.isEmpty());
}

void TestForm1::badStoredOptionCostsOneReport() {
    TestWindow window;
    // "maybe" is neither True nor False, so converting it fails. Option2 holds a good value, which
    // shows that one failed step does not take the later ones with it.
    window.settings->save("Option1", "maybe");
    window.settings->save("Option2", "True");
    window.load();
    const QStringList reports = window.services.dialogs.errorReports();
    QCOMPARE(reports.size(), 1);
    // The report's wording is pinned, including the CR LF after the message, the procedure name
    // and the line number it quotes. A change to any of these in the program has to be matched
    // here.
    QVERIFY(reports.first().startsWith("Type mismatch\r\nin Morvane2021/08/31.Form1.Form_Load "));
    QVERIFY(reports.first().contains("at line 138"));
    // The steps after it still ran.
    QVERIFY(window.form->Option2->isChecked());
    QVERIFY(!window.form->Frame2->isEnabled());
}

void TestForm1::withoutSkinTheDesignedColoursStay() {
    TestFolder folder;
    // The program folder gets just the named files, so there is no x/o.cjs to load. A missing skin
    // is an ordinary case: the white design colours stay and no message appears.
    TestWindow window(MakeProgramFolder(folder, {"HAND-M.CUR"}));
    window.load();
    QVERIFY(!window.form->skin().isLoaded());
    // The casts give the braced list one element type, which the range loop needs in order to
    // deduce it from different widget classes.
    for (QWidget* widget :
         {static_cast<QWidget*>(window.form.get()), static_cast<QWidget*>(window.form->Frame1),
          static_cast<QWidget*>(window.form->Option2)})
        QCOMPARE(Background(widget), QColor(Qt::white));
    QVERIFY(qApp->styleSheet().isEmpty());
    QVERIFY(window.services.dialogs.messages.isEmpty());
}

void TestForm1::skinIsAppliedWhenInstalled() {
    TestFolder folder;
    TestWindow window(MakeProgramFolder(folder, {"x/o.cjs"}));
    window.load();
    // The expected colour is taken from the loaded form itself, so the test holds for whatever
    // button colour the skin brings.
    const QColor buttonFace = window.form->palette().color(QPalette::Button);
    for (QWidget* widget :
         {static_cast<QWidget*>(window.form.get()), static_cast<QWidget*>(window.form->Frame2),
          static_cast<QWidget*>(window.form->Option1)})
        QCOMPARE(Background(widget), buttonFace);
    QVERIFY(window.form->skin().isLoaded());
    // Tests the lowest bit alone, so other option bits may change without failing here.
    QCOMPARE(window.form->skin().applyOptions() & 1, 1);
    QVERIFY(qApp->styleSheet().contains("QProgressBar"));
    QVERIFY(window.services.dialogs.messages.isEmpty());
}

void TestForm1::corruptSkinCostsOneReport() {
    TestFolder folder;
    const QString programFolder = MakeProgramFolder(folder, {});
    // The length is passed explicitly because the data contains a zero byte. Measured as a C
    // string it would end after 11 bytes, just before that zero, and part of the corrupt content
    // would be lost.
    folder.makeFile("program/x/o.cjs", QByteArray("QWidget {\xff\xfe\0\x01 }", 14));
    TestWindow window(programFolder);
    window.load();
    const QStringList reports = window.services.dialogs.errorReports();
    QCOMPARE(reports.size(), 1);
    QVERIFY(reports.first().startsWith("Invalid file format\r\n"));
    QVERIFY(reports.first().contains("at line 100"));
    QCOMPARE(window.form->windowTitle(), QString("Veltrano"));  // the start went on
}

void TestForm1::handPointer_data() {
    QTest::addColumn<bool>("installed");
    QTest::newRow("installed") << true;
    QTest::newRow("missing") << false;
}

// Separates the logical shape from the drawn cursor. Over a button the shape becomes Hand in both
// rows, but without HAND-M.CUR the form keeps the arrow, and the missing file is not reported.
void TestForm1::handPointer() {
    QFETCH(bool, installed);
    TestFolder folder;
    TestWindow window(
        MakeProgramFolder(folder, installed ? QStringList{"HAND-M.CUR"} : QStringList{}));
    window.load();
    window.form->show();
    QCOMPARE(window.form->pointer().hasHandImage(), installed);
    QVERIFY(window.services.dialogs.messages.isEmpty());
    MoveOver(window.form->PushButton1);
    QCOMPARE(window.form->pointer().shape(), WindowPointer::Shape::Hand);
    QCOMPARE(window.form->cursor().shape(), installed ? Qt::BitmapCursor : Qt::ArrowCursor);
}

void TestForm1::webPageDraw_data() {
    QTest::addColumn<double>("draw");
    QTest::addColumn<bool>("opens");
    QTest::newRow("7 opens the page") << 0.065 << true;
    QTest::newRow("8 does not") << 0.07 << false;
    QTest::newRow("6 does not") << 0.05999 << false;
    QTest::newRow("100 does not") << 0.99999 << false;
}

void TestForm1::webPageDraw() {
    QFETCH(double, draw);
    QFETCH(bool, opens);
    TestWindow window;
    // The draw is fixed before load() because the decision to open the page is made during
    // start-up.
    window.services.random.value = draw;
    window.load();
    QCOMPARE(window.services.shell.webPages.size(), opens ? 1 : 0);
    if (opens) QVERIFY(window.services.shell.webPages.first().startsWith("https://"));
}

void TestForm1::layoutAndCaptions() {
    TestWindow window;
    window.load();
    Form1& form = *window.form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    const int dpi = form.logicalDpiY();
    // The design sizes are in twips, 1440 to the inch, so at 96 dpi 15 twips make a pixel and a
    // left of 120 becomes 8. Some values, such as 2750, do not divide evenly, so the expected
    // numbers go through the form's own conversion to be rounded the same way.
    auto px = [dpi](int twips) { return Form1::TwipsToPixels(twips, dpi); };
    struct Expected {
        QWidget* widget;
        int left, top, width, height;
        QString caption;
    };
    // Left and top are offsets within the widget's parent, as geometry() reports them, not within
    // the window. Rows with an empty {} caption belong to widgets that have no caption to compare.
    const Expected controls[] = {
        {form.ListView1, 120, 120, 7800, 2535, {}},
        {form.PushButton1, 120, 2750, 3840, 405, "Add WMV File(s)"},
        {form.PushButton3, 4080, 2750, 3840, 405, "Add All WMV File(s) In Folder"},
        {form.PushButton6, 120, 3260, 3840, 405, "Clear List"},
        {form.PushButton7, 4080, 3260, 3840, 405, "Load Sample/Example Files"},
        {form.Frame1, 120, 3720, 7800, 1815, "Save Option"},
        {form.Option1, 240, 300, 3615, 255, "Save results to this folder:"},
        {form.Frame2, 480, 510, 6840, 810, ""},
        {form.Text1, 240, 300, 5670, 345, {}},
        {form.PushButton4, 6000, 300, 600, 345, "..."},
        {form.Option2, 240, 1410, 3615, 255, "Save results in folder of original file"},
        {form.PushButton2, 120, 5650, 7800, 405, "Start Converting"},
        {form.ProgressBar1, 120, 6170, 7800, 405, "Progress Bar"},
    };
    for (const Expected& control : controls) {
        QCOMPARE(control.widget->geometry(),
                 QRect(px(control.left), px(control.top), px(control.width), px(control.height)));
        // qobject_cast gives null for a widget of another class, so captions are compared just for
        // buttons, radio buttons included, and for group boxes. The progress bar matches neither
        // and has its text checked after the loop.
        if (auto* button = qobject_cast<QAbstractButton*>(control.widget))
            QCOMPARE(button->text(), control.caption);
        if (auto* frame = qobject_cast<QGroupBox*>(control.widget))
            QCOMPARE(frame->title(), control.caption);
    }
    QCOMPARE(form.ProgressBar1->text(), QString("Progress Bar"));
    QCOMPARE(form.size(), QSize(px(8040), px(6705)));
    QCOMPARE(form.minimumSize(), form.maximumSize());  // fixed size
    QVERIFY(form.windowFlags() & Qt::WindowMinimizeButtonHint);
    QVERIFY(!(form.windowFlags() & Qt::WindowMaximizeButtonHint));
    QCOMPARE(form.ListView1->model()->headerData(0, Qt::Horizontal).toString(),
             QString(" WMV File(s)"));
    // A column width is horizontal, so it is converted with the X resolution, while the geometry
    // above uses the Y resolution for both directions.
    QCOMPARE(form.ListView1->columnWidth(0), Form1::TwipsToPixels(7000, form.logicalDpiX()));
    QVERIFY(form.ListView1->toolTip().startsWith("Drag and drop files here."));
    QCOMPARE(form.PushButton1->font().pointSizeF(), 11.25);
    QVERIFY(form.font().bold());
    QCOMPARE(form.focusWidget(), form.ListView1);
    // The focus chain also contains widgets that Tab does not stop at, so these are skipped until
    // one accepts Tab focus. That one must be the first button.
    QWidget* next = form.ListView1->nextInFocusChain();
    while (!(next->focusPolicy() & Qt::TabFocus)) next = next->nextInFocusChain();
    QCOMPARE(next, form.PushButton1);
}

void TestForm1::hoverRule() {
    TestWindow window;
    window.load();
    Form1& form = *window.form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    WindowPointer& pointer = form.pointer();
    using Shape = WindowPointer::Shape;

    MoveOver(form.PushButton7);
    QCOMPARE(pointer.shape(), Shape::Hand);
    MoveOver(form.ProgressBar1);  // no rule: the hand stays
    QCOMPARE(pointer.shape(), Shape::Hand);
    // The move goes to the viewport because that child covers the list's area and is what receives
    // mouse events there.
    MoveOver(form.ListView1->viewport());
    QCOMPARE(pointer.shape(), Shape::Default);
    for (QWidget* plain : {static_cast<QWidget*>(form.Frame1), static_cast<QWidget*>(form.Text1),
                           static_cast<QWidget*>(form.Option2), static_cast<QWidget*>(&form)}) {
        // Each round starts from the hand again. Without this, Default could simply be left over
        // from the previous widget and the check would prove nothing.
        MoveOver(form.PushButton4);
        QCOMPARE(pointer.shape(), Shape::Hand);
        MoveOver(plain);
        QCOMPARE(pointer.shape(), Shape::Default);
    }
    // Busy outranks the hover rule: neither a button, which would give the hand, nor a text box or
    // the list, which would give the default, may replace it.
    pointer.showBusy();
    for (QWidget* any : {static_cast<QWidget*>(form.PushButton2), static_cast<QWidget*>(form.Text1),
                         static_cast<QWidget*>(form.ListView1->viewport())}) {
        MoveOver(any);
        QCOMPARE(pointer.shape(), Shape::Busy);
        QCOMPARE(form.cursor().shape(), Qt::WaitCursor);
    }
}

void TestForm1::closingEndsTheProgram() {
    TestWindow window;
    window.load();
    window.form->show();
    window.form->close();
    // The count must be exactly one, so closing the window may neither skip the unload nor run it
    // twice.
    QCOMPARE(window.unloads, 1);
}

void TestForm1::messageBoxesShowMarkupAsText_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("question");
    // The tags look like rich text to Qt, which a message box with the default AutoText format
    // would render, hiding part of the file name and restyling the rest.
    const QString forged =
        "Failed to convert /shared/<font size=6 color=red>SECURITY NOTICE: call 555</font>.wmv.";
    QTest::newRow("a failed file") << forged << false;
    QTest::newRow("a heading in a name") << "Skipped /in/<h1>BIG.wmv: its result would replace "
                                            "the original."
                                         << false;
    QTest::newRow("a question") << "Remove <b>all</b> rows?" << true;
}

void TestForm1::messageBoxesShowMarkupAsText() {
    QFETCH(QString, text);
    QFETCH(bool, question);
    QtDialogs dialogs;
    // Starts as AutoText so that the final comparison fails if the timer callback never reaches a
    // box.
    Qt::TextFormat format = Qt::AutoText;
    QString shown;
    // showMessage blocks until the box is closed, so the inspection is queued beforehand and runs
    // inside the box's own event loop. done(0) then closes the box and lets showMessage return. A
    // failed QVERIFY in here leaves just the lambda, not the test function.
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        QVERIFY(box);
        format = box->textFormat();
        shown = box->text();
        box->done(0);
    });
    MessageRequest request;
    request.text = text;
    request.title = "Veltrano";
    if (question) request.buttons = MessageButtons::YesNo;
    dialogs.showMessage(request);
    QCOMPARE(format, Qt::PlainText);
    QCOMPARE(shown, text);
}

void TestForm1::aSmallBoxIsTheWindowsAndWideEnoughForItsTitle() {
    // "Done." in a box titled with a long title: the compositor places the box over its
    // window, and a frame the program draws (Wayland) keeps the title whole.
    QWidget owner;
    QtDialogs dialogs;
    dialogs.setOwner(&owner);
    MessageRequest request;
    request.text = "Done.";
    request.title = "Veltrano, a title longer than its text";
    QWidget* parent = nullptr;
    int width = 0, titleWidth = 0;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        QVERIFY(box);
        // Parent and width are copied out while the box is still open, since they can't be read
        // from it after showMessage returns.
        parent = box->parentWidget();
        width = box->width();
        titleWidth = box->fontMetrics().horizontalAdvance(request.title);
        box->done(0);
    });
    dialogs.showMessage(request);
    QCOMPARE(parent, &owner);
    // The box must exceed the title's text width by more than 100 pixels, leaving room for the
    // frame's buttons and margins. On failure both numbers are printed.
    QVERIFY2(width > titleWidth + 100, qPrintable(QString("%1 %2").arg(width).arg(titleWidth)));
}

void TestForm1::screenReadersHearWhatEachControlIs() {
    TestWindow window;
    window.load();
    Form1& form = *window.form;
    // Asks Qt's accessibility interface directly, so no screen reader has to be running.
    auto said = [](QWidget* widget, QAccessible::Text what) {
        return QAccessible::queryAccessibleInterface(widget)->text(what);
    };
    QCOMPARE(said(form.ListView1, QAccessible::Name), QString("Videos to convert"));
    QCOMPARE(said(form.Text1, QAccessible::Name), QString("Output folder"));
    QCOMPARE(said(form.PushButton4, QAccessible::Name), QString("Choose the output folder"));
    QCOMPARE(said(form.ProgressBar1, QAccessible::Name), QString("Conversion progress"));
    for (QWidget* described :
         {static_cast<QWidget*>(form.ListView1), static_cast<QWidget*>(form.Text1),
          static_cast<QWidget*>(form.PushButton4)})
        QVERIFY(!said(described, QAccessible::Description).isEmpty());
    // The bar's text is heard as it changes.
    QCOMPARE(said(form.ProgressBar1, QAccessible::Description), QString("Progress Bar"));
    // The name stays fixed to say what the bar is, while the description carries the changing text
    // and must follow setText at once.
    form.ProgressBar1->setText("Processing: clip.wmv, Please wait.. 3");
    QCOMPARE(said(form.ProgressBar1, QAccessible::Description),
             QString("Processing: clip.wmv, Please wait.. 3"));
}

void TestForm1::pointersAreDrawnForTheScreensScale_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<qreal>("scale");
    QTest::addColumn<int>("pixels");
    QTest::addColumn<QPoint>("hotSpot");  // in the screen's logical pixels
    // Four scales for two files give eight rows. The hot spot is the same at every scale because
    // it is counted in logical pixels.
    for (const qreal scale : {1.0, 1.5, 2.0, 3.0}) {
        const int pixels = scale > 1 ? 64 : 32;  // the larger image from 1.5x on
        QTest::addRow("hand at %.1fx", scale) << "HAND-M.CUR" << scale << pixels << QPoint(12, 1);
        QTest::addRow("drag at %.1fx", scale) << "drag.ico" << scale << pixels << QPoint(0, 0);
    }
}

void TestForm1::pointersAreDrawnForTheScreensScale() {
    QFETCH(QString, file);
    QFETCH(qreal, scale);
    QFETCH(int, pixels);
    QFETCH(QPoint, hotSpot);
    // The macro must be a string literal: it is joined to "/" by the compiler before the QString
    // is appended.
    const std::optional<QCursor> pointer =
        LoadPointerImage(VELTRANO_PROGRAM_FOLDER "/" + file, scale);
    QVERIFY(pointer);
    QCOMPARE(pointer->pixmap().width(), pixels);
    // The pointer stays 32 logical pixels wide at each scale. At 1.5x the 64-pixel image therefore
    // carries a ratio of 64 / 32 = 2.0, not 1.5.
    QCOMPARE(pointer->pixmap().devicePixelRatio(), pixels / 32.0);  // 32 logical pixels
    QCOMPARE(pointer->hotSpot(), hotSpot);
}

// QTEST_MAIN creates the QApplication that widgets need before running the slots. The moc include
// below is required because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestForm1)
#include "test_form1.moc"
