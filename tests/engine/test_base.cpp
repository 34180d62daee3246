// The engine's basics: settings, path routines, the error trap.
#include "Fixtures.h"
#include "engine/base/ErrorTrap.h"
#include "engine/base/PathRoutines.h"
#include "engine/base/SettingsStore.h"

#include <QFile>
#include <QSettings>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

// Pins down the settings file, the path helpers and the error trap by exact values. The settings
// tests work on a file inside their own TestFolder and look at its bytes as well as at what
// SettingsStore answers, because how an entry is written matters as much as its value. Each
// table-driven test takes its rows from the slot of the same name ending in _data, which Qt Test
// runs first. The trap tests pass a FakeDialogs to ErrorTrap and read the reports back from it.
class TestBase : public QObject {
    Q_OBJECT
private slots:
    void settingsDefaultsAndKeysWithoutCase();
    void settingsBooleanConversion_data();
    void settingsBooleanConversion();
    void settingsWriteFailureRaises();
    void settingsMalformedFileReadsDefaults();
    void settingsSaveReportsOnlyItsOwnFailure();
    void settingsSavingWhatIsStoredLeavesTheFileAlone();
    void cleanSeparators_data();
    void cleanSeparators();
    void parentFolderAndFileName_data();
    void parentFolderAndFileName();
    void trapGoesOnAfterFailingStatement();
    void trapReportText();
};

void TestBase::settingsDefaultsAndKeysWithoutCase() {
    TestFolder folder;
    const QString file = folder.path("Quillmere.ini");
    {
        // The inner scope destroys this store before another opens the same file, so the value
        // read back later cannot come from this object's memory.
        SettingsStore store(file);
        QCOMPARE(store.get(SettingKey::Extension, "wmv"), QString("wmv"));
        QVERIFY(!QFile::exists(file));  // reading creates nothing
        QCOMPARE(store.getBool(SettingKey::Option1, true), true);
        store.save("lastfolder", "/videos");
        store.save(SettingKey::LastFolder, "/films");  // same key, other case
    }
    SettingsStore reopened(file);
    QCOMPARE(reopened.get("LASTFOLDER", ""), QString("/films"));
    QFile raw(file);
    QVERIFY(raw.open(QIODevice::ReadOnly));
    const QByteArray text = raw.readAll();
    QVERIFY(text.contains("[Veltrano]"));
    // The count is case-sensitive, so a second entry spelled LastFolder would slip past it; the
    // next check covers that spelling.
    QCOMPARE(text.count("lastfolder"), 1);  // one key, written under the name found
    QVERIFY(!text.contains("LastFolder"));
}

// The words true and false count in any case, a number is true unless it is zero, and other text
// is an error. The empty text is an error too: a stored empty value is not a missing one, so the
// caller's default does not step in.
void TestBase::settingsBooleanConversion_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<int>("expected");  // 1 true, 0 false, -1 Type mismatch
    QTest::newRow("True") << "True" << 1;
    QTest::newRow("false any case") << "fALSE" << 0;
    QTest::newRow("TRUE") << "TRUE" << 1;
    QTest::newRow("zero") << "0" << 0;
    QTest::newRow("minus one") << "-1" << 1;
    QTest::newRow("decimal") << "2.5" << 1;
    QTest::newRow("word") << "yes" << -1;
    QTest::newRow("empty") << "" << -1;
}

void TestBase::settingsBooleanConversion() {
    QFETCH(QString, stored);
    QFETCH(int, expected);
    TestFolder folder;
    SettingsStore store(folder.path("s.ini"));
    store.save(SettingKey::Option1, stored);
    try {
        const bool value = store.getBool(SettingKey::Option1, false);
        // For a row of -1 this comparison fails, since a bool gives only 0 or 1; a conversion that
        // wrongly succeeds is therefore caught as well.
        QCOMPARE(int(value), expected);
    } catch (const RuntimeError& error) {
        // Reaching the handler is right for the -1 rows alone; a row expecting 0 or 1 fails here
        // if its text raises.
        QCOMPARE(expected, -1);
        QCOMPARE(error.number(), 13);
        QCOMPARE(error.description(), QString("Type mismatch"));
    }
}

void TestBase::settingsWriteFailureRaises() {
    if (::geteuid() == 0) {
        // root writes anywhere; a path under a file can never be created.
        TestFolder folder;
        // A regular file stands where the path needs a folder, which stops root too, as this is no
        // matter of permissions.
        const QString blocker = folder.makeFile("file");
        SettingsStore store(blocker + "/sub/Quillmere.ini");
        QVERIFY_THROWS_EXCEPTION(RuntimeError, store.save(SettingKey::Text1, "x"));
        return;
    }
    TestFolder folder;
    const QString locked = folder.makeFolder("locked");
    // Read and execute without write: the folder can be entered and listed, but no file can be
    // created in it.
    QFile::setPermissions(locked, QFile::ReadOwner | QFile::ExeOwner);
    SettingsStore store(locked + "/Quillmere.ini");
    QVERIFY_THROWS_EXCEPTION(RuntimeError, store.save(SettingKey::Text1, "x"));
}

void TestBase::settingsMalformedFileReadsDefaults() {
    TestFolder folder;
    // Bytes that are not UTF-8, an entry without a name and a section header that never closes.
    // Reading must neither raise nor pick up a stray value, so both reads below answer the
    // caller's default.
    const QString file = folder.makeFile("Quillmere.ini", "\xff\xfe[[[garbage\n=\n[Veltrano\n");
    SettingsStore store(file);
    QCOMPARE(store.get(SettingKey::Extension, "wmv"), QString("wmv"));
    QCOMPARE(store.getBool(SettingKey::Option2, false), false);
}

void TestBase::settingsSavingWhatIsStoredLeavesTheFileAlone() {
    TestFolder folder;
    // Written by hand: a rewrite would change its spacing and its case.
    const QByteArray written = "[Veltrano]\ntext1 = /out/\nOption1 = True\n";
    const QString file = folder.makeFile("Quillmere.ini", written);
    // Answers the file's bytes afresh on each call. A file that cannot be opened gives an empty
    // array, which differs from the text written and so fails the first comparison.
    const auto content = [&] {
        QFile read(file);
        return read.open(QIODevice::ReadOnly) ? read.readAll() : QByteArray();
    };
    SettingsStore store(file);
    store.save(SettingKey::Text1, "/out/");
    store.saveBool(SettingKey::Option1, true);
    QCOMPARE(content(), written);
    store.saveBool(SettingKey::Option1, false);  // a change is written, under the stored name
    QVERIFY(content() != written);
    QCOMPARE(store.get(SettingKey::Text1, {}), QString("/out/"));
    QCOMPARE(store.getBool(SettingKey::Option1, true), false);
    // The hand-written line has spaces around its equals sign, so finding the name directly
    // followed by one shows that the file was rewritten and that the lower-case name survived.
    QVERIFY(content().contains("text1="));
}

void TestBase::settingsSaveReportsOnlyItsOwnFailure() {
    TestFolder folder;
    // One malformed line: saves succeed and report nothing, and the file is mended.
    const QString file =
        folder.makeFile("Quillmere.ini", "[Veltrano]\nText1=/out/\n\"bad=x\n[broken\n");
    SettingsStore store(file);
    QCOMPARE(store.get(SettingKey::Text1, {}), QString("/out/"));
    store.save(SettingKey::Extension, "mpg");
    store.save(SettingKey::Extension, "wmv");
    // A new store reads the file here, so the second of the two saves must have reached the disk.
    QCOMPARE(SettingsStore(file).get(SettingKey::Extension, {}), QString("wmv"));
    // QSettings reports FormatError for a malformed INI file, so NoError means that no broken line
    // is left.
    QCOMPARE(QSettings(file, QSettings::IniFormat).status(), QSettings::NoError);

    // One failed write (the file's place is taken by a folder) does not poison the next.
    QVERIFY(QFile::remove(file));
    // The folder gets an entry of its own, so that it cannot be cleared away as an empty one
    // could.
    folder.makeFolder("Quillmere.ini/blocker");
    QVERIFY_THROWS_EXCEPTION(RuntimeError, store.save(SettingKey::Text1, "x"));
    QVERIFY(QDir(file).removeRecursively());
    // The same store object is used on purpose of the check: an error state kept from the failed
    // save would show up here.
    store.save(SettingKey::Text1, "y");
    QCOMPARE(store.get(SettingKey::Text1, {}), QString("y"));
}

// A leading run shrinks to one separator. Further on, each pair becomes one in a single pass that
// does not look at its own result again: three separators are a pair and a single, which leaves
// two, and four are two pairs, which also leave two.
void TestBase::cleanSeparators_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");
    QTest::newRow("pair") << "/a//b"
                          << "/a/b";
    QTest::newRow("run of three keeps two") << "C/a///b"
                                            << "C/a//b";
    QTest::newRow("run of four gives two") << "a////b"
                                           << "a//b";
    QTest::newRow("leading run becomes one") << "///srv//x"
                                             << "/srv/x";
    QTest::newRow("single leading") << "/dir//x"
                                    << "/dir/x";
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("only separators") << "////"
                                     << "/";
    QTest::newRow("relative untouched") << "a/b"
                                        << "a/b";
    QTest::newRow("backslash is a character") << "a\\\\b"
                                              << "a\\\\b";
}

void TestBase::cleanSeparators() {
    QFETCH(QString, path);
    QFETCH(QString, expected);
    QCOMPARE(CleanSeparators(path), expected);
}

// The parent keeps its closing separator, so in every row parent and name joined give the path
// back.
void TestBase::parentFolderAndFileName_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QString>("name");
    QTest::newRow("file") << "/V/clip.wmv"
                          << "/V/"
                          << "clip.wmv";
    QTest::newRow("no separator") << "clip.wmv"
                                  << ""
                                  << "clip.wmv";
    QTest::newRow("ends in separator") << "/V/"
                                       << "/V/"
                                       << "";
    QTest::newRow("root file") << "/clip.wmv"
                               << "/"
                               << "clip.wmv";
}

void TestBase::parentFolderAndFileName() {
    QFETCH(QString, path);
    QFETCH(QString, parent);
    QFETCH(QString, name);
    QCOMPARE(GetParentFolder(path), parent);
    QCOMPARE(GetFileNamePart(path), name);
}

void TestBase::trapGoesOnAfterFailingStatement() {
    FakeDialogs dialogs;
    ErrorTrap trap(dialogs, "Form1.PushButton3_Click");
    // Collects the statements that got through, in order; one that throws before its append leaves
    // no entry.
    QStringList ran;
    trap.run(100, [&] { ran << "100"; });
    trap.run(102, [&] { throw RuntimeError(53); });
    trap.run(104, [&] { ran << "104"; });
    // Inside a loop a failure costs the rest of that statement only.
    for (int round = 1; round <= 3; ++round) {
        // Round 2 throws before it appends, so "round 2" is missing below while "after 2" is
        // there.
        trap.run(120, [&] {
            if (round == 2) throw RuntimeError(70);
            ran << QString("round %1").arg(round);
        });
        trap.run(122, [&] { ran << QString("after %1").arg(round); });
    }
    // A failing test counts as true: the guarded statement runs.
    if (trap.test(130, []() -> bool { throw RuntimeError(13); })) ran << "guarded";
    // A test that answers false without throwing stays false and is not reported.
    if (trap.test(132, [] { return false; })) ran << "not guarded";

    QCOMPARE(ran, QStringList({"100", "104", "round 1", "after 1", "after 2", "round 3", "after 3",
                               "guarded"}));
    // One report for each throw, at 102, 120 and 130; the loop's statement failed in one of its
    // three rounds only.
    QCOMPARE(dialogs.errorReports().size(), 3);
    QVERIFY(dialogs.errorReports().at(0).contains("at line 102"));
    QVERIFY(dialogs.errorReports().at(1).contains("at line 120"));
    QVERIFY(dialogs.errorReports().at(2).contains("at line 130"));
}

void TestBase::trapReportText() {
    FakeDialogs dialogs;
    ErrorTrap trap(dialogs, "AddFolder.GetSubDirectories2016");
    // The error is given by number alone, so the words "Path not found" in the report must be
    // looked up from 76.
    trap.run(116, [] { throw RuntimeError(76); });
    QCOMPARE(dialogs.messages.size(), 1);
    const MessageRequest& report = dialogs.messages.first();
    QCOMPARE(report.title, QString("Application Error"));
    QCOMPARE(report.icon, MessageIcon::Exclamation);
    QCOMPARE(report.buttons, MessageButtons::Ok);
    // The text mixes a carriage return and line feed with bare carriage returns, and the
    // comparison is exact, so evening out the line ends would fail it.
    QCOMPARE(report.text,
             QString("Path not found\r\nin Morvane2021/08/31.AddFolder.GetSubDirectories2016 "
                     "at line 116\r\rPlease email screenshot of this message to "
                     "support@quillmere.example"));
}

QTEST_MAIN(TestBase)
#include "test_base.moc"
