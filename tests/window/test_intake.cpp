// Adding a folder and dropping files and folders on the list.
#include "WindowFixtures.h"
#include "engine/base/ErrorTrap.h"
#include "engine/scan/FolderScanner.h"
#include "window/controls/WindowPointer.h"
#include "window/filelist/DropIntake.h"
#include "window/filelist/FileList.h"
#include "window/filelist/FileListView.h"
#include "window/filelist/FolderIntake.h"

#include <QFile>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace {
// The intake parts over any file system, without the window.
struct Intake {
    // Members are built in the order they are declared, and later ones take references to earlier
    // ones: boxes needs dialogs, scanner needs fileSystem and boxes, and folders needs nearly
    // everything. Keep that order when adding a member. A non-empty root makes "/" stand for that
    // folder, as the root test below relies on.
    explicit Intake(const QString& root = {}) : fileSystem(root), scanner(fileSystem, boxes) {}
    TestFolder settingsFolder;
    FakeDialogs dialogs;
    ErrorBoxes boxes{dialogs};
    FileSystem fileSystem;
    FolderScanner scanner;
    FileListView view;
    FileList list{view};
    SettingsStore settings{settingsFolder.path("Quillmere.ini")};
    QWidget window;
    WindowPointer pointer{window};
    FolderIntake folders{list, scanner, settings, dialogs, fileSystem, pointer};
    DropIntake drops{list, scanner, fileSystem};
};
}  // namespace

// Tests that concern the button, the drop signal or real drag events go through a whole
// TestWindow. The others use the smaller Intake and call the intake classes directly, which also
// lets them choose the file system's root.
class TestIntake : public QObject {
    Q_OBJECT
private slots:
    void addFolderFirstUse();
    void addFolderExtensionAnswers_data();
    void addFolderExtensionAnswers();
    void addFolderCancels();
    void addFolderAtTheRootGivesSingleSeparators();
    void dropMixInDragOrder();
    void onlyFilesThatOpenAsWrittenBecomeRows();
    void aDropIsAlwaysACopy();
    void aWalkStartedDuringAnotherKeepsItsOwnRecord();
    void dropRefusesNonFiles();
    void dropSkipsVanishedItems();
};

void TestIntake::addFolderFirstUse() {
    TestFolder folder;
    const QString root = MakeVideoTree(folder);
    TestWindow window;
    window.load();
    FakeDialogs& dialogs = window.services.dialogs;
    // Answers are queued before the click because click() runs the whole handler before returning:
    // first the extension question, then the folder picker.
    dialogs.nextInputs.push_back("wmv");
    dialogs.nextFolders.push_back(root);
    window.form->PushButton3->click();
    QCOMPARE(dialogs.inputs.size(), 1);
    QCOMPARE(dialogs.inputs.first().prompt, FolderIntake::ExtensionPrompt);
    QCOMPARE(dialogs.inputs.first().defaultText, QString("wmv"));
    QCOMPARE(dialogs.inputs.first().title, QString("Veltrano"));
    QCOMPARE(dialogs.folderRequests.first().prompt, QString("Please select folder:"));
    // Nothing is remembered yet, so the picker gets an empty start folder.
    QCOMPARE(dialogs.folderRequests.first().startFolder, QString());
    // A folder's own files come before those of its subfolders, and "wmv" also finds A.WMV.
    QCOMPARE(Relative(Rows(window.form->fileList()), root),
             QStringList({"R/A.WMV", "R/b.wmv", "R/sub/c.wmv", "R/sub/deeper/d.wmv"}));
    QCOMPARE(window.settings->get("Extension", ""), QString("wmv"));
    QCOMPARE(window.settings->get("LastFolder", ""), root);
    QVERIFY(!window.form->pointer().isBusy());
    QVERIFY(dialogs.messages.isEmpty());

    // The next time: the picker opens at the remembered folder; rows are added again.
    dialogs.nextInputs.push_back("wmv");
    dialogs.nextFolders.push_back(root);
    window.form->PushButton3->click();
    QCOMPARE(dialogs.folderRequests.at(1).startFolder, root);
    // Four rows from the first time and four from the second make 8: files already listed are not
    // filtered out.
    QCOMPARE(window.form->fileList().RowCount(), 8);
}

// "*" also accepts names without an extension, such as noext. An extension that matches nothing
// leaves the list empty and is not treated as an error.
void TestIntake::addFolderExtensionAnswers_data() {
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QStringList>("rows");
    QTest::newRow("* adds every file but ~ names and dot-files")
        << "*" << QStringList{"R/A.WMV",     "R/b.wmv",          "R/noext",           "R/notes.txt",
                              "R/sub/c.wmv", "R/sub/readme.txt", "R/sub/deeper/d.wmv"};
    QTest::newRow("WMV matches any case")
        << "WMV" << QStringList{"R/A.WMV", "R/b.wmv", "R/sub/c.wmv", "R/sub/deeper/d.wmv"};
    QTest::newRow("txt") << "txt" << QStringList{"R/notes.txt", "R/sub/readme.txt"};
    QTest::newRow("nothing matches") << "mkv" << QStringList{};
}

void TestIntake::addFolderExtensionAnswers() {
    QFETCH(QString, answer);
    QFETCH(QStringList, rows);
    TestFolder folder;
    const QString root = MakeVideoTree(folder);
    Intake intake;
    intake.dialogs.nextInputs.push_back(answer);
    intake.dialogs.nextFolders.push_back(root);
    intake.folders.PushButton3_Click();
    QCOMPARE(Relative(Rows(intake.list), root), rows);
    // The answer is remembered as typed, so "WMV" is stored in capitals even though matching
    // ignores case.
    QCOMPARE(intake.settings.get("Extension", ""), answer);
    QVERIFY(intake.dialogs.messages.isEmpty());
}

// Covers both places to stop. An empty extension ends before the picker opens and stores nothing.
// Cancelling the picker comes later, so the new extension is already stored while LastFolder and
// the list stay as they were.
void TestIntake::addFolderCancels() {
    TestFolder folder;
    const QString root = MakeVideoTree(folder);
    Intake intake;
    intake.settings.save("LastFolder", root);
    intake.dialogs.nextInputs.push_back("");  // cleared or cancelled
    intake.folders.PushButton3_Click();
    QVERIFY(intake.dialogs.folderRequests.isEmpty());
    // The fallback "absent" tells a setting that was never written from one stored as an empty
    // string.
    QCOMPARE(intake.settings.get("Extension", "absent"), QString("absent"));

    intake.dialogs.nextInputs.push_back("txt");  // then the picker is cancelled
    intake.folders.PushButton3_Click();
    QCOMPARE(intake.dialogs.folderRequests.first().startFolder, root);
    QCOMPARE(intake.settings.get("Extension", ""), QString("txt"));
    QCOMPARE(intake.settings.get("LastFolder", ""), root);
    QCOMPARE(intake.list.RowCount(), 0);
    QVERIFY(!intake.pointer.isBusy());
    QVERIFY(intake.dialogs.messages.isEmpty());
}

// The root already ends in a separator, so adding another one would give "//top.wmv". Both ways
// in, the folder picker and the drop, must avoid that.
void TestIntake::addFolderAtTheRootGivesSingleSeparators() {
    TestFolder folder;  // stands in for the whole file system
    folder.makeFile("top.wmv");
    folder.makeFile("dir/inner.wmv");
    Intake intake(folder.path());
    intake.dialogs.nextInputs.push_back("wmv");
    intake.dialogs.nextFolders.push_back("/");
    intake.folders.PushButton3_Click();
    QCOMPARE(Rows(intake.list), QStringList({"/top.wmv", "/dir/inner.wmv"}));
    QCOMPARE(intake.settings.get("LastFolder", ""), QString("/"));

    intake.drops.AddDroppedPaths({"/"});
    // The drop appends to the two rows already there, so mid(2) looks at the new ones alone.
    QCOMPARE(Rows(intake.list).mid(2), QStringList({"/top.wmv", "/dir/inner.wmv"}));
}

// Items are taken in drag order and a folder is expanded at its own place, giving 1 + 7 + 1 + 1 =
// 10 rows. The walk leaves out names starting with "~", but a file dragged by itself is added
// whatever its name or extension.
void TestIntake::dropMixInDragOrder() {
    TestFolder folder;
    const QString tree = MakeVideoTree(folder);
    const QString second = folder.makeFolder("second");
    folder.makeFile("second/x.avi");
    const QString single = folder.makeFile("loose/picture.png");
    const QString tilde = folder.makeFile("loose/~kept when dropped.wmv");
    TestWindow window;
    window.load();
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(single), QUrl::fromLocalFile(tree),
                  QUrl::fromLocalFile(tilde), QUrl::fromLocalFile(second)});
    QVERIFY(DropIntake::ListView1_OLEDragOver(&data));
    // Emits the list's signal directly, so the Qt drag events are bypassed here.
    // aDropIsAlwaysACopy sends those.
    window.form->ListView1->dropped(&data);
    QCOMPARE(Relative(Rows(window.form->fileList()), folder.path()),
             QStringList({"R/loose/picture.png", "R/tree/A.WMV", "R/tree/b.wmv", "R/tree/noext",
                          "R/tree/notes.txt", "R/tree/sub/c.wmv", "R/tree/sub/readme.txt",
                          "R/tree/sub/deeper/d.wmv", "R/loose/~kept when dropped.wmv",
                          "R/second/x.avi"}));
    QVERIFY(window.services.dialogs.messages.isEmpty());
}

void TestIntake::onlyFilesThatOpenAsWrittenBecomeRows() {
    TestFolder folder;
    const QString tree = folder.makeFolder("tree");
    folder.makeFile("tree/plain.wmv");
    // The odd names are made with POSIX calls on raw bytes, because a byte such as 0xE9 followed
    // by a dot is not valid UTF-8 and would not survive a trip through QString.
    const QByteArray native = QFile::encodeName(tree);
    // Names of another system's encoding, a FIFO, a socket, links to a FIFO and a device.
    ::close(::open((native + "/caf\xe9.wmv").constData(), O_CREAT | O_WRONLY, 0644));
    ::mkdir((native + "/d\xe9j\xe0").constData(), 0755);
    ::close(::open((native + "/d\xe9j\xe0/inside.wmv").constData(), O_CREAT | O_WRONLY, 0644));
    QCOMPARE(::mkfifo((native + "/pipe.wmv").constData(), 0600), 0);
    QVERIFY(QFile::link(tree + "/pipe.wmv", tree + "/link to pipe.wmv"));
    // A link is judged by what it points to: this one leads to a device and is left out, while the
    // link to plain.wmv leads to a regular file and is kept.
    QVERIFY(QFile::link("/dev/null", tree + "/device.wmv"));
    QVERIFY(QFile::link(tree + "/plain.wmv", tree + "/link to plain.wmv"));
    const int listening = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The structure starts zeroed and the copy stops one byte short, so the path stays terminated.
    // The bind below is what creates the socket's entry in the folder.
    std::strncpy(address.sun_path, (native + "/socket.wmv").constData(),
                 sizeof address.sun_path - 1);
    QCOMPARE(::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    // The link keeps its own name and is listed beside its target. inside.wmv is missing although
    // its own name is plain, because the folder above it can't be spelled.
    const QStringList expected{tree + "/link to plain.wmv", tree + "/plain.wmv"};
    {  // "Add All"
        Intake intake;
        intake.dialogs.nextInputs.push_back("wmv");
        intake.dialogs.nextFolders.push_back(tree);
        intake.folders.PushButton3_Click();
        QCOMPARE(Rows(intake.list), expected);
    }
    {  // a dropped folder, named with a trailing separator as file managers may
        Intake intake;
        intake.drops.AddDroppedPaths({tree + "/"});
        QCOMPARE(Rows(intake.list), expected);
    }
    ::close(listening);
    // Confirms that each row, used exactly as written, leads back to a regular file.
    for (const QString& row : expected) QVERIFY(QFileInfo(row).isFile());
    // Names Qt cannot spell are removed by their bytes.
    ::unlink((native + "/caf\xe9.wmv").constData());
    ::unlink((native + "/d\xe9j\xe0/inside.wmv").constData());
    ::rmdir((native + "/d\xe9j\xe0").constData());
}

// The list just reads the files. If it accepted a move, the drag source could delete its originals
// afterwards, so whatever action is proposed, the answer must be copy.
void TestIntake::aDropIsAlwaysACopy() {
    TestWindow window;
    window.load();
    window.form->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.form.get()));
    const QString file = window.folder.makeFile("in/a.wmv");
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(file)});
    for (const Qt::DropAction proposed : {Qt::MoveAction, Qt::CopyAction, Qt::LinkAction}) {
        const QPoint at(10, 10);
        // The source proposes the action through the keys held (Shift: move).
        const Qt::KeyboardModifiers keys = proposed == Qt::MoveAction ? Qt::ShiftModifier
                                           : proposed == Qt::LinkAction
                                               ? Qt::ControlModifier | Qt::ShiftModifier
                                               : Qt::NoModifier;
        // The source allows three actions and the modifiers select which one is proposed. The
        // event goes to the viewport, where an item view receives its drag events.
        QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, &data,
                              Qt::LeftButton, keys);
        QCoreApplication::sendEvent(window.form->ListView1->viewport(), &enter);
        QCOMPARE(enter.dropAction(), Qt::CopyAction);
        // Enter and move events are answered separately, so the move must set the copy action for
        // itself as well.
        QDragMoveEvent move(at, Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, &data,
                            Qt::LeftButton, keys);
        QCoreApplication::sendEvent(window.form->ListView1->viewport(), &move);
        QVERIFY(move.isAccepted());
        QCOMPARE(move.dropAction(), Qt::CopyAction);
        QDropEvent drop(at, Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, &data, Qt::LeftButton,
                        {});
        QCoreApplication::sendEvent(window.form->ListView1->viewport(), &drop);
        QCOMPARE(drop.dropAction(), Qt::CopyAction);
    }
    // One row for each of the three rounds, again without removing duplicates.
    QCOMPARE(Rows(window.form->fileList()), QStringList({file, file, file}));
}

void TestIntake::aWalkStartedDuringAnotherKeepsItsOwnRecord() {
    TestFolder folder;
    folder.makeFolder("R/A");
    // Enough folders between "A" and the second way into it for the walk to yield there.
    for (int i = 0; i < 3000; ++i) folder.makeFolder(QString("R/B%1").arg(i, 4, 10, QChar('0')));
    // The link leads back to R/A and sorts after the B folders, so the walk meets it last. By then
    // it must still remember having visited A.
    QFile::link(folder.path("R/A"), folder.path("R/zz second way in"));
    folder.makeFolder("other/x");
    Intake intake;
    // Another walk (a drop during "Add All") at every chance the first one gives.
    bool inOther = false;
    QTimer other;
    QObject::connect(&other, &QTimer::timeout, [&] {
        // The inner walk may also let the timer fire. The flag stops it from starting yet another
        // walk inside itself.
        if (inOther) return;
        inOther = true;
        QStringList folders{folder.path("other") + "/"};
        // Uses the same scanner as the outer walk. If the record of visited folders were shared,
        // this call would disturb it and the outer walk would take the link for a new folder.
        intake.scanner.GetSubDirectories2016(folders, true);
        inOther = false;
    });
    other.start(0);
    // The list is both input and output: it starts with the top folder, closing separator
    // included, and the walk adds the folders it finds.
    QStringList folders{folder.path("R") + "/"};
    intake.scanner.GetSubDirectories2016(folders, true);
    QCOMPARE(folders.size(), 3002);  // R, A and the 3000: never the second way in
    QVERIFY(!folders.contains(folder.path("R/zz second way in/")));
}

void TestIntake::dropRefusesNonFiles() {
    QMimeData text;
    text.setText("just text");
    QVERIFY(!DropIntake::ListView1_OLEDragOver(&text));
    QMimeData image;
    image.setImageData(QImage(4, 4, QImage::Format_RGB32));
    QVERIFY(!DropIntake::ListView1_OLEDragOver(&image));
    QMimeData web;
    // A web address is a URL but not a local file, so having URLs is not enough for a drag to be
    // accepted.
    web.setUrls({QUrl("https://example.org/clip.wmv")});
    QVERIFY(!DropIntake::ListView1_OLEDragOver(&web));
}

void TestIntake::dropSkipsVanishedItems() {
    TestFolder folder;
    const QString kept = folder.makeFile("kept.wmv");
    Intake intake;
    // The existing file comes last, which shows that the missing entries before it are passed over
    // and do not end the loop.
    intake.drops.AddDroppedPaths({folder.path("gone.wmv"), folder.path("gone folder"), kept});
    QCOMPARE(Rows(intake.list), QStringList{kept});
}

QTEST_MAIN(TestIntake)
#include "test_intake.moc"
