// Results named by a template (--name, and the window's OutputName): each field from its
// source, a bad template refused before anything starts, a name too long for a disk
// shortened at a character.
#include "CliFixtures.h"
#include "Fixtures.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

namespace {
// A real clip at `path`, dated 4 July 2019.
void MakeDatedClip(const QString& path) {
    MakeWmv(path, 1);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.setFileTime(QDateTime::fromString("2019-07-04T10:00:00", Qt::ISODate),
                             QFileDevice::FileModificationTime));
}
}  // namespace

class TestNames : public QObject {
    Q_OBJECT
private slots:
    void aTemplateNamesTheResult_data();
    void aTemplateNamesTheResult();
    void aBadTemplateIsRefusedBeforeAnythingStarts_data();
    void aBadTemplateIsRefusedBeforeAnythingStarts();
    void aNameTooLongForTheDiskIsShortenedAtACharacter();
};

void TestNames::aTemplateNamesTheResult_data() {
    QTest::addColumn<QString>("source");  // in in/2019/
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("result");
    QTest::newRow("the default: the last extension replaced")
        << "clip.x.wmv" << QStringList{} << "clip.x.avi";
    QTest::newRow("{name}, as the default")
        << "clip.x.wmv" << QStringList{"--name", "{name}"} << "clip.x.avi";
    QTest::newRow("{date} {name}")
        << "clip.wmv" << QStringList{"--name", "{date} {name}"} << "2019-07-04 clip.avi";
    QTest::newRow("{folder}") << "clip.wmv" << QStringList{"--name", "{folder}-{name}"}
                              << "2019-clip.avi";
    QTest::newRow("{profile} and {quality}")
        << "clip.wmv" << QStringList{"--profile", "players", "--quality",
                                     "high",      "--name",  "{name} ({profile}, {quality})"}
        << "clip (players, high).avi";
    QTest::newRow("text only, quotes and a field twice")
        << "it's.wmv" << QStringList{"--name", "\"{name}\" & {name}"} << "\"it's\" & it's.avi";
}

void TestNames::aTemplateNamesTheResult() {
    QFETCH(QString, source);
    QFETCH(QStringList, options);
    QFETCH(QString, result);
    TestFolder folder;
    const QString path = folder.path("in/2019/" + source);
    MakeDatedClip(path);
    const QString out = folder.makeFolder("out");
    const CliResult run = RunCli(QStringList{"-q", "-o", out} + options + QStringList{path});
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    QCOMPARE(EntriesBelow(out), QStringList{result});
    QVERIFY(IsCompleteAviFile(out + "/" + result));
}

void TestNames::aBadTemplateIsRefusedBeforeAnythingStarts_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("why");
    QTest::newRow("empty") << ""
                           << "it is empty";
    QTest::newRow("a folder") << "{date}/{name}"
                              << "it holds \"/\"";
    QTest::newRow("a line break") << "{name}\nx"
                                  << "it holds a control character";
    QTest::newRow("a direction mark") << QString("{name}\u202E") << "it holds a control character";
    QTest::newRow("a field we do not know") << "{name} {size}"
                                            << "it names {size}";
    QTest::newRow("an open brace") << "{name"
                                   << "a \"{\" is not closed";
}

void TestNames::aBadTemplateIsRefusedBeforeAnythingStarts() {
    QFETCH(QString, name);
    QFETCH(QString, why);
    TestFolder folder;
    const QString path = folder.path("in/clip.wmv");
    MakeWmv(path, 1);
    const QString out = folder.makeFolder("out");
    const CliResult run = RunCli({"-o", out, "--name", name, path});
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.err.startsWith("veltrano-convert: bad --name '") && run.err.contains(why),
             qPrintable(run.err));
    QCOMPARE(EntriesBelow(out), QStringList());
}

void TestNames::aNameTooLongForTheDiskIsShortenedAtACharacter() {
    TestFolder folder;
    // 120 two-byte letters: a name of 244 bytes, twice over 255.
    const QString stem = QString(120, QChar(0xE9));
    const QString path = folder.path("in/" + stem + ".wmv");
    MakeWmv(path, 1);
    const QString out = folder.makeFolder("out");
    const CliResult run = RunCli({"-q", "-o", out, "--name", "{name} {name}", path});
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    const QStringList made = EntriesBelow(out);
    QCOMPARE(made.size(), 1);
    const QString name = made.first();
    QVERIFY(name.endsWith(".avi"));
    QVERIFY(QFile::encodeName(name).size() <= 255);
    QVERIFY(QFile::encodeName(name).size() >= 254);  // as long as whole letters allow
    QVERIFY((stem + " " + stem).startsWith(name.chopped(4)));
    QVERIFY(IsCompleteAviFile(out + "/" + name));
}

QTEST_MAIN(TestNames)
#include "test_names.moc"
