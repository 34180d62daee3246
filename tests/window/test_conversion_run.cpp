// The Start button's run over the list, with the real encoder and with scripted ones.
#include "WindowFixtures.h"
#include "window/controls/TextProgressBar.h"
#include "window/convert/ConversionRun.h"
#include "window/filelist/FileList.h"
#include "window/filelist/FileListView.h"
#include "window/filelist/RowDrag.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTest>
#include <QThread>
#include <QTimeZone>
#include <QTimer>

#include <sys/stat.h>

namespace {
// What the probe reads from each finished result: video encoded as mpeg4 at 25/1 frames a second,
// and a wmav2 audio stream, whose frame rate reads 0/0 as it has no frames to count. The audio
// codec is still that of the WMV source because the default encoder call passes "-oac copy".
const QStringList ConvertedStreams{"mpeg4,25/1", "wmav2,0/0"};

}  // namespace

// Qt Test runs each slot as a case, and a slot ending in _data first fills the table for the slot
// named like it, which then runs once per table row. A case sets files and settings, picks the
// destination, adds rows and calls start(), which returns when the run is over, so the comparisons
// can follow directly. Passing true as the second argument of RunWindow puts
// services.scriptedProcesses in the place of the real encoder.
class TestConversionRun : public QObject {
    Q_OBJECT
private slots:
    void afterConvertTrashSendsCheckedSourcesToTheTrash();
    void convertsIntoTheChosenFolder();
    void convertsBesideTheSources();
    void failuresAreReportedAndNothingIsLost();
    void byDefaultNoLogFileIsWritten();
    void sourceIsNeverItsOwnOutput();
    void refusedStarts();
    void missingEncoderIsReported();
    void progressAndEncoderCall();
    void failedEncoderLeavesNoResult();
    void duringARun();
    void stagingFolderIsPrivate();
    void windowSkipsASecondRowWithTheSameResult();
    void ifExistsNumberGivesEachRowItsOwnResult();
    void keepFoldersKeepsTheTreeOfTheRows();
    void afterEachRunsTheUsersCommandForEachRow_data();
    void afterEachRunsTheUsersCommandForEachRow();
    void outputNameNamesTheResults_data();
    void outputNameNamesTheResults();
    void windowConvertsTheNextRowOfAResultWhenTheFirstFails();
    void closingTheWindowLogsWhatBecameOfRowsThatRanAhead();
    void aFolderTreeDeeperThanALongPathConverts();
    void resultsTakeTheirSourcesDatesUnlessToldNot_data();
    void resultsTakeTheirSourcesDatesUnlessToldNot();
    void windowLogsTheWarning();
    void windowRefusesProtectedFiles();
    void rowsShowWhatBecameOfThem();
    void theBarTellsTheTimeLeft();
    void qualityOnRequest_data();
    void qualityOnRequest();
    void profileOnRequest_data();
    void profileOnRequest();
};

void TestConversionRun::convertsIntoTheChosenFolder() {
    RunWindow window;
    // Each name is awkward in its own way: quotes and spaces, an upper-case extension, a dash that
    // could be read as an option, letters outside ASCII. Only the last extension is replaced, so
    // "a.b.wmv" has to give "a.b.avi" and not "a.avi".
    const QStringList sources{
        window.folder.path("in/plain.wmv"),
        window.folder.path("in/with space 'single' \"double\".WMV"),
        window.folder.path("in/-leading dash.wmv"),
        window.folder.path("in/ünïcødé €.wmv"),
        window.folder.path("in/a.b.wmv"),
    };
    // Taken before the run, so that the comparison afterwards shows each source unchanged to the
    // byte.
    QList<QByteArray> checksums;
    for (const QString& source : sources) {
        MakeWmv(source);
        checksums << Sha256(source);
    }
    const QString out = window.folder.makeFolder("out");
    window.saveTo(out);  // no trailing separator: one is added
    window.add(sources);
    window.start();

    // A lone "Done." also tells that no row failed or was skipped, since each such row puts a
    // message of its own before it.
    QCOMPARE(window.messages(), QStringList{"Done."});
    for (const char* expected : {"plain.avi", "with space 'single' \"double\".avi",
                                 "-leading dash.avi", "ünïcødé €.avi", "a.b.avi"})
        QCOMPARE(ProbeStreams(out + "/" + expected), ConvertedStreams);
    QCOMPARE(QDir(out).entryList(QDir::Files | QDir::Hidden).size(), 5);  // no leftovers
    for (int i = 0; i < sources.size(); ++i) QCOMPARE(Sha256(sources.at(i)), checksums.at(i));
    // Once the run is over the bar is back to its idle state: no value, and its resting text.
    QCOMPARE(window.form->ProgressBar1->value(), 0);
    QCOMPARE(window.form->ProgressBar1->text(), QString("Progress Bar"));
    QVERIFY(!window.form->pointer().isBusy());
    QCOMPARE(window.form->fileList().RowCount(), 5);  // the list is left as it was
    // The staged copy had a hidden name of its own, gone once it was open.
    QCOMPARE(QDir(window.services.environment.variables["TEMP"])
                 .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList());
}

void TestConversionRun::afterConvertTrashSendsCheckedSourcesToTheTrash() {
    RunWindow window;
    // Saved before start(), as the run has to find the setting when the rows are converted.
    window.settings->save(SettingKey::AfterConvert, QStringLiteral("Trash"));
    const QString data = window.folder.path("data");
    // The desktop trash lives below XDG_DATA_HOME. Pointing that into the test folder keeps the
    // case out of the real trash of whoever runs it. The variable belongs to the whole process, so
    // its former value is kept to be put back.
    const QByteArray dataBefore = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QFile::encodeName(data));
    const QString good = window.folder.path("in/good.wmv");
    MakeWmv(good);
    const QString broken = window.folder.makeFile("in/broken.wmv", "no video here");
    const QString out = window.folder.makeFolder("out");
    window.saveTo(out);
    window.add({good, broken});
    window.start();
    // Restored before the first comparison: a failing QCOMPARE returns from the function at once
    // and would leave the variable changed for the cases that follow.
    qputenv("XDG_DATA_HOME", dataBefore);

    QCOMPARE(window.messages(), QStringList({"Failed to convert " + broken + ".", "Done."}));
    QCOMPARE(ProbeStreams(out + "/good.avi"), ConvertedStreams);
    QVERIFY(!QFile::exists(good));
    // A trashed file is two entries, the file itself under files/ and a record of where it came
    // from under info/. Both have to be there for a desktop to offer restoring it.
    QVERIFY(QFile::exists(data + "/Trash/files/good.wmv"));
    QVERIFY(QFile::exists(data + "/Trash/info/good.wmv.trashinfo"));
    QVERIFY(QFile::exists(broken));  // a failure leaves its source
}

void TestConversionRun::byDefaultNoLogFileIsWritten() {
    // "FailureLog" unset: what went wrong goes to the journal, and no file of ours is made.
    RunWindow window;
    // Cases that leave this setting alone read state/veltrano/failures.log after their run, so
    // here the log has to be turned off explicitly.
    window.settings->save(SettingKey::FailureLog, QStringLiteral("0"));
    const QString broken = window.folder.makeFile("in/broken.wmv", "no video here");
    window.saveTo(window.folder.makeFolder("out"));
    window.add({broken});
    window.start();
    QCOMPARE(window.messages(), QStringList({"Failed to convert " + broken + ".", "Done."}));
    // Looks for the folder and not just the log in it, so that even an empty folder left behind
    // would fail the case.
    QVERIFY(!QDir(window.folder.path("state")).exists());
}

void TestConversionRun::convertsBesideTheSources() {
    RunWindow window;
    const QString first = window.folder.path("one/clip.wmv");
    // With no extension to replace, ".avi" is appended: "two/clip" gives "two/clip.avi".
    const QString second = window.folder.path("two/clip");  // no extension
    MakeWmv(first);
    MakeWmv(second);
    window.form->Text1->setText("");  // ignored when saving beside the sources
    window.saveBesideSources();
    window.add({first, second});
    window.start();
    QCOMPARE(window.messages(), QStringList{"Done."});
    QCOMPARE(ProbeStreams(window.folder.path("one/clip.avi")), ConvertedStreams);
    QCOMPARE(ProbeStreams(window.folder.path("two/clip.avi")), ConvertedStreams);
}

void TestConversionRun::failuresAreReportedAndNothingIsLost() {
    RunWindow window;
    const QString good = window.folder.path("in/good.wmv");
    MakeWmv(good);
    // An ASF file by its first bytes, damaged after them: the encoder is the one to fail.
    const QString corrupt =
        window.folder.makeFile("in/corrupt.wmv", SmallestWmv().left(16) + QByteArray(5000, 'x'));
    const QString empty = window.folder.makeFile("in/empty.wmv", "");
    // The path is never created, so this row fails at reading. The three bad rows thus fail at
    // different points: in the encoder, at the check for an empty file, and at opening the source.
    const QString vanished = window.folder.path("in/vanished.wmv");
    const QString out = window.folder.makeFolder("out");
    // An earlier result of the corrupt source stays as it was.
    window.folder.makeFile("out/corrupt.avi", "earlier result");
    // Given with its trailing separator here and without it in convertsIntoTheChosenFolder; both
    // forms have to lead to the same folder.
    window.saveTo(out + "/");
    window.add({corrupt, good, empty, vanished});
    window.start();
    // Failures are told in the order of the rows, and the good row between them adds nothing. A
    // failing row does not end the run.
    QCOMPARE(window.messages(),
             QStringList({"Failed to convert " + corrupt + ".", "Failed to convert " + empty + ".",
                          "Failed to convert " + vanished + ".", "Done."}));
    for (const MessageRequest& message : window.services.dialogs.messages) {
        QCOMPARE(message.title, QString("Veltrano"));
        QCOMPARE(message.icon, MessageIcon::None);
    }
    QCOMPARE(ProbeStreams(out + "/good.avi"), ConvertedStreams);
    QFile earlier(out + "/corrupt.avi");
    QVERIFY(earlier.open(QIODevice::ReadOnly));
    QCOMPARE(earlier.readAll(), QByteArray("earlier result"));
    // Why each one failed is in the failure log, with the encoder's own last words.
    QFile log(window.folder.path("state/veltrano/failures.log"));
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QString entries = QString::fromUtf8(log.readAll());
    // An entry is the source's path on a line of its own, then the reason indented by two spaces,
    // then the encoder's output on lines that begin with "  | ".
    QVERIFY2(entries.contains(corrupt + "\n  the encoder exited with code 1\n  | "),
             qPrintable(entries));
    QVERIFY(entries.contains("Exiting..."));
    QVERIFY(entries.contains(empty + "\n  it is not a video file: it is empty"));
    QVERIFY(entries.contains(vanished + "\n  cannot be read"));
    QVERIFY(!entries.contains(good));
    // The log names the user's files, so neither the group nor others may read it: of those two
    // permission bits, none may be set.
    QCOMPARE(log.permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
    // The hidden entries are listed too, so a partial result of the corrupt row under a dotted
    // name would show up. The corrupt.avi found here is the earlier one.
    QCOMPARE(QDir(out).entryList(QDir::Files | QDir::Hidden),
             QStringList({"corrupt.avi", "good.avi"}));
}

void TestConversionRun::sourceIsNeverItsOwnOutput() {
    RunWindow window;
    const QString wmv = window.folder.path("in/clip.wmv");
    MakeWmv(wmv);
    // Replacing the last extension of "clip.AVI.avi" by ".avi" gives the same name again, so
    // beside its source this row's result would be the source itself. The other row, clip.wmv,
    // gives clip.avi, which is a different file and converts normally.
    const QString source = window.folder.path("in/clip.AVI.avi");
    // The content is a real WMV, so the row is turned away for the clash of names and not because
    // it could not be converted.
    QFile::copy(wmv, window.folder.path("in/Clip.avi"));
    QFile::rename(window.folder.path("in/Clip.avi"), source);
    const QString before = Sha256(source);
    window.saveBesideSources();
    window.add({source, wmv});
    window.start();
    const QStringList messages = window.messages();
    QCOMPARE(messages.size(), 2);
    // Only the start of the message is compared; the reason after the path is left open.
    QVERIFY(messages.first().startsWith("Skipped " + source));
    QCOMPARE(messages.last(), QString("Done."));
    QCOMPARE(Sha256(source), before);
    QCOMPARE(ProbeStreams(window.folder.path("in/clip.avi")), ConvertedStreams);
}

void TestConversionRun::refusedStarts() {
    {
        // Each refusal gets a window in a scope of its own, so no rows or messages carry over from
        // one to the other.
        RunWindow window;
        window.start();
        QCOMPARE(window.messages(), QStringList{"No files added."});
        // A refused start must not have put an encoder under this name into the temporary folder,
        // and must leave the run free to start again.
        QVERIFY(!QFile::exists(window.services.environment.variables["TEMP"] + "/mencoder"));
        QVERIFY(!window.form->conversionRun().busy());
    }
    {
        RunWindow window;
        // No such file is needed: the missing output folder has to be noticed before any row is
        // opened. Otherwise a "Failed to convert" for this row would be among the messages.
        window.add({"/v/a.wmv"});
        window.saveTo(window.folder.path("missing"));
        window.start();
        QCOMPARE(window.messages(),
                 QStringList{"Folder does not exist. Please select another folder."});
        // Emptied so that the count below covers the second start alone.
        window.services.dialogs.messages.clear();
        window.start();  // Busy was cleared: the second start is not refused silently
        QCOMPARE(window.messages().size(), 1);
    }
}

void TestConversionRun::missingEncoderIsReported() {
    TestFolder programs;
    // The program folder is made with an empty list of programs, so there is no encoder to be
    // found in it.
    RunWindow window(MakeProgramFolder(programs, {}));
    const QString source = window.folder.path("in/a.wmv");
    // The source is a proper video, which leaves the missing encoder as the only cause of the
    // failure.
    MakeWmv(source);
    window.saveBesideSources();
    window.add({source});
    window.start();
    const QStringList messages = window.messages();
    // The missing encoder is reported first, then the row fails like any other, and the run still
    // ends with "Done.".
    QCOMPARE(messages.size(), 3);
    QVERIFY(messages.at(0).startsWith(
        "File not found\r\nin Morvane2021/08/31.Form1.PushButton2_Click "));
    // Checked apart from the beginning of the message, as the text between the two is not pinned.
    QVERIFY(messages.at(0).contains("at line 110"));
    QCOMPARE(messages.at(1), "Failed to convert " + source + ".");
    QCOMPARE(messages.at(2), QString("Done."));
}

void TestConversionRun::progressAndEncoderCall() {
    // No encoder process runs here. The launcher records each request in `started` and calls
    // onWait while the run waits, which lets the case look at the window in the middle of a
    // conversion.
    RunWindow window(VELTRANO_PROGRAM_FOLDER, true);
    window.useEncoders(1);  // one at a time: each row's encoder starts at its turn
    ScriptedProcessLauncher& encoder = window.services.scriptedProcesses;
    // An encoder that ended without any wait would never call onWait, so nothing would be written
    // and no value sampled.
    encoder.script.waitsBeforeEnd = 1;
    QList<int> values;
    QStringList texts;
    encoder.onWait = [&](int) {
        // The encoder "writes" its output on its first wait.
        QFile output(WrittenPath(encoder.started.last().request));
        // Writes only while the file is still empty. Opening for writing truncates, so without the
        // size check each further wait would cut the output and write it again.
        if (output.size() == 0 && output.open(QIODevice::WriteOnly)) output.write(MinimalAvi());
        // Takes one sample per encoder, however often it waits: with one encoder started and no
        // value yet 0 < 1 holds, then 1 < 1 does not until the second one starts.
        if (values.size() < encoder.started.size()) {
            values << window.form->ProgressBar1->value();
            texts << window.form->ProgressBar1->text();
        }
    };
    const QString out = window.folder.makeFolder("out");
    window.saveTo(out + "/");
    const QStringList sources{window.folder.makeFile("v/a.wmv"), window.folder.makeFile("w/b.wmv"),
                              window.folder.makeFile("x/c.wmv")};
    window.add(sources);
    window.start();
    // The bar shows the number of the row in work over the number of rows, rounded: 1/3 gives 33,
    // 2/3 gives 67, and 3/3 gives 100 while the third encoder is still running.
    QCOMPARE(values, QList<int>({33, 67, 100}));
    QCOMPARE(texts, QStringList({"Processing: a.wmv", "Processing: b.wmv", "Processing: c.wmv"}));
    // The first request is examined whole. The argument list is compared complete and in order, so
    // any added or moved option fails here. Source and result are passed as /proc/self/fd paths:
    // the encoder works on files already open, and a rename in the folders during the run does not
    // lead it elsewhere.
    const LaunchRequest& first = encoder.started.first().request;
    QVERIFY(first.program.startsWith(window.services.environment.variables["TEMP"] +
                                     "/.veltrano-mencoder-"));
    QVERIFY(first.programFile >= 0);  // what runs is the file that was checked
    // The encoder reads the opened source as the probe read it (its demuxer, its one video
    // stream, each frame the next at its 25 fps) and writes the result file it is handed.
    QCOMPARE(first.arguments,
             QStringList({"/proc/self/fd/6", "-demuxer", "lavf", "-lavfdopts", "format=asf", "-vid",
                          "0", "-noskip", "-ofps", "25", "-ovc", "lavc", "-oac", "copy", "-mc", "0",
                          "-o", "/proc/self/fd/4"}));
    // Just the file name, without the folder it goes into.
    QCOMPARE(first.result.finalName, QByteArray("a.avi"));
    QCOMPARE(first.result.hiddenName, QByteArray());  // unnamed on this disk
    QCOMPARE(window.messages(), QStringList{"Done."});
    // Compares each result with a fresh copy of the bytes the script wrote, which shows that the
    // run passes the encoder's output on unaltered.
    for (const char* name : {"a.avi", "b.avi", "c.avi"})
        QCOMPARE(Sha256(out + "/" + name), Sha256(window.folder.makeFile("m.avi", MinimalAvi())));
    // Counts folders and hidden entries as well, so the three results have to be all there is.
    QCOMPARE(QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(), 3);
}

void TestConversionRun::failedEncoderLeavesNoResult() {
    RunWindow window(VELTRANO_PROGRAM_FOLDER, true);
    ScriptedProcessLauncher& encoder = window.services.scriptedProcesses;
    encoder.script = {1, 1, 0};  // writes something, then fails
    // What gets written is a whole AVI, so the result has to be dropped for the encoder's failure
    // alone, not because the file looks incomplete.
    encoder.onWait = [&](int) {
        QFile output(WrittenPath(encoder.started.last().request));
        if (output.open(QIODevice::WriteOnly)) output.write(MinimalAvi());
    };
    const QString out = window.folder.makeFolder("out");
    window.saveTo(out);
    const QString source = window.folder.makeFile("v/a.wmv");
    window.add({source});
    window.start();
    QCOMPARE(window.messages(), QStringList({"Failed to convert " + source + ".", "Done."}));
    // The listing includes hidden names: neither the result nor a temporary form of it may remain.
    QVERIFY(QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
}

// The window stays usable while a run waits for its encoder, so a user can click, delete, add and
// drag in the middle of it. The case does all of that during the first row, then checks that the
// run went on with the rows it started with.
void TestConversionRun::duringARun() {
    RunWindow window(VELTRANO_PROGRAM_FOLDER, true);
    // Mouse and key events need a window that is really shown, and the row positions used for the
    // drag come from its layout.
    window.form->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.form.get()));
    ScriptedProcessLauncher& encoder = window.services.scriptedProcesses;
    encoder.script.waitsBeforeEnd = 3;
    // What is seen during the run is kept in these variables and compared after start() returns. A
    // failing comparison inside the lambda would leave only the lambda and let the run go on.
    bool acted = false, optionsOpen = false;
    QStringList rowsAfterDrag;
    encoder.onWait = [&](int) {
        QThread::msleep(2);  // the encoder takes its time: the window handles events
        if (acted) return;
        // Set before the timer is queued, so the later waits do not queue the same actions again.
        // The zero timer makes them run from the event loop, as a user's would, and not from
        // inside the launcher's callback.
        acted = true;
        // The user acts while the first row waits for its encoder.
        QTimer::singleShot(0, window.form.get(), [&] {
            window.form->PushButton2->click();  // refused silently
            // Delete acts on the selection, so a row has to be selected for the refusal to mean
            // anything.
            window.form->fileList().SelectRow(1);
            QTest::keyClick(window.form->ListView1, Qt::Key_Delete);  // refused
            window.form->PushButton6->click();                        // refused
            window.form->fileList().AppendRow("/late/added.wmv");     // not converted
            QCoreApplication::processEvents();                        // the view shows it
            optionsOpen = window.form->Frame1->isEnabled() && window.form->Option1->isEnabled() &&
                          window.form->Option2->isEnabled();
            // Row 1 dragged onto row 2: the list changes, the run keeps its rows.
            QWidget* viewport = window.form->ListView1->viewport();
            // The list counts its rows from 1 and the model from 0, hence row - 1.
            auto centreOf = [&](int row) {
                return window.form->ListView1
                    ->visualRect(window.form->ListView1->model()->index(row - 1, 0))
                    .center();
            };
            QTest::mousePress(viewport, Qt::LeftButton, {}, centreOf(1));
            // The move names no button as its cause but carries the left one as held down, which
            // is how a drag in progress looks to the view.
            QMouseEvent move(QEvent::MouseMove, centreOf(2), viewport->mapToGlobal(centreOf(2)),
                             Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(viewport, &move);
            QTest::mouseRelease(viewport, Qt::LeftButton, {}, centreOf(2));
            rowsAfterDrag = Rows(window.form->fileList());
        });
    };
    // This script never writes any output, so both rows are expected to fail. That is enough here,
    // as the case is about which rows run and in what order.
    window.saveBesideSources();
    const QString a = window.folder.makeFile("v/a.wmv");
    const QString b = window.folder.makeFile("v/b.wmv");
    window.add({a, b});
    window.start();
    QVERIFY(acted);
    QVERIFY(optionsOpen);
    // Row 1 was dropped on row 2, so a and b changed places in the list, while the messages
    // further down still come in the order a, b.
    QCOMPARE(rowsAfterDrag, QStringList({b, a, "/late/added.wmv"}));
    // Two encoders for the two rows present at the start; the row added meanwhile got none.
    QCOMPARE(encoder.started.size(), 2);
    // Nothing asked, nothing of the late row: the rows as the run started, in their order.
    QCOMPARE(window.messages(), QStringList({"Failed to convert " + a + ".",
                                             "Failed to convert " + b + ".", "Done."}));
    // Two rows plus the late one: neither Delete nor PushButton6 took anything away during the
    // run.
    QCOMPARE(window.form->fileList().RowCount(), 3);
    // After the run, Delete works again.
    window.form->fileList().SelectRow(3);
    QTest::keyClick(window.form->ListView1, Qt::Key_Delete);
    QCOMPARE(window.form->fileList().RowCount(), 2);
}

// The encoder is copied before it runs, and the copy may only lie in a folder that nobody else can
// change. The case goes through pairs of TEMP and XDG_RUNTIME_DIR and checks which one is taken,
// or that the copy is held in memory when neither will do.
void TestConversionRun::stagingFolderIsPrivate() {
    RunWindow window(VELTRANO_PROGRAM_FOLDER, true);
    const QString shared = window.folder.makeFolder("shared");
    // In Qt's permission flags each hex digit stands for one class of users and holds read 4,
    // write 2 and execute 1, so four sevens give everything to everyone.
    QFile::setPermissions(shared, QFile::Permissions(0x7777));  // everyone may write
    const QString mineInShared = window.folder.makeFolder("shared/mine");
    // Private in itself, but inside a folder everyone can write to, where it could be renamed or
    // replaced. This is the case that needs the parents examined and not just the last folder.
    QFile::setPermissions(mineInShared, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString runtime = window.folder.makeFolder("runtime");
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString source = window.folder.makeFile("v/a.wmv");
    // Kept from the fixture, since the TEMP variable is changed in the loop while this folder must
    // still be found empty.
    const QString temp = window.services.environment.temp;
    // The first two members are the values of TEMP and XDG_RUNTIME_DIR for one turn. With
    // {mineInShared, runtime, runtime} TEMP is passed over for its parent and the runtime folder
    // serves; with {shared, shared, ""} both are passed over and the copy stays in memory.
    struct Case {
        QString temp, runtime, expectedFolder;  // empty: in memory, no folder at all
    };
    // Only a folder whose whole chain is ours or root's serves; never "/".
    for (const Case& c :
         {Case{"", "", ""}, Case{"/", "", ""}, Case{shared, "", ""}, Case{mineInShared, "", ""},
          Case{mineInShared, runtime, runtime}, Case{shared, shared, ""}}) {
        // Both variables are written on every turn, so no value of the previous case remains in
        // force.
        window.services.environment.variables["TEMP"] = c.temp;
        window.services.environment.variables["XDG_RUNTIME_DIR"] = c.runtime;
        QString staged;  // what the program descriptor holds while the encoder runs
        // Read during the wait, while the descriptor is open. The scripted launcher runs inside
        // the test process, so /proc/self/fd is the right place to look the number up. The handler
        // is set anew each turn because it refers to that turn's `staged`.
        window.services.scriptedProcesses.onWait = [&](int) {
            const LaunchRequest& running = window.services.scriptedProcesses.started.last().request;
            staged = QFile::symLinkTarget(QString("/proc/self/fd/%1").arg(running.programFile));
        };
        window.add({source});
        window.saveBesideSources();
        window.start();
        // The same window serves all turns, so `started` keeps growing; the last request is the
        // one of this turn.
        const LaunchRequest& request = window.services.scriptedProcesses.started.last().request;
        const QString program = request.program;
        const QString folder = QFileInfo(program).path();
        if (c.expectedFolder.isEmpty()) {
            // A copy in memory has no path: the program is then given by its bare name, and Linux
            // shows the descriptor's target as "memfd:" followed by the name.
            QCOMPARE(program, QString("mencoder"));
            QVERIFY2(staged.contains("memfd:mencoder"), qPrintable(staged));
            QCOMPARE(QDir(temp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
        } else {
            // The request still carries the path the copy was made under, which tells the folder
            // chosen even though the file no longer has that name.
            QCOMPARE(folder, c.expectedFolder);
            // Copied there under a name of ours, which was gone once the copy was open.
            QVERIFY2(staged.startsWith(c.expectedFolder + "/.veltrano-mencoder-"),
                     qPrintable(staged));
            QVERIFY(!QFile::exists(program));
        }
    }
}

void TestConversionRun::afterEachRunsTheUsersCommandForEachRow_data() {
    QTest::addColumn<QString>("command");  // LOG: where it writes
    QTest::addColumn<bool>("runs");
    QTest::addColumn<QStringList>("messages");
    // The word after the script becomes the shell's $0, so the row's result arrives as $1. Each
    // row therefore appends one line with its result's path to the log.
    QTest::newRow("a command") << "sh -c 'echo \"$1\" >> LOG' sh {result}" << true
                               << QStringList{"Done."};
    // The command is checked before the run begins, so a faulty one stops the whole run and not
    // just the step after each row.
    QTest::newRow("a quote not closed: nothing starts")
        << "sh -c 'echo" << false
        << QStringList{"The setting AfterEach cannot be run: a ' is not closed."};
}

void TestConversionRun::afterEachRunsTheUsersCommandForEachRow() {
    QFETCH(QString, command);
    QFETCH(bool, runs);
    QFETCH(QStringList, messages);
    RunWindow window;
    window.useEncoders(2);
    const QString log = window.folder.path("log");
    // replace() changes the string it is called on, so it works on a copy of the fetched value.
    window.settings->save(SettingKey::AfterEach, QString(command).replace("LOG", log));
    const QString out = window.folder.makeFolder("out");
    window.saveTo(out);
    QStringList rows;
    for (const char* name : {"a", "b", "c"}) {
        rows << window.folder.path(QString("in/") + name + ".wmv");
        MakeWmv(rows.last(), 1);
    }
    window.add(rows);
    window.start();
    QCOMPARE(window.messages(), messages);
    QStringList told = QString::fromUtf8(FileContents(log)).split(u'\n', Qt::SkipEmptyParts);
    // With two encoders at once the rows may finish in any order, and so may their commands;
    // sorting makes the lines comparable.
    told.sort();
    const QStringList expected =
        runs ? QStringList{out + "/a.avi", out + "/b.avi", out + "/c.avi"} : QStringList{};
    QCOMPARE(told, expected);
    // Zero files for the faulty command shows that no row was converted at all, not merely that
    // the command was left out.
    QCOMPARE(QDir(out).entryList(QDir::Files).size(), runs ? 3 : 0);
}

void TestConversionRun::keepFoldersKeepsTheTreeOfTheRows() {
    // Rows of one name in folders of a tree: kept below the output folder as below the
    // deepest folder that holds them all, and no row is skipped for another's result.
    RunWindow window;
    window.useEncoders(2);
    QStringList rows;
    // The deepest folder holding all three rows is tree/in, so tree/in/2020/x/clip.wmv goes to
    // out/2020/x/clip.avi. The third folder lies within the second, which makes one result folder
    // the parent of another.
    for (const char* sub : {"2019", "2020", "2020/x"}) {
        rows << window.folder.path(QString("tree/in/") + sub + "/clip.wmv");
        MakeWmv(rows.last(), 1);
    }
    window.settings->save(SettingKey::KeepFolders, "1");
    const QString out = window.folder.makeFolder("out");
    window.saveTo(out);
    window.add(rows);
    window.start();
    QCOMPARE(window.messages(), QStringList{"Done."});
    for (const char* result : {"2019/clip.avi", "2020/clip.avi", "2020/x/clip.avi"})
        QVERIFY2(IsCompleteAviAtAnyDepth(out + "/" + result), result);
    // Only the part below the common folder is rebuilt: neither "tree" nor "in" appears in the
    // output folder, and no clip.avi lies directly in it.
    QCOMPARE(QDir(out).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList({"2019", "2020"}));
}

void TestConversionRun::ifExistsNumberGivesEachRowItsOwnResult() {
    // Two rows of one result name, where a file of that name is there already: it stays,
    // and each row takes a number.
    RunWindow window;
    // Two rows in work at once both want clip.avi, so the numbers have to be handed out in a way
    // that never gives one to both.
    window.useEncoders(2);
    const QString first = window.folder.path("a/clip.wmv");
    const QString second = window.folder.path("b/clip.wmv");
    MakeWmv(first, 1);
    MakeWmv(second, 3);
    const QString out = window.folder.makeFolder("out");
    TestFolder::writeFile(out + "/clip.avi", "not ours to replace");
    window.settings->save(SettingKey::IfExists, "number");
    window.saveTo(out);
    window.add({first, second});
    window.start();
    QCOMPARE(window.messages(), QStringList{"Done."});
    // Counting starts at 2, the existing file being taken as the first: the two rows get "clip
    // (2).avi" and "clip (3).avi".
    QCOMPARE(QDir(out).entryList(QDir::Files | QDir::Hidden),
             QStringList({"clip (2).avi", "clip (3).avi", "clip.avi"}));
    QCOMPARE(FileContents(out + "/clip.avi"), QByteArray("not ours to replace"));
    for (const char* name : {"clip (2).avi", "clip (3).avi"})
        QVERIFY2(IsCompleteAviAtAnyDepth(out + "/" + name), name);
}

void TestConversionRun::outputNameNamesTheResults_data() {
    QTest::addColumn<QString>("setting");
    QTest::addColumn<QStringList>("results");
    QTest::addColumn<QStringList>("messages");
    // The date is that of the source's last modification, which the test sets to 2019-07-04.
    // "{date} {name}" then gives "2019-07-04 clip", and the extension is added after it.
    QTest::newRow("a template") << "{date} {name}" << QStringList{"2019-07-04 clip.avi"}
                                << QStringList{"Done."};
    // An unknown field is found before anything is converted. The message names the field and
    // lists those that can be used.
    QTest::newRow("a field it does not know: nothing starts")
        << "{name} {size}" << QStringList{}
        << QStringList{
               "The setting OutputName cannot name the results: it names {size}, which "
               "is none of {name}, {folder}, {date}, {profile}, {quality}."};
}

void TestConversionRun::outputNameNamesTheResults() {
    QFETCH(QString, setting);
    QFETCH(QStringList, results);
    QFETCH(QStringList, messages);
    RunWindow window;
    const QString source = window.folder.path("in/clip.wmv");
    MakeWmv(source, 1);
    QFile file(source);
    // setFileTime() needs an open file. Opening it for writing only would truncate the clip, so it
    // is opened for both reading and writing.
    QVERIFY(file.open(QIODevice::ReadWrite));
    // A time without a zone is read as local time, so this is ten in the morning of that day
    // wherever the test runs.
    QVERIFY(file.setFileTime(QDateTime::fromString("2019-07-04T10:00:00", Qt::ISODate),
                             QFileDevice::FileModificationTime));
    file.close();
    window.settings->save(SettingKey::OutputName, setting);
    const QString out = window.folder.makeFolder("out");
    window.saveTo(out);
    window.add({source});
    window.start();
    QCOMPARE(window.messages(), messages);
    QCOMPARE(QDir(out).entryList(QDir::Files | QDir::Hidden), results);
}

void TestConversionRun::windowSkipsASecondRowWithTheSameResult() {
    RunWindow window;
    const QString first = window.folder.path("a/clip.wmv");
    const QString second = window.folder.path("b/clip.wmv");
    // The two clips last 1 and 4 seconds, so the length of the result tells which row it came
    // from.
    MakeWmv(first, 1);
    MakeWmv(second, 4);
    const QString out = window.folder.makeFolder("out");
    window.saveTo(out);
    // The third row wants the same result as the first but has the same source, so it replaces
    // nothing foreign. Only the second row is skipped.
    window.add({first, second, first});  // the same source twice is converted again
    window.start();
    QCOMPARE(
        window.messages(),
        QStringList({"Skipped " + second + ": its result would replace the result of another row.",
                     "Done."}));
    QVERIFY(ProbeDuration(out + "/clip.avi") < 2.0);  // the first row's result stayed
}

void TestConversionRun::windowConvertsTheNextRowOfAResultWhenTheFirstFails() {
    // Of three rows with one result, the first fails: the second converts at its turn, and
    // the third is skipped for the second's result. Several encoders run all along.
    RunWindow window;
    // Room for all three rows at once, yet the outcome has to be the one of rows taken in turn: a
    // row waits for its result name to be decided by those before it.
    window.useEncoders(4);
    const QString broken = window.folder.makeFile("a/clip.wmv", QByteArray(40000, 'x'));
    const QString second = window.folder.path("b/clip.wmv");
    const QString third = window.folder.path("c/clip.wmv");
    // Lasts 3 seconds against the 1 second of the third row, so a result longer than 2.5 can only
    // be the second's.
    MakeWmv(second, 3);
    MakeWmv(third, 1);
    const QString out = window.folder.makeFolder("out");
    window.saveTo(out);
    window.add({broken, second, third});
    window.start();
    QCOMPARE(
        window.messages(),
        QStringList({"Failed to convert " + broken + ".",
                     "Skipped " + third + ": its result would replace the result of another row.",
                     "Done."}));
    QVERIFY(ProbeDuration(out + "/clip.avi") > 2.5);  // the second row's
}

void TestConversionRun::closingTheWindowLogsWhatBecameOfRowsThatRanAhead() {
    // The first row's failure is on the screen while the rows behind it end; the window is
    // closed then. The failures of rows that ended ahead of their turn are in the log.
    RunWindow window;
    window.useEncoders(4);
    const QString first = window.folder.makeFile("in/a.wmv", QByteArray(40000, 'x'));
    const QString second = window.folder.makeFile("in/b.wmv", QByteArray(40000, 'y'));
    const QString third = window.folder.makeFile("in/c.wmv", QByteArray(40000, 'z'));
    const QString fourth = window.folder.path("in/d.wmv");
    MakeWmv(fourth, 1);
    const QString out = window.folder.makeFolder("out");
    window.saveTo(out);
    window.add({first, second, third, fourth});
    QString logAtClose;
    // Called when a message would be put up, while start() has still not returned. That makes it
    // the moment at which a user reads the first failure.
    window.services.dialogs.onMessage = [&](const MessageRequest& message) {
        // Acts on the first row's message only, and not again once the window has been closed.
        if (!message.text.contains(first) || window.unloads > 0) return;
        // The last row's result appearing shows that the rows behind went on while the message
        // stood. The macro handles events as it waits, which the run needs to move on, and gives
        // up after a minute.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(out + "/d.avi"), 60000);
        window.form->close();
        // Read right after close() and not at the end of the run, so the entries must have been
        // written by then.
        QFile log(window.folder.path("state/veltrano/failures.log"));
        if (log.open(QIODevice::ReadOnly)) logAtClose = QString::fromUtf8(log.readAll());
    };
    window.start();
    QCOMPARE(window.unloads, 1);
    // The second and third row never had their messages shown, so the log is the one place that
    // tells of their failure.
    for (const QString& failed : {first, second, third})
        QVERIFY2(logAtClose.contains(failed + "\n"), qPrintable(logAtClose));
    // Converted: nothing, or, when the window had not yet seen its encoder end, that it was
    // still being converted.
    const qsizetype fourthAt = logAtClose.indexOf(fourth + "\n");
    QVERIFY2(fourthAt < 0 || logAtClose.mid(fourthAt).startsWith(
                                 fourth + "\n  the window was closed while it was being converted"),
             qPrintable(logAtClose));
}

void TestConversionRun::aFolderTreeDeeperThanALongPathConverts() {
    RunWindow window;
    const QString top = window.folder.makeFolder("in");
    const QString deep = MakeDeepFolder(top);
    // Made at a short path first and then copied into place by a helper, because a path beyond the
    // system's length limit cannot be handed to ordinary file calls.
    MakeWmv(window.folder.path("clip.wmv"));
    QVERIFY(CopyToAnyDepth(window.folder.path("clip.wmv"), deep + "/clip.wmv"));
    // The top folder is added, not the file, so the search for videos has to get down to the
    // deepest level by itself.
    window.form->AddPaths({top});
    QCOMPARE(Rows(window.form->fileList()), QStringList{deep + "/clip.wmv"});
    window.saveBesideSources();
    window.start();
    QCOMPARE(window.messages(), QStringList{"Done."});
    QVERIFY(IsCompleteAviAtAnyDepth(deep + "/clip.avi"));
    QProcess::execute("rm", {"-rf", top});  // Qt's clean-up does not reach so deep
}

void TestConversionRun::resultsTakeTheirSourcesDatesUnlessToldNot_data() {
    QTest::addColumn<QString>("keepDates");  // the setting; empty: none
    QTest::addColumn<bool>("sourcesDate");
    QTest::newRow("by default") << QString() << true;
    QTest::newRow("KeepDates=1") << "1" << true;
    QTest::newRow("KeepDates=0") << "0" << false;
}

void TestConversionRun::resultsTakeTheirSourcesDatesUnlessToldNot() {
    QFETCH(QString, keepDates);
    QFETCH(bool, sourcesDate);
    RunWindow window;
    // The default row saves nothing, which tests the absence of the setting and not an empty value
    // of it.
    if (!keepDates.isEmpty()) window.settings->save(SettingKey::KeepDates, keepDates);
    const QString source = window.folder.path("in/2004 holiday.wmv");
    MakeWmv(source);
    // Fixed in UTC and in whole seconds, so that the comparison depends neither on the zone of the
    // machine nor on fractions of a second.
    const QDateTime taken(QDate(2004, 5, 6), QTime(7, 8, 9), QTimeZone::utc());
    QFile file(source);
    QVERIFY(file.open(QIODevice::ReadWrite) &&
            file.setFileTime(taken, QFileDevice::FileModificationTime));
    file.close();
    const QString out = window.folder.makeFolder("out");
    window.saveTo(out);
    window.add({source});
    window.start();
    QCOMPARE(window.messages(), QStringList{"Done."});
    const QDateTime made = QFileInfo(out + "/2004 holiday.avi").lastModified().toUTC();
    // Without the source's date the result just has to be new. Ten minutes leave room for a slow
    // machine and are still far from 2004.
    if (sourcesDate)
        QCOMPARE(made, taken);
    else
        QVERIFY(made.secsTo(QDateTime::currentDateTimeUtc()) < 600);
}

void TestConversionRun::windowLogsTheWarning() {
    RunWindow window;
    const QString whole = window.folder.path("in/whole.wmv");
    MakeWmv(whole, 20);
    const QString download = window.folder.path("in/download.wmv");
    // The first half of a 20 second clip still declares its full length at its beginning, so the
    // encoder gets less than was announced.
    WriteFirstHalf(whole, download, false);
    window.saveTo(window.folder.makeFolder("out"));
    window.add({download});
    window.start();
    QCOMPARE(window.messages(), QStringList{"Done."});  // converted, as far as it goes
    QFile log(window.folder.path("state/veltrano/failures.log"));
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(log.readAll());
    // The length actually converted stands between the two pieces of text and is not pinned, as it
    // depends on where the cut falls.
    QVERIFY2(text.contains(download) && text.contains("warning: the result holds") &&
                 text.contains("of the 20.0 s the source declares"),
             qPrintable(text));
}

void TestConversionRun::windowRefusesProtectedFiles() {
    RunWindow window;
    const QString plain = window.folder.path("in/plain.wmv");
    MakeWmv(plain);
    const QString bought = window.folder.path("in/bought.wmv");
    // Made from the plain clip, which converts in the same run, so the protection is what makes
    // the difference.
    MakeProtectedWmv(plain, bought, false);
    const QString out = window.folder.makeFolder("out");
    window.saveTo(out);
    // The protected row comes first to show that its refusal does not keep the next one from
    // converting.
    window.add({bought, plain});
    window.start();
    QCOMPARE(window.messages(), QStringList({"Failed to convert " + bought + ".", "Done."}));
    QCOMPARE(QDir(out).entryList(QDir::Files | QDir::Hidden), QStringList{"plain.avi"});
    QFile log(window.folder.path("state/veltrano/failures.log"));
    QVERIFY(log.open(QIODevice::ReadOnly));
    QVERIFY(log.readAll().contains("it is protected (DRM) and cannot be converted"));
}

namespace {
// What each row says to a screen reader, its name and its description ("name | description"),
// and whether it shows an icon.
QStringList RowsAsHeard(const RunWindow& window) {
    QStringList heard;
    const QAbstractItemModel& model = *window.form->fileList().view().model();
    for (int row = 0; row < model.rowCount(); ++row) {
        const QModelIndex index = model.index(row, 0);
        // A model may give no text for screen readers, in which case they read the displayed text;
        // the fallback below does the same.
        const QString name = index.data(Qt::AccessibleTextRole).toString();
        const QString description = index.data(Qt::AccessibleDescriptionRole).toString();
        // Parts that are empty are left out, so a row without a mark is its bare path, while one
        // with a description reads like "T/in/broken.wmv | failed".
        heard << (name.isEmpty() ? index.data().toString() : name) +
                     (description.isEmpty() ? "" : " | " + description) +
                     (index.data(Qt::DecorationRole).isNull() ? "" : " [icon]");
    }
    // The test folder differs from run to run, so its path is shortened to "T" to allow fixed
    // expectations.
    return heard.replaceInStrings(window.folder.path(), "T");
}
}  // namespace

void TestConversionRun::rowsShowWhatBecameOfThem() {
    RunWindow window;
    MakeWmv(window.folder.path("in/a/clip.wmv"));
    window.folder.makeFile("in/broken.wmv", QByteArray(40000, 'x'));
    // Has the same file name as the first row, so in one output folder its result would replace
    // that row's and it is skipped.
    MakeWmv(window.folder.path("in/b/clip.wmv"));
    window.saveTo(window.folder.makeFolder("out"));
    window.add({window.folder.path("in/a/clip.wmv"), window.folder.path("in/broken.wmv"),
                window.folder.path("in/b/clip.wmv")});
    window.start();
    QCOMPARE(RowsAsHeard(window),
             QStringList({"T/in/a/clip.wmv | converted", "T/in/broken.wmv | failed",
                          "T/in/b/clip.wmv | skipped"}));
    // The marks belong to the run that ended. As soon as the list changes all rows lose them, not
    // only the new one.
    window.form->fileList().AppendRow(window.folder.path("in/new.wmv"));  // the list changed
    window.form->fileList().EnsureRowVisible(4);
    QCOMPARE(RowsAsHeard(window), QStringList({"T/in/a/clip.wmv", "T/in/broken.wmv",
                                               "T/in/b/clip.wmv", "T/in/new.wmv"}));
}

void TestConversionRun::theBarTellsTheTimeLeft() {
    // Two clips of a few seconds' work each, one at a time: the bar's status and the dock
    // follow each encoder's real position, not only the rows done.
    RunWindow window;
    window.useEncoders(1);
    const QString a = window.folder.makeFolder("in") + "/a.wmv";
    // A long, finely encoded clip keeps the encoder at work for long enough that a look every 50
    // ms catches positions in between. It is copied for the second row, so both take about the
    // same time.
    QCOMPARE(QProcess::execute(FFMPEG_EXECUTABLE, {"-v", "error", "-f", "lavfi", "-i",
                                                   "testsrc2=duration=60:size=640x480:rate=25",
                                                   "-c:v", "wmv2", "-q:v", "2", a}),
             0);
    QVERIFY(QFile::copy(a, window.folder.path("in/b.wmv")));
    window.saveTo(window.folder.makeFolder("out"));
    window.add({a, window.folder.path("in/b.wmv")});
    TextProgressBar& bar = *window.form->ProgressBar1;
    QStringList statuses, descriptions, tooltips;
    // The timer can only fire because the run handles events while it waits for its encoder;
    // start() itself does not return until the end.
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] {
        // The description is the bar's text, then its status.
        const QString description = bar.accessibleDescription();
        // Takes off the bar's text and the two characters ". " after it: "Processing: b.wmv. 1 of
        // 2 files" leaves "1 of 2 files". Anything not built that way counts as no status.
        const QString status = description.startsWith(bar.text() + ". ")
                                   ? description.mid(bar.text().size() + 2)
                                   : QString();
        // Keeps a status only when it differs from the last one. On the empty list value(-1) gives
        // an empty string, where last() would not be allowed.
        if (!status.isEmpty() && statuses.value(statuses.size() - 1) != status) statuses << status;
        descriptions << bar.accessibleDescription();
        if (!bar.toolTip().isEmpty()) tooltips << bar.toolTip();
    });
    look.start(50);
    window.start();
    look.stop();
    QCOMPARE(window.messages(), QStringList{"Done."});
    // At first there is nothing to estimate from, so the status begins with the count alone.
    QCOMPARE(statuses.first(), "0 of 2 files");
    // Counts the rows done, so 0 or 1 while a row is in work; an estimate beside "2 of 2" would
    // not match.
    static const QRegularExpression withTimeLeft(
        "^[01] of 2 files, (less than a minute|about [0-9]+ min) left$");
    QVERIFY2(
        std::any_of(statuses.cbegin(), statuses.cend(),
                    [](const QString& status) { return withTimeLeft.match(status).hasMatch(); }),
        qPrintable(statuses.join(" | ")));
    QVERIFY(descriptions.contains("Processing: b.wmv. 1 of 2 files, less than a minute left"));
    QCOMPARE(tooltips, QStringList{});                      // the bar has no tooltip
    QCOMPARE(bar.accessibleDescription(), "Progress Bar");  // no status once the run ended
    // The dock rose while the first row still ran.
    const QStringList dock = window.services.shell.progress;
    // Each entry holds the rows done, as a fraction, and the total. One like "0.3 2" can only come
    // from the encoder's position within the first row, as whole rows would give just 0, 1 and 2.
    QVERIFY2(std::any_of(dock.cbegin(), dock.cend(),
                         [](const QString& shown) {
                             const double done = shown.section(u' ', 0, 0).toDouble();
                             return shown.endsWith(" 2") && done > 0.05 && done < 0.5;
                         }),
             qPrintable(dock.join(" | ")));
}

namespace {
// The encoder's arguments for a row, with the setting `key` set to `value` (none when empty).
QStringList EncoderCallWith(const QString& key, const QString& value) {
    RunWindow window(VELTRANO_PROGRAM_FOLDER, true);
    if (!value.isEmpty()) window.settings->save(key, value);
    window.services.scriptedProcesses.script = {1, 1};  // fails: only its call matters here
    window.saveTo(window.folder.makeFolder("out"));
    window.add({window.folder.makeFile("in/a.wmv")});
    window.start();
    // value(0) gives an empty request when no encoder was started, so the caller's comparison
    // fails instead of the access crashing.
    return window.services.scriptedProcesses.started.value(0).request.arguments;
}
}  // namespace

void TestConversionRun::qualityOnRequest_data() {
    QTest::addColumn<QString>("quality");  // the setting; empty: none
    QTest::addColumn<QStringList>("options");
    const QStringList finest{"-lavcopts", "vqscale=2"};
    QTest::newRow("by default") << QString() << QStringList{};
    QTest::newRow("Quality=high") << "high" << finest;
    // Spaces around the value and the case of its letters make no difference.
    QTest::newRow("Quality= High ") << " High " << finest;
    QTest::newRow("Quality=standard") << "standard" << QStringList{};
    // A value it does not know neither stops the run nor adds options; the call is the same as
    // with no setting.
    QTest::newRow("Quality=best: unknown, so standard") << "best" << QStringList{};
}

void TestConversionRun::qualityOnRequest() {
    QFETCH(QString, quality);
    QFETCH(QStringList, options);
    const QStringList arguments = EncoderCallWith(SettingKey::Quality, quality);
    // The position just after the video codec, where quality options belong. Were "lavc" missing,
    // -1 + 1 would give the start of the list, and the comparison would fail there.
    const qsizetype video = arguments.indexOf("lavc") + 1;
    // Takes one argument more than expected and wants it to be "-oac", so nothing else can stand
    // in between: by default the slice is just "-oac", for high it is "-lavcopts", "vqscale=2",
    // "-oac".
    QCOMPARE(arguments.mid(video, options.size() + 1), options + QStringList{"-oac"});
}

void TestConversionRun::profileOnRequest_data() {
    QTest::addColumn<QString>("profile");  // the setting; empty: none
    QTest::addColumn<bool>("players");
    QTest::newRow("by default") << QString() << false;
    QTest::newRow("Profile=players") << "players" << true;
    // As with Quality, spaces and letter case are ignored, and the unknown "dvd" below counts as
    // standard.
    QTest::newRow("Profile= Players ") << " Players " << true;
    QTest::newRow("Profile=standard") << "standard" << false;
    QTest::newRow("Profile=dvd: unknown, so standard") << "dvd" << false;
}

void TestConversionRun::profileOnRequest() {
    QFETCH(QString, profile);
    QFETCH(bool, players);
    const QStringList arguments = EncoderCallWith(SettingKey::Profile, profile);
    // Joined by spaces so that an option and its value can be looked for as a pair. The players
    // profile changes two things together: the video gets the XVID code, and the audio is no
    // longer copied as it is.
    QCOMPARE(arguments.join(u' ').contains("-ffourcc XVID"), players);
    QCOMPARE(arguments.join(u' ').contains("-oac copy"), !players);
}

// Provides main() with an application object, which the windows need, and runs the slots. The
// class is declared in this source and not in a header, so the moc output has to be included after
// it.
QTEST_MAIN(TestConversionRun)
#include "test_conversion_run.moc"
