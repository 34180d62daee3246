// veltrano-convert among neighbours: another local user who shares folders with the user,
// mounts FUSE disks and plants files, links and FIFOs, and a machine whose limits bite. The
// user is nobody (65534) and the neighbour a third user, so permissions are really checked.
#include "CliFixtures.h"
#include "Fixtures.h"
#include "engine/convert/StagedEncoder.h"

#include <QDir>
#include <QProcess>
#include <QScopeGuard>
#include <QTest>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace {
QByteArray Native(const QString& path) {
    return QFile::encodeName(path);
}

void Own(const QString& path, unsigned user, mode_t mode) {
    QVERIFY(::lchown(Native(path), user, user) == 0);
    if (mode) QVERIFY(::chmod(Native(path), mode) == 0);
}

// A link at `at` to `target`, made by `owner`.
void Link(const QString& target, const QString& at, unsigned owner) {
    QVERIFY(::symlink(Native(target), Native(at)) == 0);
    QVERIFY(::lchown(Native(at), owner, owner) == 0);
}

CliResult RunAsNobody(const QStringList& arguments, const QStringList& more = {}) {
    return RunCli(arguments, {}, {}, AsNobody + more);
}
}  // namespace

class TestNeighbours : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void linksTheNeighbourPlanted();
    void linksOnTheWayToTheOutputFolder();
    void keptFoldersAreNeverMadeThroughHerLinks();
    void resultsInFoldersTheNeighbourWrites();
    void sharesThatShowEveryFileAsRoots();
    void privateFilesGoOnlyWhereTheUserAloneWrites();
    void stagingOnDisksOthersControl();
    void startErrorsSayWhy();
    void aProcessLimitSlowsABatchButFailsNoFile();
    void anotherUsersSourcesKeepTheirAccessTimeInTheResult();
};

void TestNeighbours::initTestCase() {
    if (!CanActAsNobody())
        QSKIP("acting as other users needs root, setpriv and a program folder others may enter");
}

void TestNeighbours::linksTheNeighbourPlanted() {
    OpenFolder top;
    // The user's private video, and a shared folder (group-writable, sticky or not).
    const QString home = top.path("home");
    const QString secret = home + "/secret.wmv";
    QVERIFY(QDir().mkpath(home));
    MakeWmv(secret);
    Own(home, 65534, 0755);
    Own(secret, 65534, 0640);
    const QString shared = top.path("shared");
    QVERIFY(QDir().mkpath(shared));
    QVERIFY(::chmod(Native(shared), 0777) == 0);
    MakeWmv(shared + "/plain.wmv");
    Own(shared + "/plain.wmv", 65534, 0644);

    struct Row {
        const char* what;
        std::function<QString()> plant;  // returns the path to convert
        bool followed;
    };
    const Row rows[] = {
        {"her link in her own 2775 folder inside the shared one, the folder scanned",
         [&] {
             const QString hers = shared + "/hers";
             QDir().mkpath(hers);
             Own(hers, NeighbourId, 02775);
             Link(secret, hers + "/holiday.wmv", NeighbourId);
             return shared;
         },
         false},
        {"her link named directly, as a file swapped for it after a scan would be",
         [&] {
             Link(secret, shared + "/swapped.wmv", NeighbourId);
             return shared + "/swapped.wmv";
         },
         false},
        {"her link to the user's folder, met on the way to a file",
         [&] {
             Link(home, shared + "/way", NeighbourId);
             return shared + "/way/secret.wmv";
         },
         false},
        {"the user's own link in the shared folder",
         [&] {
             Link(secret, shared + "/mine.wmv", 65534);
             return shared + "/mine.wmv";
         },
         true},
    };
    for (const Row& row : rows) {
        const QString out = top.path(QString("out-%1").arg(&row - rows));
        QVERIFY(QDir().mkpath(out));
        Own(out, 65534, 0755);
        const QString path = row.plant();
        const CliResult run = RunAsNobody({"-o", out, path});
        const QString context = QString(row.what) + ":\n" + run.err;
        // The secret's result is "holiday.avi", "swapped.avi", "secret.avi" or "mine.avi".
        const QStringList results = QDir(out).entryList(QDir::Files);
        if (row.followed) {
            QVERIFY2(run.exitCode == 0 && results == QStringList{"mine.avi"}, qPrintable(context));
            continue;
        }
        QVERIFY2(!results.contains("holiday.avi") && !results.contains("swapped.avi") &&
                     !results.contains("secret.avi"),
                 qPrintable(context));
        QVERIFY2(run.err.contains("a link another user put there, not followed"),
                 qPrintable(context));
        // Scanned, it is a warning; named, it is a file that failed.
        QVERIFY2(run.exitCode == (path == shared ? 0 : 1), qPrintable(context));
    }
}

void TestNeighbours::linksOnTheWayToTheOutputFolder() {
    // A shared folder holds the user's output folder; the neighbour swaps it for her link to
    // the user's own Videos, where a result would replace the user's file.
    OpenFolder top;
    const QString home = top.path("home");
    const QString videos = home + "/Videos";
    QVERIFY(QDir().mkpath(videos));
    Own(home, 65534, 0755);
    Own(videos, 65534, 0755);
    const QString precious = videos + "/clip.avi";
    TestFolder::writeFile(precious, "the user's own file");
    Own(precious, 65534, 0644);
    const QString team = top.path("team");
    QVERIFY(QDir().mkpath(team));
    QVERIFY(::chmod(Native(team), 0777) == 0);
    const QString source = MakeClips(top.path("in"), 1).first();
    QVERIFY(QFile::rename(source, top.path("in/clip.wmv")));

    struct Row {
        const char* what;
        std::function<QString()> plant;  // returns the output folder to name
        bool followed;
    };
    const Row rows[] = {
        {"her link at the output folder's name",
         [&] {
             Link(videos, team + "/out", NeighbourId);
             return team + "/out";
         },
         false},
        {"her link to the user's home, on the way",
         [&] {
             Link(home, team + "/way", NeighbourId);
             return team + "/way/Videos";
         },
         false},
        {"the user's own link",
         [&] {
             Link(videos, team + "/mine", 65534);
             return team + "/mine";
         },
         true},
    };
    for (const Row& row : rows) {
        const QString out = row.plant();
        const CliResult run = RunAsNobody({"-o", out, top.path("in/clip.wmv")});
        const QString context = QString(row.what) + ":\n" + run.err;
        QFile result(precious);
        QVERIFY(result.open(QIODevice::ReadOnly));
        if (row.followed) {
            QVERIFY2(run.exitCode == 0 && IsCompleteAviFile(precious), qPrintable(context));
            continue;
        }
        QVERIFY2(result.readAll() == "the user's own file", qPrintable(context));
        QVERIFY2(run.exitCode == 1 && run.err.contains("holds a link another user put there"),
                 qPrintable(context));
    }
}

void TestNeighbours::keptFoldersAreNeverMadeThroughHerLinks() {
    // The user keeps the tree of in/ below a shared output folder, where the neighbour put a
    // link to the user's own Videos at 2019 and a file of hers at 2020 beforehand.
    OpenFolder top;
    const QString videos = top.path("home/Videos");
    QVERIFY(QDir().mkpath(videos));
    Own(top.path("home"), 65534, 0755);
    Own(videos, 65534, 0755);
    const QString precious = videos + "/clip.avi";
    TestFolder::writeFile(precious, "the user's own file");
    Own(precious, 65534, 0644);
    const QString clip = MakeClips(top.path("clips"), 1).first();
    for (const char* year : {"2019", "2020", "2021"}) {
        QVERIFY(QDir().mkpath(top.path(QString("in/") + year)));
        QVERIFY(QFile::copy(clip, top.path(QString("in/") + year + "/clip.wmv")));
    }
    const QString out = top.path("team");
    QVERIFY(QDir().mkpath(out));
    QVERIFY(::chmod(Native(out), 01777) == 0);
    Link(videos, out + "/2019", NeighbourId);
    TestFolder::writeFile(out + "/2020", "hers");
    Own(out + "/2020", NeighbourId, 0644);

    const CliResult run = RunAsNobody({"--keep-folders", "-o", out, top.path("in")});
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains("2019/clip.wmv: the way to the output folder holds a link another "
                              "user put there"),
             qPrintable(run.err));
    QVERIFY2(run.err.contains("2020/clip.wmv: a link or a file stands where a folder of its "
                              "result is to be made"),
             qPrintable(run.err));
    QFile result(precious);
    QVERIFY(result.open(QIODevice::ReadOnly));
    QCOMPARE(result.readAll(), QByteArray("the user's own file"));
    QCOMPARE(QDir(videos).entryList(QDir::Files), QStringList{"clip.avi"});
    QVERIFY(IsCompleteAviFile(out + "/2021/clip.avi"));
    QCOMPARE(FileContents(out + "/2020"), QByteArray("hers"));
}

void TestNeighbours::sharesThatShowEveryFileAsRoots() {
    // A share mounted with bindfs --force-user=root: every file shows as root's, the user's
    // own new ones too, so the encoder cannot open the file made for it again.
    OpenFolder top;
    const QString home = top.path("home");
    QVERIFY(QDir().mkpath(home));
    Own(home, 65534, 0755);
    const QString precious = home + "/precious.txt";
    TestFolder::writeFile(precious, "the user's own file");
    Own(precious, 65534, 0644);
    const QString source = home + "/private.wmv";
    MakeWmv(source, 3);
    Own(source, 65534, 0600);

    struct Row {
        const char* what;
        mode_t backingMode;
        bool plantsLinks;  // the neighbour swaps each hidden name she sees for a link
        bool converts;
    };
    for (const Row& row : {Row{"a shared folder", 0777, false, true},
                           Row{"a shared folder, the neighbour planting links", 0777, true, true},
                           Row{"a sticky shared folder", 01777, false, false}}) {
        const QString backing = top.path(QString("backing-%1").arg(row.backingMode));
        const QString out = top.path(QString("share-%1").arg(row.backingMode));
        QDir(backing).removeRecursively();
        QVERIFY(QDir().mkpath(backing) && QDir().mkpath(out));
        QVERIFY(::chmod(Native(backing), row.backingMode) == 0);
        FuseMount share(backing, out, {"--force-user=root", "--force-group=root"});
        if (share.path.isEmpty()) QSKIP("no FUSE here (needs root, /dev/fuse and bindfs)");

        // The neighbour watches the process list for a hidden name and plants her link there.
        std::atomic<bool> done{false};
        std::atomic<int> planted{0};
        std::thread neighbour([&] {
            while (!done && row.plantsLinks) {
                for (const QString& pid : ProcessesNaming(".veltrano-")) {
                    QFile line("/proc/" + pid + "/cmdline");
                    if (!line.open(QIODevice::ReadOnly)) continue;
                    for (const QByteArray& argument : line.readAll().split('\0')) {
                        if (!argument.startsWith(".veltrano-") && !argument.contains("/.veltrano-"))
                            continue;
                        const QByteArray name = argument.mid(argument.lastIndexOf('/') + 1);
                        const QByteArray at = Native(backing) + "/" + name;
                        ::unlink(at.constData());
                        if (::symlink(Native(precious).constData(), at.constData()) == 0) {
                            ::lchown(at.constData(), NeighbourId, NeighbourId);
                            ++planted;
                        }
                    }
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        // Where the encoder's private result lives: a file on disk, never one in memory.
        QStringList privateResults;
        std::thread watcher([&] {
            while (!done) {
                for (const QString& pid : ProcessesNaming("--copy-in")) {
                    const QString target = QFile::symLinkTarget("/proc/" + pid + "/fd/7");
                    if (!target.isEmpty() && !privateResults.contains(target))
                        privateResults << target;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
        const CliResult run = RunAsNobody({"-o", out, source});
        done = true;
        neighbour.join();
        watcher.join();
        const QString context =
            QString(row.what) + ":\n" + run.err + "\nprivate results: " + privateResults.join(", ");
        for (const QString& target : std::as_const(privateResults))
            QVERIFY2(!target.contains("memfd:"), qPrintable(context));
        if (row.converts && !row.plantsLinks)
            QVERIFY2(!privateResults.isEmpty(), qPrintable(context));

        QFile kept(precious);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QVERIFY2(kept.readAll() == "the user's own file", qPrintable(context));
        struct stat result;
        const bool made = ::lstat(Native(backing + "/private.avi"), &result) == 0;
        if (row.converts && !row.plantsLinks) {
            QVERIFY2(run.exitCode == 0 && made && S_ISREG(result.st_mode), qPrintable(context));
            // Such a share refuses the user's dates for a file it shows as root's: said.
            QVERIFY2(run.err.contains("the disk refused the source's date"), qPrintable(context));
            // A private source gives a private result, whatever the share does with modes.
            QVERIFY2((result.st_mode & 077) == 0, qPrintable(context));
        }
        if (!row.converts)
            QVERIFY2(run.exitCode == 1 && run.err.contains("no file made there could be named"),
                     qPrintable(context));
        // Whatever stays is no readable copy of the video: at most an empty private file.
        for (const QString& name : EntriesBelow(backing)) {
            struct stat left;
            QVERIFY(::lstat(Native(backing + "/" + name), &left) == 0);
            if (name == "private.avi" && row.converts) continue;
            QVERIFY2(S_ISLNK(left.st_mode) || (left.st_size == 0 && (left.st_mode & 077) == 0),
                     qPrintable(context + "\nleft: " + name));
        }
        QVERIFY2(!row.plantsLinks || planted > 0 || run.exitCode == 0, qPrintable(context));
    }
}

void TestNeighbours::resultsInFoldersTheNeighbourWrites() {
    OpenFolder top;
    const QString source = MakeClips(top.path("in"), 1).first();

    // She renames a FIFO onto the result's name the moment it appears. Reading the
    // result's headers by name would wait for a writer for ever.
    {
        const QString out = top.path("fifo");
        QVERIFY(QDir().mkpath(out));
        QVERIFY(::chmod(Native(out), 0777) == 0);
        QVERIFY(::mkfifo(Native(top.path("ready fifo")), 0666) == 0);
        const int watch = ::inotify_init1(IN_CLOEXEC);
        QVERIFY(::inotify_add_watch(watch, Native(out), IN_MOVED_TO) >= 0);
        QProcess run;
        std::atomic<bool> swapped = false, done = false;
        std::thread neighbour([&] {
            alignas(inotify_event) char buffer[4096];
            while (!swapped && !done) {
                pollfd events{watch, POLLIN, 0};
                if (::poll(&events, 1, 100) <= 0) continue;
                const ssize_t got = ::read(watch, buffer, sizeof buffer);
                if (got <= 0) return;
                for (ssize_t at = 0; at < got;) {
                    const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                    if (event->len && QByteArray(event->name) == "a.avi" && !swapped) {
                        // The program is held still meanwhile, so the swap is not a matter of
                        // luck; a neighbour would simply try again.
                        ::kill(pid_t(run.processId()), SIGSTOP);
                        ::rename(Native(top.path("ready fifo")), Native(out + "/a.avi"));
                        ::kill(pid_t(run.processId()), SIGCONT);
                        swapped = true;
                    }
                    at += sizeof(inotify_event) + event->len;
                }
            }
        });
        run.start(AsNobody.first(), AsNobody.mid(1) + QStringList{Cli, "-o", out, source});
        const bool ended = run.waitForFinished(60'000);
        if (!ended) run.kill();
        run.waitForFinished();
        done = true;
        neighbour.join();
        ::close(watch);
        QVERIFY2(ended, "veltrano-convert hung on the FIFO");
        QVERIFY(swapped);
        QCOMPARE(run.exitCode(), 0);  // the result was placed; what became of it later is hers
    }

    // A sticky folder everyone may write: her complete AVI at the result's name is no
    // result of the user's, and the user may not replace it.
    {
        const QString out = top.path("sticky");
        QVERIFY(QDir().mkpath(out));
        QVERIFY(::chmod(Native(out), 01777) == 0);
        const CliResult first = RunCli({"-q", "-o", out, source});
        QCOMPARE(first.exitCode, 0);
        Own(out + "/a.avi", NeighbourId, 0644);
        const QByteArray before = Sha256(out + "/a.avi");
        const CliResult run = RunAsNobody({"--skip-existing", "-o", out, source});
        QVERIFY2(run.exitCode == 1, qPrintable(run.err));
        QVERIFY2(!run.err.contains("skipped"), qPrintable(run.err));
        QVERIFY2(run.err.contains("an earlier result that you may not write is in the way"),
                 qPrintable(run.err));
        QCOMPARE(Sha256(out + "/a.avi"), before);
        // Its own complete result is skipped, as ever.
        Own(out + "/a.avi", 65534, 0644);
        const CliResult again = RunAsNobody({"--skip-existing", "-o", out, source});
        QVERIFY2(again.exitCode == 0 && again.err.contains("1 skipped"), qPrintable(again.err));
    }
}

namespace {
// A share that shows every file as root's, where the encoder writes a private file that is
// copied in; veltrano-convert as nobody converts `source` into it, with `environment`. Tells
// where the private files were (the targets of the runners' descriptor 7).
struct CopiedInRun {
    CliResult run;
    QStringList privateFiles;
};
CopiedInRun ConvertIntoRootsShare(const OpenFolder& top, const QString& source,
                                  const QStringList& environment) {
    CopiedInRun copied;
    const QString backing = top.path("backing"), out = top.path("share");
    QDir(backing).removeRecursively();
    QDir().mkpath(backing);
    QDir().mkpath(out);
    ::chmod(Native(backing), 0777);
    FuseMount share(backing, out, {"--force-user=root", "--force-group=root"});
    if (share.path.isEmpty()) return copied;
    std::atomic<bool> done{false};
    std::thread watcher([&] {
        while (!done) {
            for (const QString& pid : ProcessesNaming("--copy-in")) {
                const QString target = QFile::symLinkTarget("/proc/" + pid + "/fd/7");
                if (!target.isEmpty() && !copied.privateFiles.contains(target))
                    copied.privateFiles << target;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    copied.run = RunAsNobody({"-o", out, source}, QStringList{"env"} + environment);
    done = true;
    watcher.join();
    return copied;
}
}  // namespace

void TestNeighbours::privateFilesGoOnlyWhereTheUserAloneWrites() {
    OpenFolder top;
    const QString source = top.path("home/private.wmv");
    MakeWmv(source, 3);
    Own(top.path("home"), 65534, 0755);
    Own(source, 65534, 0600);
    // The user's cache folder is a shared sticky one, where the neighbour came first.
    const QString shared = top.path("shared"), hers = top.path("hers");
    QVERIFY(QDir().mkpath(shared) && QDir().mkpath(hers));
    Own(shared, 0, 01777);
    Own(hers, NeighbourId, 0777);
    for (const bool link : {true, false}) {
        const QString planted = shared + "/veltrano";
        QFile::remove(planted);
        QDir(planted).removeRecursively();
        if (link) {
            Link(hers, planted, NeighbourId);
        } else {
            QVERIFY(QDir().mkpath(planted));
            Own(planted, NeighbourId, 0777);
        }
        const CopiedInRun copied = ConvertIntoRootsShare(top, source, {"XDG_CACHE_HOME=" + shared});
        if (copied.privateFiles.isEmpty() && copied.run.exitCode == -1)
            QSKIP("no FUSE here (needs root, /dev/fuse and bindfs)");
        const QString context = QString(link ? "her link: " : "her folder: ") + copied.run.err +
                                "\nprivate files: " + copied.privateFiles.join(", ");
        QVERIFY2(copied.run.exitCode == 0, qPrintable(context));
        QVERIFY2(!copied.privateFiles.isEmpty(), qPrintable(context));
        for (const QString& file : copied.privateFiles)
            QVERIFY2(file.startsWith("/var/tmp/"), qPrintable(context));
    }

    // A cache folder of the user's own on a full disk: the message names that disk.
    const QString small = top.path("small-cache");
    QVERIFY(QDir().mkpath(small));
    if (QProcess::execute(
            "mount", {"-t", "tmpfs", "-o", "size=16k,uid=65534,mode=0700", "tmpfs", small}) != 0)
        QSKIP("no tmpfs mount here");
    const auto unmount = qScopeGuard([&] { QProcess::execute("umount", {small}); });
    const CopiedInRun full = ConvertIntoRootsShare(top, source, {"XDG_CACHE_HOME=" + small});
    QVERIFY2(full.run.exitCode == 1 &&
                 full.run.err.contains("the disk is full at " + small +
                                       "/veltrano, where the encoder's private file was"),
             qPrintable(full.run.err));
}

void TestNeighbours::stagingOnDisksOthersControl() {
    OpenFolder top;
    const QString source = MakeClips(top.path("in"), 1).first();
    const QString out = top.path("out");
    QVERIFY(QDir().mkpath(out));
    QVERIFY(::chmod(Native(out), 0777) == 0);
    struct Unmount {
        QString path;
        ~Unmount() {
            if (!path.isEmpty()) ::umount2(Native(path), MNT_DETACH);
        }
    };

    // TEMP on a disk that runs no programs: the copy goes to memory and the files convert.
    {
        const QString temp = top.path("noexec");
        QVERIFY(QDir().mkpath(temp));
        if (::mount("veltrano-test", Native(temp), "tmpfs", MS_NOEXEC, "mode=0700,uid=65534") != 0)
            QSKIP("mounting a tmpfs needs root");
        Unmount unmount{temp};
        const CliResult run = RunAsNobody({"-o", out, source}, {"env", "TEMP=" + temp});
        QVERIFY2(run.exitCode == 0, qPrintable(run.err));
        QCOMPARE(EntriesBelow(temp), QStringList());
    }
    // A file of the user's named like the encoder in TEMP is never met.
    {
        const QString temp = top.path("temp");
        QVERIFY(QDir().mkpath(temp));
        TestFolder::writeFile(temp + "/mencoder", "the user's own notes");
        Own(temp, 65534, 0700);
        Own(temp + "/mencoder", 65534, 0600);
        const CliResult run = RunAsNobody({"-o", out, source}, {"env", "TEMP=" + temp});
        QVERIFY2(run.exitCode == 0, qPrintable(run.err));
        QCOMPARE(EntriesBelow(temp), QStringList{"mencoder"});
        QFile notes(temp + "/mencoder");
        QVERIFY(notes.open(QIODevice::ReadOnly));
        QCOMPARE(notes.readAll(), QByteArray("the user's own notes"));
    }
    // Her FUSE disk shows everything as the user's (here root's): neither TEMP nor an
    // encoder there is believed.
    {
        const QString backing = top.path("her-backing"), mounted = top.path("her-disk");
        QVERIFY(QDir().mkpath(backing) && QDir().mkpath(mounted));
        FuseMount disk(backing, mounted, {"--force-user=root", "--force-group=root"}, true);
        if (disk.path.isEmpty()) QSKIP("no FUSE here (needs root, /dev/fuse and bindfs)");
        QVERIFY(QDir().mkpath(mounted + "/tmp"));
        QVERIFY(::chmod(Native(mounted + "/tmp"), 0700) == 0);
        QVERIFY(QFile::copy(VELTRANO_PROGRAM_FOLDER "/mencoder", mounted + "/mencoder"));
        QVERIFY(::chmod(Native(mounted + "/mencoder"), 0755) == 0);
        struct stat shown;
        QVERIFY(::stat(Native(mounted + "/mencoder"), &shown) == 0 && shown.st_uid == 0);

        FakeEnvironment environment;
        environment.variables["TEMP"] = mounted + "/tmp";
        const StagedEncoder staged =
            StagedEncoder::Stage(QStringLiteral(VELTRANO_PROGRAM_FOLDER "/mencoder"), environment);
        QCOMPARE(staged.path(), QString("mencoder"));  // in memory, not on her disk

        const CliResult run = RunCli({"--encoder", mounted + "/mencoder", "-o", out, source});
        QCOMPARE(run.exitCode, 2);
        QVERIFY2(run.err.contains("is not safe to run"), qPrintable(run.err));
    }
    // A file-size limit fails the writes that pass it: the staging, or the result.
    {
        const QString temp = top.path("limited");
        QVERIFY(QDir().mkpath(temp));
        Own(temp, 65534, 0700);
        const CliResult staging =
            RunAsNobody({"-o", out, source}, {"env", "TEMP=" + temp, "prlimit", "--fsize=100000"});
        QVERIFY2(staging.exitCode == 1 && staging.err.contains("cannot use the encoder") &&
                     staging.err.contains("File too large"),
                 qPrintable(staging.err));
        QCOMPARE(EntriesBelow(temp), QStringList());

        const QString large = top.path("in/large.wmv");
        // Its result takes some megabytes, more than the encoder.
        QCOMPARE(QProcess::execute(FFMPEG_EXECUTABLE, {"-v", "error", "-f", "lavfi", "-i",
                                                       "testsrc2=duration=40:size=640x480:rate=25",
                                                       "-c:v", "wmv2", "-b:v", "2M", large}),
                 0);
        const qint64 encoderSize = QFileInfo(VELTRANO_PROGRAM_FOLDER "/mencoder").size();
        const CliResult result = RunAsNobody(
            {"-o", out, large},
            {"env", "TEMP=" + temp, "prlimit", QString("--fsize=%1").arg(encoderSize + 65536)});
        QVERIFY2(result.exitCode == 1 && result.err.contains("File size limit exceeded"),
                 qPrintable(result.err));
        QVERIFY(!QFile::exists(out + "/large.avi"));
        QCOMPARE(EntriesBelow(temp), QStringList());
    }
}

void TestNeighbours::startErrorsSayWhy() {
    OpenFolder top;
    const QString source = MakeClips(top.path("in"), 1).first();
    const QString out = top.path("out");
    QVERIFY(QDir().mkpath(out));
    QVERIFY(::chmod(Native(out), 0777) == 0);
    const QString programs = CopyOfProgramFolder(top.path("program"));
    const QString runner = programs + "/veltrano-run";
    struct Row {
        const char* what;
        mode_t runnerMode;  // 0: no runner at all
        QStringList wrapper;
        const char* reason;
    };
    for (const Row& row :
         {Row{"no runner", 0, {}, "the encoder could not be started (No such file or directory)"},
          Row{"a runner the user may not run",
              0644,
              {},
              "the encoder could not be started (Permission denied)"},
          // LeakSanitizer, where the suites run under it, needs a process of its own at the
          // end: not here. The reader of the source is the first process a file needs.
          Row{"no more processes",
              0755,
              {"env", "ASAN_OPTIONS=detect_leaks=0", "prlimit", "--nproc=1"},
              "the reader could not be started (Resource temporarily unavailable)"}}) {
        QFile::remove(runner);
        if (row.runnerMode) {
            QVERIFY(QFile::copy(VELTRANO_PROGRAM_FOLDER "/veltrano-run", runner));
            QVERIFY(::chmod(Native(runner), row.runnerMode) == 0);
        }
        QProcess run;
        run.start(AsNobody.first(),
                  AsNobody.mid(1) + row.wrapper +
                      QStringList{programs + "/veltrano-convert", "-o", out, source});
        QVERIFY(run.waitForFinished(120'000));
        const QString err = QString::fromLocal8Bit(run.readAllStandardError());
        QVERIFY2(run.exitCode() == 1, qPrintable(err));
        QVERIFY2(err.contains(row.reason), qPrintable(QString(row.what) + ": " + err));
    }
}

void TestNeighbours::aProcessLimitSlowsABatchButFailsNoFile() {
    // Room for about two encoders with their runners, eight asked for: a start the system
    // refuses waits for another file to end and is tried again.
    OpenFolder top;
    const QStringList sources = MakeClips(top.path("in"), 20);
    const QString out = top.path("out");
    QVERIFY(QDir().mkpath(out));
    QVERIFY(::chmod(Native(out), 0777) == 0);
    // The limit counts every process of the user: one no other suite runs as.
    const CliResult run = RunCli(QStringList{"-j", "8", "-o", out} + sources, {}, {},
                                 {"setpriv", "--reuid=4243", "--regid=4243", "--clear-groups",
                                  "env", "ASAN_OPTIONS=detect_leaks=0", "prlimit", "--nproc=6"});
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    QCOMPARE(EntriesBelow(out).size(), sources.size());
    for (const QString& name : EntriesBelow(out))
        QVERIFY2(IsCompleteAviFile(out + "/" + name), qPrintable(name));
}

void TestNeighbours::anotherUsersSourcesKeepTheirAccessTimeInTheResult() {
    // Sources of another user's, last watched in 2010: with several encoders their headers
    // are read to order the batch, which must not leave the results with today's access
    // time (a read of someone else's file cannot keep its access time as it was).
    OpenFolder top;
    const QStringList sources = MakeClips(top.path("in"), 3);
    const struct timespec watched[2] = {{1262304000, 0}, {1083827289, 0}};
    for (const QString& source : sources)
        QVERIFY(::utimensat(AT_FDCWD, Native(source), watched, 0) == 0);
    const QString out = top.path("out");
    QVERIFY(QDir().mkpath(out));
    QVERIFY(::chmod(Native(out), 0777) == 0);
    const CliResult run = RunAsNobody({"-j", "2", "-o", out, top.path("in")});
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    for (const QString& source : sources) {
        struct stat result {};
        const QString made = out + "/" + QFileInfo(source).completeBaseName() + ".avi";
        QVERIFY(::stat(Native(made), &result) == 0);
        QCOMPARE(result.st_atim.tv_sec, watched[0].tv_sec);
        QCOMPARE(result.st_mtim.tv_sec, watched[1].tv_sec);
    }
}

QTEST_GUILESS_MAIN(TestNeighbours)
#include "test_neighbours.moc"
