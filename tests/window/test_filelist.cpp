// The file list: removal, adding by dialog and reordering by row drag.
#include "WindowFixtures.h"
#include "window/app/Form1.h"
#include "window/filelist/FileList.h"
#include "window/filelist/FileListView.h"
#include "window/filelist/RowDrag.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

namespace {
// A window already shown, which the tests drive with real mouse and key events. Rows are counted
// from 1 as FileList counts them, and 0 stands for no row. Each test, or each data row of a test,
// builds a window of its own, so no selection, drag or queued dialog answer carries over to the
// next.
struct ShownWindow : TestWindow {
    ShownWindow() {
        load();
        form->show();
        // Positions are read from the laid-out view, so a window that never appears would make
        // every later click meaningless. QVERIFY in a constructor would only return from the
        // constructor and let the test run on, so qFatal ends the program instead.
        if (!QTest::qWaitForWindowExposed(form.get())) qFatal("window not exposed");
    }
    FileList& list() { return form->fileList(); }
    // A Qt item view takes its mouse events on the viewport, and visualRect and indexAt use the
    // viewport's coordinates. Key presses go to ListView1 itself.
    QWidget* viewport() { return form->ListView1->viewport(); }
    QPoint centreOf(int row) {
        // The model counts from 0, so row 1 is index 0. The position is worked out afresh at each
        // call and follows the scrolling: after a scroll, the same row number gives another point.
        return form->ListView1->visualRect(form->ListView1->model()->index(row - 1, 0)).center();
    }
    void fill(const QStringList& rows) {
        for (const QString& row : rows) list().AppendRow(row);
        QCoreApplication::processEvents();  // the view shows appended rows
    }
    void press(int row) { QTest::mousePress(viewport(), Qt::LeftButton, {}, centreOf(row)); }
    void moveTo(int row) { QTest::mouseMove(viewport(), centreOf(row)); }
    // A move onto `row` with the pointer at `screenY` on the screen, as the event says.
    void moveTo(int row, int screenY) {
        // The local and the global position disagree on purpose: the first picks the row under the
        // pointer, the second carries screenY wherever the window happens to stand. The left
        // button is passed as held, since a move without it ends the drag.
        QMouseEvent move(QEvent::MouseMove, centreOf(row), QPointF(50, screenY), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        // sendEvent delivers before it returns, so callers can check the rows at once.
        QApplication::sendEvent(viewport(), &move);
    }
    void release(int row) { QTest::mouseRelease(viewport(), Qt::LeftButton, {}, centreOf(row)); }
};
}  // namespace

class TestFileList : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs a slot ending in _data first, then the slot of the same name once for each row
    // it added.
    void removal_data();
    void removal();
    void addByDialog_data();
    void addByDialog();
    void tooManyFilesShowsTheMessage();
    void deleteRemovesOnlyTheChosenRow();
    void rowsHaveNoTooltipOfTheirOwn();
    void dragBelowTheListTouchesNoHiddenRow();

    void rowDrag_data();
    void rowDrag();
    void pressAndReleaseChangesOnlyThePointer();
    void aDragEndsWithItsPress();
    void removedSourceMovesNothing();
    void scrollsOnlyOutsideTheBand_data();
    void scrollsOnlyOutsideTheBand();
};

void TestFileList::removal_data() {
    QTest::addColumn<QString>("action");
    QTest::addColumn<bool>("busy");
    // The row selected before the action, or 0 to leave nothing selected.
    QTest::addColumn<int>("selected");
    QTest::addColumn<QStringList>("remaining");
    const QStringList all{"/v/a.wmv", "/v/b.wmv", "/v/c.wmv"};
    QTest::newRow("Delete removes the selected row")
        << "delete" << false << 2 << QStringList{"/v/a.wmv", "/v/c.wmv"};
    QTest::newRow("other key does nothing") << "key A" << false << 2 << all;
    // Qt::Key_Period has the value 46, which is also the number Windows gives its Delete key. Code
    // that mixed up the two numberings would remove row 2 here.
    QTest::newRow("the '.' key does nothing") << "key ." << false << 2 << all;
    QTest::newRow("Delete while busy") << "delete" << true << 2 << all;
    QTest::newRow("Delete with nothing selected") << "delete" << false << 0 << all;
    QTest::newRow("double-click removes the selected row")
        << "double-click" << false << 1 << QStringList{"/v/b.wmv", "/v/c.wmv"};
    QTest::newRow("double-click while busy") << "double-click" << true << 1 << all;
    QTest::newRow("double-click with nothing selected") << "double-click" << false << 0 << all;
    QTest::newRow("Clear List") << "clear" << false << 0 << QStringList{};
    QTest::newRow("Clear List while busy") << "clear" << true << 0 << all;
}

void TestFileList::removal() {
    QFETCH(QString, action);
    QFETCH(bool, busy);
    QFETCH(int, selected);
    QFETCH(QStringList, remaining);
    ShownWindow window;
    window.fill({"/v/a.wmv", "/v/b.wmv", "/v/c.wmv"});
    if (selected) window.list().SelectRow(selected);
    // Puts the form in its busy state without running a batch. In that state the list must refuse
    // Delete, double-click and Clear List alike.
    if (busy) window.form->pointer().showBusy();
    if (action == "delete")
        QTest::keyClick(window.form->ListView1, Qt::Key_Delete);
    else if (action == "key A")
        QTest::keyClick(window.form->ListView1, Qt::Key_A);
    else if (action == "key .")
        QTest::keyClick(window.form->ListView1, Qt::Key_Period);
    else if (action == "double-click")
        window.form->ListView1_DblClick();
    else
        QTest::mouseClick(window.form->PushButton6, Qt::LeftButton);
    QCOMPARE(Rows(window.list()), remaining);
    // A refused removal is silent: being busy or having nothing selected brings up no message box.
    QVERIFY(window.services.dialogs.messages.isEmpty());
}

void TestFileList::addByDialog_data() {
    // One inner list for each click on the add button. An empty inner list is a cancelled dialog,
    // which is still a request.
    QTest::addColumn<QList<QStringList>>("picks");
    QTest::addColumn<QStringList>("rows");
    QTest::newRow("one path kept exactly")
        << QList<QStringList>{{"/v//odd  name.WMV"}} << QStringList{"/v//odd  name.WMV"};
    QTest::newRow("three names in a folder, order kept")
        << QList<QStringList>{{"/v/c.wmv", "/v/a.wmv", "/v/b.wmv"}}
        << QStringList{"/v/c.wmv", "/v/a.wmv", "/v/b.wmv"};
    QTest::newRow("names at the root get one separator")
        << QList<QStringList>{{"/a.wmv", "/b.wmv"}} << QStringList{"/a.wmv", "/b.wmv"};
    // Two clicks, each picking the same path. The list does not weed out duplicates.
    QTest::newRow("the same file twice gives two rows")
        << QList<QStringList>{{"/v/a.wmv"}, {"/v/a.wmv"}} << QStringList{"/v/a.wmv", "/v/a.wmv"};
    QTest::newRow("cancel adds nothing") << QList<QStringList>{{}} << QStringList{};
    QTest::newRow("files of several folders stay the files picked")
        << QList<QStringList>{{"/v/one/a.wmv", "/v/two/b.wmv", "/v/one/deeper/c.wmv"}}
        << QStringList{"/v/one/a.wmv", "/v/two/b.wmv", "/v/one/deeper/c.wmv"};
    QTest::newRow("folders that share only the root")
        << QList<QStringList>{{"/one/a.wmv", "/two/b.wmv"}}
        << QStringList{"/one/a.wmv", "/two/b.wmv"};
    // "/v/ab" is a prefix of "/v/abc" as text but not as a folder. Cutting the common part by
    // characters alone would leave "c/y.wmv" for the second file.
    QTest::newRow("a folder name that begins another")
        << QList<QStringList>{{"/v/ab/x.wmv", "/v/abc/y.wmv"}}
        << QStringList{"/v/ab/x.wmv", "/v/abc/y.wmv"};
}

void TestFileList::addByDialog() {
    QFETCH(QList<QStringList>, picks);
    QFETCH(QStringList, rows);
    ShownWindow window;
    for (const QStringList& pick : picks) {
        // The answer has to be queued before the click, because the dialog is asked for while the
        // click is being handled.
        window.services.dialogs.nextFilePicks.push_back(pick);
        QTest::mouseClick(window.form->PushButton1, Qt::LeftButton);
    }
    QCOMPARE(Rows(window.list()), rows);
    QVERIFY(window.services.dialogs.messages.isEmpty());
    // There is a first request in every data row, the cancelled one included, since each has at
    // least one pick.
    const FileOpenRequest& request = window.services.dialogs.fileRequests.first();
    QCOMPARE(request.title, QString("Add File(s) - Hold Ctrl or Shift to select multiple files"));
    QCOMPARE(request.filterDescription, QString("Windows Media Video Files (*.wmv)"));
    QCOMPARE(request.filterPattern, QString("*.wmv"));
    QCOMPARE(request.nameBufferLength, 30000);
}

void TestFileList::tooManyFilesShowsTheMessage() {
    ShownWindow window;
    QStringList many;
    // The file names without their folder are 29 to 31 characters long and come to 30,890
    // together, more than the 30,000 of nameBufferLength that addByDialog checks. Shorter names or
    // fewer files could fall under the limit and be added.
    for (int i = 0; i < 1000; ++i) many << QString("/videos/a rather long file name %1.wmv").arg(i);
    window.services.dialogs.nextFilePicks.push_back(many);
    window.form->PushButton1->click();
    // Too large a pick is refused whole: none of its files is added, not even those that would
    // have fitted.
    QCOMPARE(window.list().RowCount(), 0);
    QCOMPARE(window.services.dialogs.messages.size(), 1);
    const MessageRequest& message = window.services.dialogs.messages.first();
    QCOMPARE(message.text, QString("You've selected too many files to add.\r\rPlease try adding "
                                   "via the \"Add All\" button."));
    QCOMPARE(message.title, QString("Veltrano"));
    QCOMPARE(message.icon, MessageIcon::None);
    QCOMPARE(message.buttons, MessageButtons::Ok);
}

void TestFileList::deleteRemovesOnlyTheChosenRow() {
    ShownWindow window;
    window.fill({"/v/a.wmv", "/v/b.wmv", "/v/c.wmv"});
    window.list().SelectRow(1);
    QTest::keyClick(window.form->ListView1, Qt::Key_Delete);
    // Removing a row clears the selection rather than passing it to the next row. That is what
    // makes the second Delete and the double-click below harmless; otherwise they would take b and
    // c too.
    QCOMPARE(window.list().SelectedRow(), 0);
    QTest::keyClick(window.form->ListView1, Qt::Key_Delete);  // a second press, or a held key
    window.form->ListView1_DblClick();
    QCOMPARE(Rows(window.list()), QStringList({"/v/b.wmv", "/v/c.wmv"}));
}

void TestFileList::rowsHaveNoTooltipOfTheirOwn() {
    ShownWindow window;
    window.fill({"/v/a.wmv"});
    const QModelIndex row = window.form->ListView1->model()->index(0, 0);
    // An invalid value, not an empty string, is expected from the model. With nothing offered by
    // the row, the list's own tooltip is left to show over it.
    QVERIFY(!row.data(Qt::ToolTipRole).isValid());
    QVERIFY(!window.form->ListView1->toolTip().isEmpty());
}

void TestFileList::dragBelowTheListTouchesNoHiddenRow() {
    ShownWindow window;
    QStringList rows;
    // Padded to three digits, 001 to 200. So many rows make sure that some lie hidden below the
    // viewport.
    for (int i = 1; i <= 200; ++i) rows << QString("/v/%1.wmv").arg(i, 3, 10, QChar('0'));
    window.fill(rows);
    window.press(1);
    QTest::mouseClick(window.viewport(), Qt::LeftButton, {}, window.centreOf(1));
    window.press(1);
    // Far below the visible rows, where a hidden row lies in the view's coordinates.
    const QPoint below(window.centreOf(1).x(), window.viewport()->height() + 40);
    // First proves the premise: Qt's indexAt does find a row at this point outside the viewport.
    // RowAt must answer 0 for the same point, or the drag would exchange row 1 with a row the user
    // cannot see.
    QVERIFY(window.form->ListView1->indexAt(below).isValid());
    QCOMPARE(window.list().RowAt(below), 0);
    QTest::mouseMove(window.viewport(), below);
    window.release(1);
    QCOMPARE(Rows(window.list()), rows);
}

void TestFileList::rowDrag_data() {
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QList<int>>("path");  // pressed row, then each row moved onto
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<int>("selected");
    // Each move exchanges the dragged row with the one under the pointer: ABCD becomes BACD, then
    // BCAD, then BCDA. The selection goes along with A to row 4.
    QTest::newRow("slow move A to the end")
        << QStringList{"A", "B", "C", "D"} << QList<int>{1, 2, 3, 4}
        << QStringList{"B", "C", "D", "A"} << 4;
    // The rows jumped over stay where they are, because only A and D change places.
    QTest::newRow("jump from A onto D") << QStringList{"A", "B", "C", "D"} << QList<int>{1, 4}
                                        << QStringList{"D", "B", "C", "A"} << 4;
    QTest::newRow("equal text is passed over")
        << QStringList{"A", "A", "B"} << QList<int>{1, 2} << QStringList{"A", "A", "B"} << 1;
    // Passing over the equal row 2 leaves the drag's source at row 1, so the move onto row 3
    // exchanges rows 1 and 3 and gives B, A, A. Had the source advanced to row 2, the result would
    // be A, B, A.
    QTest::newRow("then moves on a different text")
        << QStringList{"A", "A", "B"} << QList<int>{1, 2, 3} << QStringList{"B", "A", "A"} << 3;
    QTest::newRow("slow move up") << QStringList{"A", "B", "C", "D"} << QList<int>{4, 3, 2, 1}
                                  << QStringList{"D", "A", "B", "C"} << 1;
}

void TestFileList::rowDrag() {
    QFETCH(QStringList, rows);
    QFETCH(QList<int>, path);
    QFETCH(QStringList, expected);
    QFETCH(int, selected);
    ShownWindow window;
    window.fill(rows);
    window.press(path.first());
    // Starts at 1 because the first entry of the path is the press.
    for (qsizetype i = 1; i < path.size(); ++i) window.moveTo(path.at(i));
    window.release(path.last());
    QCOMPARE(Rows(window.list()), expected);
    QCOMPARE(window.list().SelectedRow(), selected);
    // With no button held, moving never changes a row.
    QTest::mouseMove(window.viewport(), window.centreOf(1));
    QTest::mouseMove(window.viewport(), window.centreOf(rows.size()));
    QCOMPARE(Rows(window.list()), expected);
}

void TestFileList::pressAndReleaseChangesOnlyThePointer() {
    ShownWindow window;
    window.fill({"A", "B"});
    window.press(1);
    // The press alone arms the drag and changes the cursor, before any movement. The release must
    // undo both, even when no row was moved.
    QCOMPARE(window.viewport()->cursor().shape(), Qt::BitmapCursor);  // drag.ico
    QVERIFY(window.form->rowDrag().dragArmed());
    window.release(1);
    QCOMPARE(window.viewport()->cursor().shape(), Qt::ArrowCursor);
    QVERIFY(!window.form->rowDrag().dragArmed());
    QCOMPARE(Rows(window.list()), QStringList({"A", "B"}));
}

void TestFileList::aDragEndsWithItsPress() {
    // A box takes the mouse mid-drag (a failure, the question to stop): the release goes to
    // the box, and the list next sees the pointer move with no button held.
    ShownWindow window;
    window.fill({"A", "B", "C", "D"});
    window.press(2);
    // A small move with the button held, still on row 2, so the drag is under way but has
    // exchanged nothing yet.
    QTest::mouseMove(window.viewport(), window.centreOf(2) + QPoint(0, 3));
    // The first of these moves, with no button held, has to disarm the drag. The other two show
    // that it stays disarmed and that no later move picks it up again.
    for (const int row : {4, 1, 3}) {
        QMouseEvent move(QEvent::MouseMove, window.centreOf(row),
                         window.viewport()->mapToGlobal(window.centreOf(row)), Qt::NoButton,
                         Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(window.viewport(), &move);
    }
    QCOMPARE(Rows(window.list()), QStringList({"A", "B", "C", "D"}));
    QVERIFY(!window.form->rowDrag().dragArmed());
    QCOMPARE(window.viewport()->cursor().shape(), Qt::ArrowCursor);
}

void TestFileList::removedSourceMovesNothing() {
    ShownWindow window;
    window.fill({"A", "B", "C"});
    window.press(3);
    // The release disarms the drag, but row 3 is still remembered as its source and is still
    // selected, so the double-click removes it.
    window.release(3);
    window.form->ListView1_DblClick();  // removes the last dragged row
    QCOMPARE(Rows(window.list()), QStringList({"A", "B"}));
    // The remembered source must fall back to 0 when its row goes. Left at 3, it would name a row
    // that a list of two no longer has.
    QCOMPARE(window.form->rowDrag().dragSourceRow(), 0);
    // Press on empty list space, then move over the rows.
    const QPoint empty(10, window.viewport()->height() - 5);
    // This press hits no row, so the source stays 0 and the moves that follow, though the button
    // is held, have nothing to exchange.
    QTest::mousePress(window.viewport(), Qt::LeftButton, {}, empty);
    window.moveTo(1);
    window.moveTo(2);
    QTest::mouseRelease(window.viewport(), Qt::LeftButton, {}, window.centreOf(2));
    QCOMPARE(Rows(window.list()), QStringList({"A", "B"}));
}

void TestFileList::scrollsOnlyOutsideTheBand_data() {
    // The pointer's height on the screen, not in the list. Between 305 and 364 a drag does not
    // scroll; the four rows test both sides of each edge, 304 against 305 going up and 364 against
    // 365 going down.
    QTest::addColumn<int>("screenY");
    QTest::addColumn<bool>("downwards");
    QTest::addColumn<bool>("scrolls");
    QTest::newRow("304 up scrolls") << 304 << false << true;
    QTest::newRow("305 up stays") << 305 << false << false;
    QTest::newRow("364 down stays") << 364 << true << false;
    QTest::newRow("365 down scrolls") << 365 << true << true;
}

void TestFileList::scrollsOnlyOutsideTheBand() {
    QFETCH(int, screenY);
    QFETCH(bool, downwards);
    QFETCH(bool, scrolls);
    ShownWindow window;
    QStringList rows;
    // Enough rows that the list can scroll both ways from row 20; at either end the bar could not
    // move and the test would prove nothing.
    for (int i = 1; i <= 60; ++i) rows << QString("row %1").arg(i);
    window.fill(rows);
    FileListView& view = *window.form->ListView1;
    QScrollBar& bar = *view.verticalScrollBar();
    // Row 20 at the top of the list; the drag moves onto the first or last visible row.
    view.scrollTo(view.model()->index(19, 0), QAbstractItemView::PositionAtTop);
    // The probe points lie just inside the viewport's edges, and the added 1 turns the model's
    // index into a row number.
    const int top = view.indexAt(QPoint(5, 2)).row() + 1;
    const int bottom = view.indexAt(QPoint(5, window.viewport()->height() - 3)).row() + 1;
    QCOMPARE(top, 20);
    // Read after scrollTo, so that only scrolling caused by the drag counts.
    const int before = bar.value();
    if (downwards) {
        window.press(bottom - 1);
        window.moveTo(bottom, screenY);
        window.release(bottom);
        // The exchange happens whether or not the list scrolls. Pressed one row above the bottom,
        // "row bottom - 1" must now stand at the bottom, which also shows that the move was taken
        // as a drag at all.
        QCOMPARE(window.list().RowText(bottom), QString("row %1").arg(bottom - 1));
    } else {
        window.press(top + 1);
        window.moveTo(top, screenY);
        window.release(top);
        QCOMPARE(window.list().RowText(top), QString("row %1").arg(top + 1));
    }
    QCOMPARE(bar.value() != before, scrolls);
}

// Supplies main with a QApplication, which widgets need. The moc include has to follow because the
// Q_OBJECT class is declared in this source file and not in a header.
QTEST_MAIN(TestFileList)
#include "test_filelist.moc"
