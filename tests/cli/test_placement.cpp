// Where results are written: nothing is named until it is complete, on every kind of disk,
// on shares that force one owner, across "machines", with the modes a new file gets there,
// after SIGKILL, among neighbours who flip links, and within the open-file limit.
#include "CliFixtures.h"
#include "Fixtures.h"
#include "engine/convert/StagedEncoder.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace {
// Tries it out, since support for O_TMPFILE depends on the file system. The file has no name and
// is gone once closed, so the probe leaves nothing in the folder.
bool CanMakeUnnamedFiles(const QString& folder) {
    const int fd = ::open(QFile::encodeName(folder).constData(), O_TMPFILE | O_RDWR, 0600);
    if (fd >= 0) ::close(fd);
    return fd >= 0;
}

// The results of the first `count` clips in order: 3 gives a.avi, b.avi, c.avi. Counting on from
// "a" works up to 26; the tests here go up to 20.
QStringList ResultNames(int count) {
    QStringList names;
    for (int i = 0; i < count; ++i) names.append(QStringLiteral("%1.avi").arg(QChar(u'a' + i)));
    return names;
}
}  // namespace

// Tests that need root, FUSE or a certain tool skip themselves where it is missing, so a pass by
// an ordinary user covers less than one by root.
class TestPlacement : public QObject {
    Q_OBJECT
private slots:
    void placedOnEveryKindOfDisk_data();
    void placedOnEveryKindOfDisk();
    void twoMachinesShareOneOutputFolder();
    void resultModeIsANewFilesNeverWiderThanItsSource();
    void earlierResultTheUserMayNotWriteIsKept();
    void killedRunLeavesNothing();
    void stagingThroughAFlippedLinkStaysInTheCheckedFolder();
    void encoderOthersCanChangeIsRefused();
    void skipExistingSkipsOnlyACompleteResult();
    void manyJobsStayWithinTheOpenFileLimit();
};

void TestPlacement::placedOnEveryKindOfDisk_data() {
    // The test reads these words: "tmpfs" mounts one, an ending in "share" mounts through FUSE,
    // "root share" makes root the owner shown there, and anything else is a plain folder.
    QTest::addColumn<QString>("disk");
    QTest::addColumn<bool>("asNobody");  // root passes every permission check: a user may not
    QTest::newRow("a local folder") << "local" << false;
    QTest::newRow("a local folder, as a user") << "local" << true;
    QTest::newRow("tmpfs") << "tmpfs" << false;
    QTest::newRow("a share that forces one owner (FUSE)") << "share" << false;
    // Every file there shows as root's: the user's own new file too, which it then may not
    // open again for writing.
    QTest::newRow("a share that forces root, used by a user") << "root share" << true;
}

void TestPlacement::placedOnEveryKindOfDisk() {
    QFETCH(QString, disk);
    QFETCH(bool, asNobody);
    if (asNobody && !CanActAsNobody())
        QSKIP("acting as another user needs root, setpriv and a program folder others may enter");
    OpenFolder folder;  // the user nobody reaches the sources and the output folder
    const QString out = folder.path("out");
    QVERIFY(QDir().mkpath(out));
    // Qt's flags have one hex digit each for owner, user, group and others, so this is read, write
    // and enter for everyone, not an octal mode.
    if (asNobody) QFile::setPermissions(out, QFile::Permissions(0x7777));
    // Unmounts on each way out of the test, a failed check or a skip included. It is declared
    // after `folder` and so destroyed before it, while the mount point still exists. Detaching
    // works even if something still has a file open there.
    struct Unmount {
        QString path;
        ~Unmount() {
            if (!path.isEmpty()) ::umount2(QFile::encodeName(path).constData(), MNT_DETACH);
        }
    } unmount;
    std::unique_ptr<FuseMount> share;
    if (disk == "tmpfs") {
        if (::mount("veltrano-test", QFile::encodeName(out).constData(), "tmpfs", 0, nullptr) != 0)
            QSKIP("mounting a tmpfs needs root (CI runs as root)");
        // Set once the mount has succeeded; while the path is empty, the destructor does nothing.
        unmount.path = out;
    } else if (disk.endsWith("share")) {
        // The files really lie in `backing`; `out` shows them with the owner and group forced on
        // them, whoever made them.
        const QString backing = folder.path("backing");
        QVERIFY(QDir().mkpath(backing));
        QFile::setPermissions(backing, QFile::Permissions(0x7777));
        // In the plain "share" row the program runs as the test's user, and 65534 is then somebody
        // else: its own new files look like another user's.
        const QString owner = disk == "root share" ? "root" : "65534";
        share = std::make_unique<FuseMount>(
            backing, out, QStringList{"--force-user=" + owner, "--force-group=" + owner});
        if (share->path.isEmpty()) QSKIP("no FUSE here (needs root, /dev/fuse and bindfs)");
        QVERIFY(!CanMakeUnnamedFiles(out));  // so the hidden stand-in is what is used
    }
    QStringList sources = MakeClips(folder.path("in"), 3);
    // 50,000 bytes of "x" are no video, so this source must fail. The space in its name has to
    // come through to the message as well.
    const QString broken = folder.path("in/z broken.wmv");
    TestFolder::writeFile(broken, QByteArray(50000, 'x'));
    sources.append(broken);

    // Four jobs for four sources: the broken one fails beside the good ones and mustn't take them
    // with it.
    const CliResult run = RunCli(QStringList{"-j4", "-o", out} + sources, {}, {},
                                 asNobody ? AsNobody : QStringList());
    QCOMPARE(run.exitCode, 1);  // the broken one failed
    QVERIFY2(run.err.contains("z broken.wmv"), qPrintable(run.err));
    // Each good file has its result, and nothing else is there: no stand-in, no trace of
    // the failed one.
    QCOMPARE(EntriesBelow(out), ResultNames(3));
    for (const QString& name : ResultNames(3)) QVERIFY(IsCompleteAviFile(out + "/" + name));
}

void TestPlacement::twoMachinesShareOneOutputFolder() {
    // Two mounts of one folder, as two machines see an NFS export: neither sees the
    // other's processes or locks; the second run has a pid namespace of its own.
    if (QProcess::execute("unshare", {"--pid", "--fork", "--mount-proc", "true"}) != 0)
        QSKIP("needs unshare with pid namespaces (root)");
    TestFolder folder;
    const QString backing = folder.makeFolder("export");
    // No options: both mounts show the same files with their real owners, each through a FUSE
    // process of its own.
    FuseMount first(backing, folder.makeFolder("machine1"), {});
    FuseMount second(backing, folder.makeFolder("machine2"), {});
    if (first.path.isEmpty() || second.path.isEmpty())
        QSKIP("no FUSE here (needs root, /dev/fuse and bindfs)");
    const QStringList clips = MakeClips(folder.path("in"), 8);

    QProcess one, two;
    // Clips a to d here and e to h in the other run, so the two never want the same result name;
    // what they share is the folder and whatever is put there for a while.
    one.start(Cli, QStringList{"-q", "-j2", "-o", first.path} + clips.mid(0, 4));
    two.start("unshare",
              QStringList{"--pid", "--fork", "--mount-proc", Cli, "-q", "-j2", "-o", second.path} +
                  clips.mid(4));
    QVERIFY(one.waitForFinished(300'000) && two.waitForFinished(300'000));
    QCOMPARE(one.exitCode(), 0);
    QVERIFY2(two.exitCode() == 0, two.readAllStandardError().constData());
    // Looked at in the folder behind both mounts, so that neither mount's view of it can hide a
    // leftover.
    QCOMPARE(EntriesBelow(backing), ResultNames(8));
    for (const QString& name : ResultNames(8)) QVERIFY(IsCompleteAviFile(backing + "/" + name));
}

void TestPlacement::resultModeIsANewFilesNeverWiderThanItsSource() {
    TestFolder folder;
    const QString out = folder.makeFolder("out");
    const bool root = ::geteuid() == 0;
    // A group folder: new files there take its group (as root: group 100, "users").
    constexpr gid_t FolderGroup = 100;
    if (root) QVERIFY(::chown(QFile::encodeName(out).constData(), 0, FolderGroup) == 0);
    // The leading 2 is the set-group-ID bit: a file made in this folder takes the folder's group
    // and not its maker's.
    QVERIFY(::chmod(QFile::encodeName(out).constData(), 02775) == 0);
    // One round: the source's mode and group and the umask the program runs under go in, the
    // result's mode comes out.
    struct Case {
        mode_t source, umask;
        bool sourceOfFolderGroup;  // else of the user's own group
        mode_t expected;
    };
    const QString source = MakeClips(folder.path("in"), 1).first();
    const QByteArray sourceBytes = QFile::encodeName(source);
    // A new file gets 0666 less the umask, then the group and others lose what the source didn't
    // give them. 0664 under 002 with a foreign group: 0664 at first, but this group could read the
    // source just as one of the others, so 0644. The owner may write even where the source was
    // 0444, which gives 0644 and not 0444.
    for (const Case& c :
         {Case{0644, 022, true, 0644}, Case{0600, 022, true, 0600}, Case{0644, 077, true, 0600},
          Case{0664, 002, true, 0664}, Case{0640, 002, true, 0640}, Case{0444, 022, true, 0644},
          // Another group than the source's reads only what others may.
          Case{0640, 002, false, 0600}, Case{0664, 002, false, 0644},
          Case{0666, 002, false, 0664}}) {
        if (!root && !c.sourceOfFolderGroup) continue;  // the folder is of the user's group
        // Group 0 stands for a group other than the folder's.
        if (root) QVERIFY(::chown(sourceBytes, 0, c.sourceOfFolderGroup ? FolderGroup : 0) == 0);
        QVERIFY(::chmod(sourceBytes, c.source) == 0);
        // The umask belongs to the whole process and is inherited by the program started next, so
        // it is put back right after the run and doesn't touch files the test makes later.
        const mode_t before = ::umask(c.umask);
        // Each round replaces the a.avi of the one before, so a mode taken over from the earlier
        // result would show: the second case expects 0600 where 0644 lies.
        const CliResult run = RunCli({"-q", "-o", out, source});
        ::umask(before);
        QCOMPARE(run.exitCode, 0);
        struct stat result;
        QVERIFY(::stat(QFile::encodeName(out + "/a.avi").constData(), &result) == 0);
        // The mask drops the file type and keeps the set-ID and sticky bits, so one of those on
        // the result would fail too.
        QCOMPARE(result.st_mode & 07777, c.expected);
        if (root) QCOMPARE(result.st_gid, FolderGroup);
    }
}

void TestPlacement::earlierResultTheUserMayNotWriteIsKept() {
    if (!CanActAsNobody())
        QSKIP("acting as another user needs root, setpriv and a program folder others may enter");
    OpenFolder shared;
    const QString source = MakeClips(shared.path("in"), 1).first();
    const QString out = shared.path("out");
    QDir().mkpath(out);
    // The folder belongs to the user, who may therefore rename a new file over any file in it, a
    // read-only one too. The system wouldn't stop that, so the converter has to look at the
    // earlier file's own mode.
    QVERIFY(::chown(QFile::encodeName(out).constData(), 65534, 65534) == 0);
    struct Case {
        mode_t earlierMode;
        int exitCode;
        bool kept;
    };
    // 0444 means failure with the old file untouched; 0644 means it is replaced.
    for (const Case& c : {Case{0444, 1, true}, Case{0644, 0, false}}) {
        const QString earlier = out + "/a.avi";
        // The round before left its file behind, perhaps converted, so each one starts from a
        // fresh earlier result.
        QFile::remove(earlier);
        TestFolder::writeFile(earlier, MinimalAvi());
        QVERIFY(::chown(QFile::encodeName(earlier).constData(), 65534, 65534) == 0);
        QVERIFY(::chmod(QFile::encodeName(earlier).constData(), c.earlierMode) == 0);
        const CliResult run = RunCli({"-o", out, source}, {}, {}, AsNobody);
        QVERIFY2(run.exitCode == c.exitCode, qPrintable(run.err));
        QFile result(earlier);
        QVERIFY(result.open(QIODevice::ReadOnly));
        // MinimalAvi() is no conversion of this source, so equal bytes mean kept and different
        // ones mean replaced.
        QCOMPARE(result.readAll() == MinimalAvi(), c.kept);
        if (c.kept) QVERIFY2(run.err.contains("you may not write"), qPrintable(run.err));
        // In both rounds just the one name is there, so a refused result leaves no second file
        // beside the earlier one.
        QCOMPARE(EntriesBelow(out), QStringList{"a.avi"});
    }
}

void TestPlacement::killedRunLeavesNothing() {
    TestFolder folder;
    const QString source = folder.path("in/long.wmv");
    // A minute of video, to be still in work when the signals arrive.
    MakeWmv(source, 60);
    const QString out = folder.makeFolder("out");
    // No trusted place to stage the encoder in: it is staged in memory.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("TEMP");
    environment.remove("XDG_RUNTIME_DIR");
    QProcess batch;
    batch.setProcessEnvironment(environment);
    // "--no-split" keeps the clip with one encoder, whose output goes straight into the result
    // file watched below.
    batch.start(Cli, {"--no-split", "-o", out, source});
    QVERIFY(batch.waitForStarted());

    const QString runnerOfLong = QStringLiteral("--result long.avi ");
    QString runner;
    // The runner holds the result open as descriptor 4. It may have no name yet, but /proc leads
    // to the open file and its size; above 0, encoding has really begun and the kill comes in the
    // middle of it.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            for (const QString& pid : ProcessesNaming(runnerOfLong))
                if (QFileInfo(QStringLiteral("/proc/%1/fd/4").arg(pid)).size() > 0) runner = pid;
            return !runner.isEmpty();
        }(),
        60'000);
    // Descriptor 3 is the staged encoder. The link of a file made in memory reads "/memfd:...",
    // which shows that the staging took the way this test is about.
    QVERIFY(QFile::symLinkTarget(QStringLiteral("/proc/%1/fd/3").arg(runner)).contains("memfd:"));
    // Killed as the OOM killer would: the batch, then the runner (its encoder dies with it).
    ::kill(pid_t(batch.processId()), SIGKILL);
    ::kill(runner.toInt(), SIGKILL);
    QVERIFY(batch.waitForFinished(10'000));
    QTRY_COMPARE_WITH_TIMEOUT(ProcessesNaming(runnerOfLong), QStringList(), 10'000);
    // Neither process had a chance to tidy up, so an unfinished result that had been given a name
    // would still be listed.
    QCOMPARE(EntriesBelow(out), QStringList());
}

void TestPlacement::stagingThroughAFlippedLinkStaysInTheCheckedFolder() {
    // TEMP names a link that a neighbour flips between the user's private folder and a
    // folder everyone may write. Whatever the timing, the copy is made where the check
    // looked, or in memory; never in the neighbour's folder.
    TestFolder folder;
    const QString mine = folder.makeFolder("mine");
    QFile::setPermissions(mine, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString theirs = folder.makeFolder("theirs");
    QFile::setPermissions(theirs, QFile::Permissions(0x7777));
    const QString link = folder.path("temp");
    // Read by the neighbour's thread and cleared by this one, hence atomic.
    std::atomic<bool> flipping{true};
    std::thread neighbour([&] {
        // symlink() can't replace an existing link, so each new one is made under a second name
        // and renamed over the first. A rename swaps in one step: once the link exists, TEMP
        // always leads to one of the two folders.
        const QByteArray next = QFile::encodeName(folder.path("temp.next"));
        const QByteArray at = QFile::encodeName(link);
        for (bool toMine = true; flipping; toMine = !toMine) {
            ::symlink(QFile::encodeName(toMine ? mine : theirs).constData(), next.constData());
            ::rename(next.constData(), at.constData());
        }
    });
    const QString encoder = VELTRANO_PROGRAM_FOLDER "/mencoder";
    const QByteArray expected = Sha256(encoder);
    // Stage() gets TEMP from this object, so the variables of the test process stay as they are.
    FakeEnvironment environment;
    environment.variables["TEMP"] = link;
    int inMine = 0;
    for (int i = 0; i < 200; ++i) {
        const StagedEncoder staged = StagedEncoder::Stage(encoder, environment);
        // Hashed through the descriptor, which is the copy that was made, wherever the link points
        // by now.
        QCOMPARE(Sha256(QStringLiteral("/proc/self/fd/%1").arg(staged.descriptor())), expected);
        // A bare "mencoder" for a path marks a copy in memory; any other counts as one made in the
        // private folder.
        if (staged.path() != "mencoder") ++inMine;
    }
    // The thread must have ended before the folder is looked at, and before the locals it refers
    // to go away.
    flipping = false;
    neighbour.join();
    // Hidden entries are listed too, so a copy under a dotted name would be found.
    QCOMPARE(QDir(theirs).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList());
    QVERIFY(inMine > 0);  // the private folder did serve, between flips
}

void TestPlacement::encoderOthersCanChangeIsRefused() {
    TestFolder folder;
    struct Case {
        const char* name;
        mode_t folderMode, fileMode;
        uid_t owner;  // -1: the user
        bool accepted;
    };
    // chown() reads this value as "leave the owner alone", so it can't be mistaken for a real user
    // here.
    const uid_t me = uid_t(-1);
    // What decides is who could swap or change the encoder. In a sticky folder (01777) others
    // can't rename or delete a file that isn't theirs, so it passes; in a plain 0777 folder they
    // can. A file its group may write, or one that another user owns, can be changed in place even
    // inside a private folder.
    for (const Case& c :
         {Case{"private", 0700, 0755, me, true}, Case{"sticky-shared", 01777, 0755, me, true},
          Case{"shared", 0777, 0755, me, false}, Case{"group-writable", 0700, 0775, me, false},
          Case{"others", 0700, 0755, 65534, false}}) {
        if (c.owner != me && ::geteuid() != 0) continue;  // giving a file away needs root
        const QString place = folder.makeFolder(c.name);
        const QString encoder = place + "/mencoder";
        QVERIFY(QFile::copy(VELTRANO_PROGRAM_FOLDER "/mencoder", encoder));
        // Set explicitly, because the copy takes over the permissions of the installed encoder.
        QVERIFY(::chmod(QFile::encodeName(encoder).constData(), c.fileMode) == 0);
        if (c.owner != me)
            QVERIFY(::chown(QFile::encodeName(encoder).constData(), c.owner, -1) == 0);
        QVERIFY(::chmod(QFile::encodeName(place).constData(), c.folderMode) == 0);
        const QString out = folder.makeFolder(QStringLiteral("out-") + c.name);
        const CliResult run = RunCli({"--encoder", encoder, "-o", out, Sample(1)});
        // A refused encoder ends the run with 2, unlike the 1 for a source that failed. The inner
        // brackets make a QString first; without them two plain C strings would be added, which
        // doesn't compile.
        QVERIFY2(run.exitCode == (c.accepted ? 0 : 2), qPrintable(c.name + (": " + run.err)));
        if (!c.accepted) QVERIFY2(run.err.contains("not safe to run"), qPrintable(run.err));
        // One source gives one result; a refused run must leave its output folder empty.
        QCOMPARE(EntriesBelow(out).size(), c.accepted ? 1 : 0);
    }
}

void TestPlacement::skipExistingSkipsOnlyACompleteResult() {
    TestFolder folder;
    const QStringList sources = MakeClips(folder.path("in"), 4);
    const QString out = folder.makeFolder("out");
    TestFolder::writeFile(out + "/a.avi", MinimalAvi());             // complete: skipped
    // The last 4 bytes are missing, as after a write that broke off: the name is there, but the
    // file isn't complete.
    TestFolder::writeFile(out + "/b.avi", MinimalAvi().chopped(4));  // truncated
    // A link to a file that doesn't exist. The result must take the link's place, not be written
    // through it to gone.avi.
    QVERIFY(::symlink("gone.avi", QFile::encodeName(out + "/c.avi").constData()) == 0);
    // Opening a named pipe for reading blocks until someone writes to it, so a check that simply
    // opened it would hang the run here.
    QVERIFY(::mkfifo(QFile::encodeName(out + "/d.avi").constData(), 0600) == 0);
    const CliResult run = RunCli(QStringList{"--skip-existing", "-o", out} + sources);
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    QVERIFY2(run.err.contains("3 converted, 0 failed, 1 skipped"), qPrintable(run.err));
    QFile skipped(out + "/a.avi");
    QVERIFY(skipped.open(QIODevice::ReadOnly));
    // The same bytes as before: a.avi was left alone and not converted again to something just as
    // complete.
    QCOMPARE(skipped.readAll(), MinimalAvi());
    for (const char* name : {"b.avi", "c.avi", "d.avi"}) {
        // Checked apart from the content, since a link that leads to a complete file would pass
        // the next line.
        QVERIFY(!QFileInfo(out + "/" + name).isSymLink());
        QVERIFY2(IsCompleteAviFile(out + "/" + name), name);
    }
}

void TestPlacement::manyJobsStayWithinTheOpenFileLimit() {
    if (QStandardPaths::findExecutable("prlimit").isEmpty()) QSKIP("needs prlimit");
    TestFolder folder;
    const QStringList sources = MakeClips(folder.path("in"), 20);
    const QString out = folder.makeFolder("out");
    // 300 jobs could never fit in 64 descriptors. prlimit sets the soft and the hard limit alike,
    // so raising the soft one to the hard one gains nothing and the program has to run fewer jobs.
    const CliResult run = RunCli(QStringList{"-j", "300", "-o", out} + sources, {}, {},
                                 {"prlimit", "--nofile=64:64"});
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    // The limit costs speed and not results: the run warns, ends with 0, and the 20 clips are all
    // converted.
    QVERIFY2(run.err.contains("warning: the open-file limit (64)"), qPrintable(run.err));
    QCOMPARE(EntriesBelow(out), ResultNames(20));
}

QTEST_MAIN(TestPlacement)
#include "test_placement.moc"
