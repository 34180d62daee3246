// Results that keep their sources' folders (--keep-folders -o): the tree below each folder
// given is made again below the output folder, a file given by name is its own root, and a
// source whose folder a link leads out of its root gets no place.
#include "CliFixtures.h"
#include "Fixtures.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <unistd.h>

class TestKeptFolders : public QObject {
    Q_OBJECT
private slots:
    void theSourceTreeIsMadeAgainBelowTheOutputFolder();
};

void TestKeptFolders::theSourceTreeIsMadeAgainBelowTheOutputFolder() {
    TestFolder folder;
    const QStringList tree{"2019", "2020", "2020/x", "with space", "line\nbreak"};
    const QString clip = MakeClips(folder.path("clips"), 1).first();
    for (const QString& sub : tree) {
        QVERIFY(QDir().mkpath(folder.path("in/" + sub)));
        QVERIFY(QFile::copy(clip, folder.path("in/" + sub + "/clip.wmv")));
    }
    // A link inside in/ to a folder outside it, and a file given by name.
    QVERIFY(QDir().mkpath(folder.path("elsewhere")));
    QVERIFY(QFile::copy(clip, folder.path("elsewhere/clip.wmv")));
    QVERIFY(::symlink("../elsewhere", QFile::encodeName(folder.path("in/outside")).constData()) ==
            0);
    QVERIFY(QFile::copy(clip, folder.path("alone.wmv")));
    const QString out = folder.makeFolder("out");

    const CliResult run =
        RunCli({"--keep-folders", "-o", out, folder.path("in"), folder.path("alone.wmv")});
    QCOMPARE(run.exitCode, 1);  // the one without a place
    QVERIFY2(run.err.contains("in/outside/clip.wmv: its folder lies outside"), qPrintable(run.err));
    QCOMPARE(EntriesBelow(out),
             QStringList({"2019", "2019/clip.avi", "2020", "2020/clip.avi", "2020/x",
                          "2020/x/clip.avi", "alone.avi", "line\nbreak", "line\nbreak/clip.avi",
                          "with space", "with space/clip.avi"}));
    const int frames = FrameCount(clip);
    QVERIFY(frames > 0);
    for (const QString& sub : tree) QCOMPARE(FrameCount(out + "/" + sub + "/clip.avi"), frames);
    QVERIFY(!QFileInfo::exists(folder.path("elsewhere/clip.avi")));
    // The folders made take the user's usual mode.
    QCOMPARE(QFileInfo(out + "/2020/x").permissions() & 0x7777,
             QFileInfo(folder.makeFolder("usual")).permissions() & 0x7777);
}

QTEST_MAIN(TestKeptFolders)
#include "test_kept_folders.moc"
