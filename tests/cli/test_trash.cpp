// Sources to the trash once their results are checked (--trash-sources): only then, only to
// a trash the file manager restores from, and never after anything but a faithful result.
#include "CliFixtures.h"
#include "Fixtures.h"
#include "engine/base/ProgramNames.h"
#include "engine/convert/ConversionBatch.h"
#include "engine/convert/SourceTrash.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QTest>
#include <QUrl>

#include <signal.h>
#include <unistd.h>

namespace {
// veltrano-convert with its home trash in `data` (XDG_DATA_HOME).
CliResult RunWithTrashIn(const QString& data, const QStringList& arguments) {
    return RunCli(QStringList{"-q", "--no-inhibit", "--trash-sources"} + arguments, {}, {},
                  {"env", "XDG_DATA_HOME=" + data});
}

// The 3-s clip `name` in `folder` at `rate` frames a second.
QString MakeClip(const QString& folder, const QString& name, int rate) {
    QDir().mkpath(folder);
    const QString path = folder + "/" + name;
    const int made = QProcess::execute(
        FFMPEG_EXECUTABLE,
        {"-v", "error", "-y", "-f", "lavfi", "-i",
         QString("testsrc=duration=3:size=320x240:rate=%1").arg(rate), "-c:v", "wmv2", path});
    return made == 0 ? path : QString();
}
}  // namespace

class TestTrash : public QObject {
    Q_OBJECT
private slots:
    void onlyCheckedSourcesGoToTheTrash();
    void aSourceListedTwiceGoesAfterItsLastUse();
    void aSourceOnAnotherDiskGoesToThatDisksTrash();
    void aNeighboursTrashIsNeverUsed_data();
    void aNeighboursTrashIsNeverUsed();
    void aResultOfAnotherUsersKeepsItsSource();
    void aStopWhileFramesAreCountedEndsTheBatchAtOnce();
    void aNameTooLongForTheTrashStays();
    void theRecordOfAnyNameRestoresIt();
};

void TestTrash::onlyCheckedSourcesGoToTheTrash() {
    TestFolder folder;
    const QString in = folder.path("in"), out = folder.makeFolder("out");
    const QString data = folder.path("data");  // not there yet: made as a trash needs it
    const QString converted = MakeClip(in, "converted.wmv", 25);
    const QString kept = MakeClip(in, "kept.wmv", 25);
    const QString others = MakeClip(in, "others.wmv", 25);
    QVERIFY(!converted.isEmpty() && !kept.isEmpty() && !others.isEmpty());
    const QString notVideo = folder.makeFile("in/notvideo.wmv", "no video here");
    TestFolder::writeFile(out + "/kept.avi", MinimalAvi());  // kept by --skip-existing
    QVERIFY(::chown(QFile::encodeName(others).constData(), 4242, 4242) == 0 || ::geteuid() != 0);
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);

    const CliResult run = RunWithTrashIn(data, {"--skip-existing", "-o", out, in});
    QCOMPARE(run.exitCode, 1);  // notvideo.wmv failed
    // The converted one is in the trash with what restores it; its result is in place.
    QVERIFY2(QFile::exists(data + "/Trash/files/converted.wmv"), qPrintable(run.err));
    QVERIFY(!QFile::exists(converted));
    QVERIFY(IsCompleteAviFile(out + "/converted.avi"));
    QSettings info(data + "/Trash/info/converted.wmv.trashinfo", QSettings::IniFormat);
    QCOMPARE(info.value("Trash Info/Path").toString(), converted);
    const QDateTime deleted =
        QDateTime::fromString(info.value("Trash Info/DeletionDate").toString(), Qt::ISODate);
    QVERIFY(deleted >= before && deleted <= QDateTime::currentDateTime());
    // A failure and a kept result leave their sources, without a word about the trash.
    QVERIFY(QFile::exists(notVideo) && QFile::exists(kept));
    // Another user's source stays, and a warning says why.
    if (::geteuid() == 0) {
        QVERIFY(QFile::exists(others));
        QVERIFY2(run.err.contains("warning: " + others +
                                  ": left in place: it belongs to another "
                                  "user"),
                 qPrintable(run.err));
    }
    QCOMPARE(QDir(data + "/Trash/files").entryList(QDir::Files | QDir::NoDotAndDotDot),
             QStringList{"converted.wmv"});

    // A result that holds fewer frames than its source (home players take at most 30 a
    // second) leaves it in place.
    const QString sixty = MakeClip(folder.path("fast"), "sixty.wmv", 60);
    const CliResult players =
        RunWithTrashIn(data, {"--profile", "players", "-o", folder.makeFolder("out-fast"), sixty});
    QCOMPARE(players.exitCode, 0);
    QVERIFY(QFile::exists(sixty));
    QVERIFY2(players.err.contains(sixty + ": left in place: its result holds 90 of its 180 frames"),
             qPrintable(players.err));
}

void TestTrash::aSourceListedTwiceGoesAfterItsLastUse() {
    TestFolder folder;
    const QString clip = MakeClip(folder.path("in"), "twice.wmv", 25);
    QVERIFY(!clip.isEmpty());
    const QString list = folder.makeFile("list", (clip + "\n" + clip + "\n").toUtf8());
    const CliResult run = RunWithTrashIn(
        folder.path("data"), {"-j2", "--files-from", list, "-o", folder.makeFolder("out")});
    QVERIFY2(QFile::exists(folder.path("data/Trash/files/twice.wmv")), qPrintable(run.err));
    QVERIFY(!run.err.contains("left in place"));
    QVERIFY(IsCompleteAviFile(folder.path("out/twice.avi")));
}

void TestTrash::aSourceOnAnotherDiskGoesToThatDisksTrash() {
    if (::geteuid() != 0) QSKIP("mounting a disk of its own needs root");
    TestFolder folder;
    const QString clip = MakeClip(folder.path("in"), "away.wmv", 25);
    const QString disk = folder.makeFolder("disk");
    QVERIFY(!clip.isEmpty());
    // A tmpfs in a mount namespace of the test's own, gone with it: what is on it is listed
    // before it goes.
    QProcess shell;
    shell.start("unshare",
                {"--mount", "--propagation", "private", "sh", "-c",
                 "mount -t tmpfs veltrano-test \"$1\" && cp \"$2\" \"$1/\" && "
                 "env XDG_DATA_HOME=\"$3\" \"$4\" -q --no-inhibit --trash-sources -o \"$5\" "
                 "\"$1/away.wmv\" && cd \"$1\" && find . | sort",
                 "sh", disk, clip, folder.path("data"), Cli, folder.makeFolder("out")});
    QVERIFY(shell.waitForFinished(120'000));
    if (shell.exitCode() != 0 && shell.readAllStandardError().contains("unshare"))
        QSKIP("no mount namespace here");
    const QStringList found = QString::fromUtf8(shell.readAllStandardOutput()).split(u'\n');
    QVERIFY2(found.contains("./.Trash-0/files/away.wmv") &&
                 found.contains("./.Trash-0/info/away.wmv.trashinfo") &&
                 !found.contains("./away.wmv"),
             qPrintable(found.join(u' ')));
    QVERIFY(IsCompleteAviFile(folder.path("out/away.avi")));
}

void TestTrash::aNeighboursTrashIsNeverUsed_data() {
    QTest::addColumn<QString>("layout");  // what she made at the disk's top, as root runs it
    QTest::addColumn<bool>("trashed");    // whether the source goes to a trash of the user's
    const QString hers = "chown -h 4242:4242 ";
    QTest::newRow("her .Trash-UID")
        << "mkdir -m 777 .Trash-65534 && " + hers + ".Trash-65534" << false;
    QTest::newRow("a link named .Trash-UID to her folder")
        << "mkdir -m 777 hers && ln -s hers .Trash-65534 && " + hers + "hers .Trash-65534" << false;
    QTest::newRow(".Trash without the sticky bit")
        << "mkdir -m 777 .Trash && mkdir -m 777 .Trash/65534 && " + hers + ".Trash .Trash/65534"
        << true;
    QTest::newRow("a sticky .Trash holding her UID folder")
        << "mkdir -m 1777 .Trash && mkdir -m 777 .Trash/65534 && " + hers + ".Trash .Trash/65534"
        << true;
    QTest::newRow(".Trash a link")
        << "mkdir -m 1777 hers && ln -s hers .Trash && " + hers + "hers .Trash" << true;
}

void TestTrash::aNeighboursTrashIsNeverUsed() {
    QFETCH(QString, layout);
    QFETCH(bool, trashed);
    if (!CanActAsNobody()) QSKIP("acting as another user needs root and setpriv");
    // A shared disk (a tmpfs open to all, in a mount namespace of the test's own) where a
    // neighbour prepared the top; the user converts a private source of theirs there.
    TestFolder folder;
    const QString clip = MakeClip(folder.path("in"), "private.wmv", 25);
    const QString disk = folder.makeFolder("disk"), data = folder.makeFolder("data");
    ::chmod(QFile::encodeName(folder.path()).constData(), 0755);  // the user reaches the data
    ::chown(QFile::encodeName(data).constData(), 65534, 65534);
    QProcess shell;
    shell.start("unshare",
                QStringList{"--mount", "--propagation", "private", "sh", "-c",
                            "disk=$1 clip=$2 data=$3; shift 3; "
                            "mount -t tmpfs -o mode=1777 shared \"$disk\" && cd \"$disk\" && " +
                                layout +
                                " && mkdir out && install -m 600 -o 65534 -g 65534 \"$clip\" . && "
                                "chown 65534:65534 out && env XDG_DATA_HOME=\"$data\" "
                                "\"$@\" -q --no-inhibit --trash-sources -o out private.wmv; "
                                "find . -printf '%p %u %m\\n' | sort",
                            "sh", disk, clip, data} +
                    AsNobody + QStringList{Cli});
    QVERIFY(shell.waitForFinished(120'000));
    const QString err = QString::fromUtf8(shell.readAllStandardError());
    if (err.contains("unshare:")) QSKIP("no mount namespace here");
    const QStringList found = QString::fromUtf8(shell.readAllStandardOutput()).split(u'\n');
    const QString listing = found.join(u'\n') + "\n" + err;
    QVERIFY2(found.contains("./out/private.avi nobody 600"), qPrintable(listing));
    // Wherever it went, it is in no folder she may reach: the user's own, made for them.
    QCOMPARE(found.contains("./private.wmv nobody 600"), !trashed);
    QVERIFY2(found.contains("./.Trash-65534/files/private.wmv nobody 600") == trashed,
             qPrintable(listing));
    if (trashed) {
        QVERIFY2(found.contains("./.Trash-65534 nobody 700"), qPrintable(listing));
        QVERIFY(found.contains("./.Trash-65534/files nobody 700"));
        QVERIFY(found.contains("./.Trash-65534/info/private.wmv.trashinfo nobody 600"));
    } else {
        QVERIFY2(err.contains("left in place: this disk's trash is not safely the user's"),
                 qPrintable(listing));
    }
    for (const QString& line : found)
        QVERIFY2(!line.contains("private.wmv") || line.startsWith("./private.wmv") ||
                     line.startsWith("./.Trash-65534/"),
                 qPrintable(listing));
}

void TestTrash::aStopWhileFramesAreCountedEndsTheBatchAtOnce() {
    TestFolder folder;
    const QString clip = MakeClip(folder.path("in"), "counted.wmv", 25);
    const QString programs = CopyOfProgramFolder(folder.path("program"));
    QFile::remove(programs + "/" + ProgramNames::Prober);
    QVERIFY(QFile::copy(STAND_IN_PROBE_EXECUTABLE, programs + "/" + ProgramNames::Prober));
    QProcess cli;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("STAND_IN_COUNTS_HANG", "1");
    environment.insert("XDG_DATA_HOME", folder.path("data"));
    cli.setProcessEnvironment(environment);
    cli.start(programs + "/veltrano-convert",
              {"--no-inhibit", "--trash-sources", "-o", folder.makeFolder("out"), clip});
    // Converted: its frames are being counted now, and the count stalls.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(folder.path("out/counted.avi")), 60'000);
    QTest::qWait(300);
    QCOMPARE(cli.state(), QProcess::Running);
    QElapsedTimer stopping;
    stopping.start();
    ::kill(pid_t(cli.processId()), SIGINT);
    QVERIFY(cli.waitForFinished(10'000));
    QVERIFY2(stopping.elapsed() < 1000, qPrintable(QString::number(stopping.elapsed())));
    QCOMPARE(cli.exitCode(), 130);
    QVERIFY(QFile::exists(clip));
}

void TestTrash::aResultOfAnotherUsersKeepsItsSource() {
    if (::geteuid() != 0) QSKIP("giving a file to another user needs root");
    // A result swapped in after it was placed, as faithful as can be: a conversion of the
    // very source, but another user's file.
    TestFolder folder;
    const QString clip = MakeClip(folder.path("in"), "swapped.wmv", 25);
    const CliResult run = RunCli({"-q", "--no-inhibit", "-o", folder.makeFolder("out"), clip});
    QCOMPARE(run.exitCode, 0);
    const QString result = folder.path("out/swapped.avi");
    QVERIFY(::chown(QFile::encodeName(result).constData(), 4242, 4242) == 0);
    ConversionBatch batch;
    batch.setProber(VELTRANO_PROGRAM_FOLDER "/veltrano-probe");
    SourceTrash trash(batch, {clip});
    QCOMPARE(trash.done(clip, SourceTrash::Use::Converted, result),
             QString("left in place: its result belongs to another user"));
    QVERIFY(QFile::exists(clip));
}

void TestTrash::aNameTooLongForTheTrashStays() {
    // 251 bytes and ".wmv": its record, "NAME.trashinfo", could have no name.
    TestFolder folder;
    const QString clip = MakeClip(folder.path("in"), QString(251, u'n') + ".wmv", 25);
    QVERIFY(!clip.isEmpty());
    QElapsedTimer took;
    took.start();
    const CliResult run =
        RunWithTrashIn(folder.path("data"), {"-o", folder.makeFolder("out"), clip});
    QCOMPARE(run.exitCode, 0);
    QVERIFY(took.elapsed() < 60'000);
    QVERIFY(QFile::exists(clip));
    QVERIFY2(run.err.contains("left in place: its name is too long for the trash to keep"),
             qPrintable(run.err));
}

void TestTrash::theRecordOfAnyNameRestoresIt() {
    // A line break, a backslash, markup, a right-to-left mark, a zero-width space, quotes,
    // a percent sign: the record's Path is escaped as in URLs, one line.
    TestFolder folder;
    const QString name = "a\nb \\ <i>x<i>\u202e\u200b \"q\" 100%.wmv";
    const QString clip = MakeClip(folder.path("in"), name, 25);
    QVERIFY(!clip.isEmpty());
    const QString data = folder.path("data");
    const CliResult run = RunWithTrashIn(data, {"-o", folder.makeFolder("out"), clip});
    QCOMPARE(run.exitCode, 0);
    QFile record(data + "/Trash/info/" + name + ".trashinfo");
    QVERIFY2(record.open(QIODevice::ReadOnly), qPrintable(run.err));
    const QList<QByteArray> lines = record.readAll().trimmed().split('\n');
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines[0], QByteArray("[Trash Info]"));
    QVERIFY(lines[1].startsWith("Path=/"));
    QCOMPARE(QUrl::fromPercentEncoding(lines[1].mid(5)), clip);
    QVERIFY(lines[2].startsWith("DeletionDate="));
}

QTEST_MAIN(TestTrash)
#include "test_trash.moc"
