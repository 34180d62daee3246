// What others put in shared folders never steers a run: a full disk, links planted by
// another user, odd sources, long names, rows that name each other's results.
#include "CliFixtures.h"
#include "WindowFixtures.h"
#include "files/ResultFiles.h"
#include "window/filelist/FileList.h"
#include "window/filelist/FileListView.h"

#include <QDir>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace {
// What ProbeStreams gives for a converted file, one string per stream: the codec, then the frame
// rate, which is 0/0 for the audio stream.
const QStringList ConvertedStreams{"mpeg4,25/1", "wmav2,0/0"};

// Lists hidden and system entries too, so a temporary file left behind, a dangling link or a FIFO
// makes a comparison with the expected names fail instead of passing unseen.
QStringList Entries(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                  QDir::NoDotAndDotDot);
}

// A folder that every user may write to, without the sticky bit: the worst shared folder.
struct SharedFolder {
    SharedFolder() {
        dir.setAutoRemove(true);
        // Qt's permission flags are hexadecimal digits for owner, user, group and others, so
        // 0x7777 is mode 0777. QTemporaryDir creates its folder for the owner alone, and without
        // this another user could plant nothing in it. `dir` is initialized before this body runs,
        // so its path exists here.
        QFile::setPermissions(dir.path(), QFile::Permissions(0x7777));
    }
    QString path() const { return dir.path(); }
    QTemporaryDir dir{QDir::tempPath() + "/veltrano-shared-XXXXXX"};
};
}  // namespace

// Each test builds its own window and folders, so none depends on another having run. Those that
// need a second user's files or a mount skip themselves without root. The two that pass `true` to
// RunWindow work through scriptedProcesses; the rest convert with the real encoder.
class TestTrust : public QObject {
    Q_OBJECT
private slots:
    void fullDiskKeepsTheEarlierResult();
    void plantedLinksAreNeverFollowed();
    void linksOthersPutInSharedInputFoldersAreNotFollowed();
    void aRowSwappedForAPlantedLinkIsNotFollowed();
    void aFolderOfPlantedLinksTakesOneLogEntry();
    void anOutputFolderSwappedForALinkMidBatchIsNotFollowed();
    void longNamesConvert_data();
    void longNamesConvert();
    void sourcesThatAreNotRegularFilesNeverStartTheEncoder();
    void noResultReplacesAnotherRowsSource();
    void removalStaysRefusedForTheWholeRun();
};

// An earlier result nearly fills a tiny disk, then a conversion to the same name runs out of room.
// The old file must keep its bytes, which means the new one may not be written over it in place.
void TestTrust::fullDiskKeepsTheEarlierResult() {
    RunWindow window;
    const QString out = window.folder.makeFolder("small");
    if (::mount("veltrano-test", QFile::encodeName(out).constData(), "tmpfs", 0, "size=160k") != 0)
        QSKIP("mounting a small tmpfs needs root (CI runs as root)");
    // Declared after `window`, so it is destroyed first: the disk is detached before the window's
    // folder is deleted, also when a failed check returns early. MNT_DETACH works even while
    // something still has a file open there.
    struct Unmount {
        QString path;
        ~Unmount() { ::umount2(QFile::encodeName(path).constData(), MNT_DETACH); }
    } unmount{out};

    const QString source = window.folder.path("in/clip.wmv");
    MakeWmv(source, 4);  // its result needs more than the disk has left
    // The disk holds 160 KiB and this file takes a little over 100 KiB, which leaves less than 60
    // KiB for the new result.
    const QByteArray earlier = MinimalAvi() + QByteArray(100 * 1024, 'e');
    window.folder.writeFile(out + "/clip.avi", earlier);
    const QByteArray before = Sha256(out + "/clip.avi");
    window.saveTo(out);
    window.add({source});
    window.start();
    QCOMPARE(window.messages(), QStringList({"Failed to convert " + source + ".", "Done."}));
    QCOMPARE(Sha256(out + "/clip.avi"), before);
    // The half-written result must be gone as well, whatever name it had while it was being
    // written.
    QCOMPARE(Entries(out), QStringList{"clip.avi"});
    // The log is under the state folder, not on the full disk, so the reason can still be written.
    QFile log(window.folder.path("state/veltrano/failures.log"));
    QVERIFY(log.open(QIODevice::ReadOnly));
    QVERIFY(log.readAll().contains("the disk is full"));
}

void TestTrust::plantedLinksAreNeverFollowed() {
    if (::geteuid() != 0 || QStandardPaths::findExecutable("setpriv").isEmpty())
        QSKIP("acting as another user needs root and setpriv");
    RunWindow window;
    // Without the sticky bit the neighbour may also rename or delete entries that the run itself
    // makes here, not just add its own.
    SharedFolder shared;
    const QString victim = window.folder.makeFile("victim/precious.txt", "precious");
    const QByteArray before = Sha256(victim);
    const QString source = window.folder.path("in/clip.wmv");
    MakeWmv(source);

    // The neighbour (user nobody) plants a link at the result's name in advance, and one
    // at every name that comes and goes while the run works.
    ::symlink(QFile::encodeName(victim).constData(),
              QFile::encodeName(shared.path() + "/clip.avi").constData());
    // The neighbour's sign that it is at work. Starting the run before this file exists could let
    // the conversion finish unopposed, and the test would pass without having tested anything.
    const QString ready = shared.path() + "/.ready";
    QProcess neighbour;
    // Both ids are changed and the supplementary groups dropped, so the neighbour has only the
    // rights that the folder gives to everyone.
    neighbour.start("setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups",
                                PLANT_LINKS_EXECUTABLE, shared.path(), victim, ready});
    QVERIFY(neighbour.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(ready), 10000);

    window.saveTo(shared.path());
    window.add({source});
    window.start();
    // Stopped before the checks, so that the folder no longer changes while they look at it.
    neighbour.kill();
    neighbour.waitForFinished();

    QCOMPARE(window.messages(), QStringList{"Done."});
    QCOMPARE(Sha256(victim), before);
    // isSymLink looks at the entry itself. The link planted at the result's name must have been
    // replaced by a real file; together with the unchanged hash of the victim, this shows that
    // nothing was written through it.
    QVERIFY(!QFileInfo(shared.path() + "/clip.avi").isSymLink());
    QCOMPARE(ProbeStreams(shared.path() + "/clip.avi"), ConvertedStreams);
}

void TestTrust::linksOthersPutInSharedInputFoldersAreNotFollowed() {
    if (::geteuid() != 0) QSKIP("giving a link to another user needs root");
    RunWindow window;
    const QString secret = window.folder.path("private/secret.wmv");
    MakeWmv(secret);
    const QString vault = window.folder.makeFolder("private/vault");
    MakeWmv(vault + "/hidden.wmv");
    // lchown changes the owner of the link itself, where chown would follow it and change the
    // target. The lambda must return nothing, since QVERIFY leaves it with a plain return.
    auto link = [](const QString& target, const QString& at, uid_t owner) {
        QVERIFY(::symlink(QFile::encodeName(target).constData(),
                          QFile::encodeName(at).constData()) == 0);
        QVERIFY(::lchown(QFile::encodeName(at).constData(), owner, owner) == 0);
    };
    // A sticky folder everyone may write, the user's (here root's), and one of nobody's.
    SharedFolder shared;
    // Adds the sticky bit that SharedFolder leaves out, as on a usual temporary folder: everyone
    // may add entries, but a user may not remove those of others.
    QVERIFY(::chmod(QFile::encodeName(shared.path()).constData(), 01777) == 0);
    MakeWmv(shared.path() + "/own.wmv");
    link(secret, shared.path() + "/mine.wmv", ::geteuid());
    link(secret, shared.path() + "/planted.wmv", 65534);
    link(secret, shared.path() + "/also planted.wmv", 65534);
    // A link to a folder is a case of its own: were it walked, hidden.wmv would turn up in the
    // plan under a name that does not look planted.
    link(vault, shared.path() + "/planted folder", 65534);
    SharedFolder nobodys;
    QVERIFY(::chown(QFile::encodeName(nobodys.path()).constData(), 65534, 65534) == 0);
    QVERIFY(::chmod(QFile::encodeName(nobodys.path()).constData(), 01777) == 0);
    // The folder's owner's own link, in her folder: hers to point anywhere, even at the
    // user's private video, whose result would then land in her folder.
    link(secret, nobodys.path() + "/theirs.wmv", 65534);

    // The command line: followed where the rule allows, a warning line for the rest.
    const CliResult run = RunCli({"--dry-run", shared.path(), nobodys.path()});
    // Links left out are warnings, not failures, so the exit code stays 0.
    QCOMPARE(run.exitCode, 0);
    for (const char* planned : {"/own.wmv -> ", "/mine.wmv -> "})
        QVERIFY2(run.out.contains(shared.path() + planned), qPrintable(run.out));
    // "planted" occurs in the names of all three refused entries of the first folder, so one
    // search covers them.
    QVERIFY2(!run.out.contains("planted") && !run.out.contains("hidden.wmv") &&
                 !run.out.contains("theirs"),
             qPrintable(run.out));
    for (const QString& path : {shared.path() + "/planted.wmv", shared.path() + "/also planted.wmv",
                                shared.path() + "/planted folder", nobodys.path() + "/theirs.wmv"})
        QVERIFY2(run.err.contains("warning: left out " + path +
                                  ": a link another user put there, not followed"),
                 qPrintable(run.err));

    // The window: a dropped folder and a dropped link alike; the log tells which.
    window.form->AddPaths({shared.path(), shared.path() + "/planted.wmv"});
    QCOMPARE(Rows(window.form->fileList()),
             QStringList({shared.path() + "/mine.wmv", shared.path() + "/own.wmv"}));
    QFile log(window.folder.path("state/veltrano/failures.log"));
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QString logged = QString::fromUtf8(log.readAll());
    // One entry for the folder's two file links, one for its folder link, one for the
    // dropped link.
    QVERIFY2(logged.contains(shared.path() + "\n  2 links another user put there, not followed: "
                                             "also planted.wmv, planted.wmv\n"),
             qPrintable(logged));
    // The file links found in the folder are grouped under the folder's path, so the entry headed
    // by planted.wmv can only come from the dropped link; exactly one of each is expected.
    for (const char* single : {"/planted folder", "/planted.wmv"})
        QCOMPARE(logged.count(shared.path() + single +
                              "\n  a link another user put there, not followed\n"),
                 1);
    // Counts entries by the line each begins with, a date with a four-digit year. The multiline
    // option lets ^ match at every line, not just at the start of the log.
    QCOMPARE(logged.count(QRegularExpression("^\\d{4}-", QRegularExpression::MultilineOption)), 3);
}

// The check made when a row is added is not enough, since the file can change before the run
// reaches it. This folder is not sticky, so the system's own link protection does not apply and
// the refusal has to come from the program.
void TestTrust::aRowSwappedForAPlantedLinkIsNotFollowed() {
    if (::geteuid() != 0) QSKIP("giving a link to another user needs root");
    RunWindow window;
    const QString secret = window.folder.path("private/secret.wmv");
    MakeWmv(secret);
    SharedFolder shared;
    const QString row = shared.path() + "/clip.wmv";
    MakeWmv(row);
    window.saveBesideSources();
    window.add({row});
    // After it was listed, a neighbour (uid 4242) swaps the file for a link to the user's
    // private video; its result would land in the shared folder.
    const QByteArray at = QFile::encodeName(row);
    QVERIFY(::unlink(at) == 0);
    QVERIFY(::symlink(QFile::encodeName(secret).constData(), at.constData()) == 0);
    // The id needs no account on the machine; it only has to differ from that of the user running
    // the test.
    QVERIFY(::lchown(at.constData(), 4242, 4242) == 0);
    window.start();
    QCOMPARE(window.messages(), QStringList({"Failed to convert " + row + ".", "Done."}));
    // Only the planted link is left: no clip.avi, and no temporary file either.
    QCOMPARE(Entries(shared.path()), QStringList{"clip.wmv"});
    QFile log(window.folder.path("state/veltrano/failures.log"));
    QVERIFY(log.open(QIODevice::ReadOnly));
    QVERIFY(
        log.readAll().contains(row.toUtf8() + "\n  a link another user put there, not followed"));
}

void TestTrust::anOutputFolderSwappedForALinkMidBatchIsNotFollowed() {
    if (::geteuid() != 0) QSKIP("giving a link to another user needs root");
    // The output folder sits in a shared folder. While the first row's failure is on the
    // screen, a neighbour (uid 4242) swaps it for a link to the user's private folder.
    RunWindow window;
    // With more encoders the second row could start ahead, before the first row's message appears,
    // and so before the swap that this test is about.
    window.useEncoders(1);
    const QString mine = window.folder.makeFolder("private");
    // Has the very name of the second row's result, so a run that followed the swapped folder
    // would overwrite it.
    TestFolder::writeFile(mine + "/clip.avi", "the user's own file");
    const QString broken = window.folder.makeFile("in/broken.wmv", QByteArray(40000, 'x'));
    const QString clip = window.folder.path("in/clip.wmv");
    MakeWmv(clip);
    SharedFolder shared;
    const QString out = shared.path() + "/out";
    QVERIFY(QDir().mkpath(out));
    window.saveTo(out);
    window.add({broken, clip});
    window.services.dialogs.onMessage = [&](const MessageRequest& message) {
        // Messages about the second row and the final "Done." do not name the broken file, so the
        // swap happens once, between the two rows.
        if (!message.text.contains(broken)) return;
        const QByteArray at = QFile::encodeName(out);
        QVERIFY(::rename(at.constData(), (at + "-moved").constData()) == 0);
        QVERIFY(::symlink(QFile::encodeName(mine).constData(), at.constData()) == 0);
        QVERIFY(::lchown(at.constData(), 4242, 4242) == 0);
    };
    window.start();
    // The second source is a good video; it fails only because of its output folder, which must be
    // checked again for each row and not just when the run starts.
    QCOMPARE(window.messages(), QStringList({"Failed to convert " + broken + ".",
                                             "Failed to convert " + clip + ".", "Done."}));
    QFile kept(mine + "/clip.avi");
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), QByteArray("the user's own file"));
    QFile log(window.folder.path("state/veltrano/failures.log"));
    QVERIFY(log.open(QIODevice::ReadOnly));
    QVERIFY(log.readAll().contains(clip.toUtf8() +
                                   "\n  the way to the output folder holds a link another user "
                                   "put there, not followed"));
}

void TestTrust::aFolderOfPlantedLinksTakesOneLogEntry() {
    if (::geteuid() != 0) QSKIP("giving a link to another user needs root");
    RunWindow window;
    SharedFolder shared;
    constexpr int Planted = 5000;
    for (int i = 0; i < Planted; ++i) {
        const QByteArray at = QFile::encodeName(shared.path() + QString("/clip %1.wmv").arg(i));
        QVERIFY(::symlink("/etc/hostname", at.constData()) == 0);
        QVERIFY(::lchown(at.constData(), 4242, 4242) == 0);
    }
    window.form->AddPaths({shared.path()});
    QCOMPARE(window.form->fileList().RowCount(), 0);
    QFile log(window.folder.path("state/veltrano/failures.log"));
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QByteArray logged = log.readAll();
    // The user's own failures stay in the log: one short entry for the whole folder.
    QVERIFY2(logged.size() < 1024, logged.left(2048).constData());
    QVERIFY2(logged.contains(shared.path().toUtf8() + "\n  5000 links another user put there, "
                                                      "not followed: clip 0.wmv, clip 1.wmv, "),
             logged.constData());
    // The entry names five links and counts the others: 5000 - 5 = 4995.
    QVERIFY(logged.contains(" and 4995 more\n"));
}

void TestTrust::longNamesConvert_data() {
    QTest::addColumn<QString>("stem");
    // 246 letters and ".wmv" make 250 bytes. File names are commonly limited to 255, so a
    // temporary name made by adding more than 5 bytes to the result's name would be refused.
    QTest::newRow("250 bytes of ASCII") << QString(246, u'n');
    // Each of these characters takes 3 bytes in UTF-8, so the name is 80 * 3 + 4 = 244 bytes long
    // though only 84 characters: a limit counted in characters would misjudge it.
    QTest::newRow("80 CJK characters") << QString(80, QChar(0x6F22));
}

void TestTrust::longNamesConvert() {
    QFETCH(QString, stem);
    RunWindow window;
    const QString source = window.folder.path("in/" + stem + ".wmv");
    MakeWmv(source);
    const QString out = window.folder.makeFolder("out");
    window.saveTo(out);
    window.add({source});
    window.start();
    QCOMPARE(window.messages(), QStringList{"Done."});
    QCOMPARE(ProbeStreams(out + "/" + stem + ".avi"), ConvertedStreams);
    QCOMPARE(Entries(out).size(), 1);
}

void TestTrust::sourcesThatAreNotRegularFilesNeverStartTheEncoder() {
    RunWindow window(VELTRANO_PROGRAM_FOLDER, true);
    const QString fifo = window.folder.path("in/clip.wmv");
    // mkfifo and bind do not create missing folders, so "in" must exist before them.
    window.folder.makeFolder("in");
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString linkToFifo = window.folder.path("in/link.wmv");
    QVERIFY(QFile::link(fifo, linkToFifo));
    const QString socketPath = window.folder.path("in/s.wmv");
    // Binding a Unix socket creates its entry in the folder; nobody needs to listen or connect for
    // the source to be there.
    const int listening = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The structure starts zeroed and the copy stops one byte short of the field, so the path
    // stays terminated.
    std::strncpy(address.sun_path, QFile::encodeName(socketPath).constData(),
                 sizeof address.sun_path - 1);
    QCOMPARE(::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const QString folder = window.folder.makeFolder("in/folder.wmv");
    // Regular files that are no media files: what they name is never opened.
    const QString playlist = window.folder.makeFile(
        "in/live.wmv", "#EXTM3U\n#EXT-X-TARGETDURATION:86400\n#EXTINF:86400,\nlive.ts\n");
    const QString script =
        window.folder.makeFile("in/script.wmv", "ffconcat version 1.0\nfile 0\n");

    // Each would trouble a reader in its own way: opening the FIFO waits for a writer, /dev/zero
    // never ends, and the socket and the folder cannot be read as files. The failures are expected
    // in this same order.
    const QStringList sources{fifo, linkToFifo, socketPath, "/dev/zero", folder, playlist, script};
    window.saveTo(window.folder.makeFolder("out"));
    window.add(sources);
    window.start();
    ::close(listening);
    QStringList expected;
    for (const QString& source : sources) expected << "Failed to convert " + source + ".";
    QCOMPARE(window.messages(), expected << "Done.");
    // The failure messages alone could come from an encoder that ran and failed; this shows that
    // none was started.
    QCOMPARE(window.services.scriptedProcesses.started.size(), 0);
    QFile log(window.folder.path("state/veltrano/failures.log"));
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QString logged = QString::fromUtf8(log.readAll());
    for (const QString& text : {playlist, script})
        QVERIFY2(logged.contains(text + "\n  it is not a video file: it holds "),
                 qPrintable(logged));
}

void TestTrust::noResultReplacesAnotherRowsSource() {
    RunWindow window;
    const QString wmv = window.folder.path("v/clip.wmv");
    MakeWmv(wmv);
    const QString avi = window.folder.makeFile("v/clip.avi", MinimalAvi());
    const QString linked = window.folder.path("w/other.wmv");
    MakeWmv(linked);
    QVERIFY(
        QFile::link(avi, window.folder.path("v/other.avi")));  // a link is replaced, not followed
    // With v as the output folder, rows 1 and 2 both lead to v/clip.avi, which is row 1 itself, so
    // each is skipped for its own reason. Row 3 leads to v/other.avi, a link to row 1's source,
    // and is converted.
    window.add({avi, wmv, linked});
    const QByteArray before = Sha256(avi);
    window.saveTo(window.folder.path("v"));
    window.start();
    QCOMPARE(window.messages(),
             QStringList({"Skipped " + avi + ": its result would replace the original.",
                          "Skipped " + wmv + ": its result would replace the source of row 1.",
                          "Done."}));
    // Both checks are needed: writing through the link would also give v/other.avi the right
    // streams, but would change the hash of row 1's source.
    QCOMPARE(Sha256(avi), before);
    QCOMPARE(ProbeStreams(window.folder.path("v/other.avi")), ConvertedStreams);
}

void TestTrust::removalStaysRefusedForTheWholeRun() {
    RunWindow window(VELTRANO_PROGRAM_FOLDER, true);
    ScriptedProcessLauncher& encoder = window.services.scriptedProcesses;
    encoder.script.waitsBeforeEnd = 2;
    const QString tree = window.folder.makeFolder("tree");
    window.folder.makeFile("tree/more.wmv");
    // The answers for the two questions "Add All" asks. One of each is queued, which is enough
    // because the callback below acts once.
    window.services.dialogs.nextInputs.push_back("wmv");
    window.services.dialogs.nextFolders.push_back(tree);
    bool acted = false;
    // Called while an encoder is running, so everything in it happens in the middle of the run, as
    // if the user were clicking then.
    encoder.onWait = [&](int) {
        if (acted) return;
        acted = true;
        // "Add All" inside the run ends by restoring the default pointer; removal must
        // still be refused until the run is over.
        window.form->PushButton3->click();
        // Makes sure the pointer is back to normal, so a refusal that relied on the busy pointer
        // would be caught by what follows.
        QVERIFY(!window.form->pointer().isBusy());
        // The row must be selected, or the attempts after it would have nothing to remove and
        // prove nothing.
        window.form->fileList().SelectRow(1);
        QTest::keyClick(window.form->ListView1, Qt::Key_Delete);
        window.form->ListView1_DblClick();
        window.form->PushButton6->click();
    };
    const QStringList sources{window.folder.makeFile("v/a.wmv"), window.folder.makeFile("v/b.wmv")};
    window.saveBesideSources();
    window.add(sources);
    window.start();
    // Without this, a callback that never ran would show up only as a puzzling difference in the
    // rows.
    QVERIFY(acted);
    QCOMPARE(Rows(window.form->fileList()), QStringList(sources) << tree + "/more.wmv");
    QCOMPARE(encoder.started.size(), 2);  // the row added meanwhile waits for the next run
    QCOMPARE(window.services.dialogs.errorReports(), QStringList());
}

QTEST_MAIN(TestTrust)
#include "test_trust.moc"
