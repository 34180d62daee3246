// Settings store, path routines, the error trap and the file system mapping.
#include "Fixtures.h"
#include "engine/base/ErrorTrap.h"
#include "engine/base/PathRoutines.h"
#include "engine/base/SettingsStore.h"
#include "engine/system/FileSystem.h"
#include "window/app/StartArguments.h"

#include <QFile>
#include <QLineEdit>
#include <QRadioButton>
#include <QSettings>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

class TestApp : public QObject {
    Q_OBJECT
private slots:
    void startArguments_data();
    void startArguments();
    void settingsDefaultsAndKeysWithoutCase();
    void settingsBooleanConversion_data();
    void settingsBooleanConversion();
    void settingsWriteFailureRaises();
    void settingsMalformedFileReadsDefaults();
    void settingsSaveReportsOnlyItsOwnFailure();
    void startWithMalformedSettingsReportsNothing();
    void settingsThatAreNoFileAreNeverOpened();

    void cleanSeparators_data();
    void cleanSeparators();
    void parentFolderAndFileName_data();
    void parentFolderAndFileName();
    void folderAndExistenceTests();
    void desktopFolder();
    void desktopFolderFallsBackToHome();

    void trapGoesOnAfterFailingStatement();
    void trapReportText();

    void attributes_data();
    void attributes();
    void searchSelectionsAndWildcards_data();
    void searchSelectionsAndWildcards();
    void listingErrorsAreNumbered();
};

void TestApp::settingsDefaultsAndKeysWithoutCase() {
    TestFolder folder;
    const QString file = folder.path("Quillmere.ini");
    {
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
    QCOMPARE(text.count("lastfolder"), 1);  // one key, written under the name found
    QVERIFY(!text.contains("LastFolder"));
}

void TestApp::settingsBooleanConversion_data() {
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

void TestApp::settingsBooleanConversion() {
    QFETCH(QString, stored);
    QFETCH(int, expected);
    TestFolder folder;
    SettingsStore store(folder.path("s.ini"));
    store.save(SettingKey::Option1, stored);
    try {
        const bool value = store.getBool(SettingKey::Option1, false);
        QCOMPARE(int(value), expected);
    } catch (const RuntimeError& error) {
        QCOMPARE(expected, -1);
        QCOMPARE(error.number(), 13);
        QCOMPARE(error.description(), QString("Type mismatch"));
    }
}

void TestApp::settingsWriteFailureRaises() {
    if (::geteuid() == 0) {
        // root writes anywhere; a path under a file can never be created.
        TestFolder folder;
        const QString blocker = folder.makeFile("file");
        SettingsStore store(blocker + "/sub/Quillmere.ini");
        QVERIFY_THROWS_EXCEPTION(RuntimeError, store.save(SettingKey::Text1, "x"));
        return;
    }
    TestFolder folder;
    const QString locked = folder.makeFolder("locked");
    QFile::setPermissions(locked, QFile::ReadOwner | QFile::ExeOwner);
    SettingsStore store(locked + "/Quillmere.ini");
    QVERIFY_THROWS_EXCEPTION(RuntimeError, store.save(SettingKey::Text1, "x"));
}

void TestApp::settingsMalformedFileReadsDefaults() {
    TestFolder folder;
    const QString file = folder.makeFile("Quillmere.ini", "\xff\xfe[[[garbage\n=\n[Veltrano\n");
    SettingsStore store(file);
    QCOMPARE(store.get(SettingKey::Extension, "wmv"), QString("wmv"));
    QCOMPARE(store.getBool(SettingKey::Option2, false), false);
}

void TestApp::settingsSaveReportsOnlyItsOwnFailure() {
    TestFolder folder;
    // One malformed line: saves succeed and report nothing, and the file is mended.
    const QString file =
        folder.makeFile("Quillmere.ini", "[Veltrano]\nText1=/out/\n\"bad=x\n[broken\n");
    SettingsStore store(file);
    QCOMPARE(store.get(SettingKey::Text1, {}), QString("/out/"));
    store.save(SettingKey::Extension, "mpg");
    store.save(SettingKey::Extension, "wmv");
    QCOMPARE(SettingsStore(file).get(SettingKey::Extension, {}), QString("wmv"));
    QCOMPARE(QSettings(file, QSettings::IniFormat).status(), QSettings::NoError);

    // One failed write (the file's place is taken by a folder) does not poison the next.
    QVERIFY(QFile::remove(file));
    folder.makeFolder("Quillmere.ini/blocker");
    QVERIFY_THROWS_EXCEPTION(RuntimeError, store.save(SettingKey::Text1, "x"));
    QVERIFY(QDir(file).removeRecursively());
    store.save(SettingKey::Text1, "y");
    QCOMPARE(store.get(SettingKey::Text1, {}), QString("y"));
}

void TestApp::startWithMalformedSettingsReportsNothing() {
    TestWindow window;
    TestFolder::writeFile(window.settingsFile(), "[Veltrano]\n\"Text1=\n[x\nOption1=True\n");
    window.load();
    window.form->Option2->click();
    QCOMPARE(window.services.dialogs.errorReports(), QStringList());
}

void TestApp::settingsThatAreNoFileAreNeverOpened() {
    // A FIFO at the settings file: opening it would wait for a writer for ever.
    TestWindow window;
    QDir().mkpath(QFileInfo(window.settingsFile()).path());
    QVERIFY(::mkfifo(QFile::encodeName(window.settingsFile()).constData(), 0600) == 0);
    ::alarm(60);  // a hang ends the test run instead of stalling it
    window.load();
    ::alarm(0);
    // It starts with the defaults; its saves fail, and say so as a failed write does.
    QCOMPARE(window.form->Text1->text(), window.services.environment.desktop + "/");
    const QStringList reports = window.services.dialogs.errorReports();
    QVERIFY(!reports.isEmpty());
    for (const QString& report : reports) QVERIFY(report.startsWith("Permission denied"));
    QVERIFY(QFileInfo(window.settingsFile()).isFile() == false);  // still the FIFO
}

void TestApp::cleanSeparators_data() {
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

void TestApp::cleanSeparators() {
    QFETCH(QString, path);
    QFETCH(QString, expected);
    QCOMPARE(CleanSeparators(path), expected);
}

void TestApp::parentFolderAndFileName_data() {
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

void TestApp::parentFolderAndFileName() {
    QFETCH(QString, path);
    QFETCH(QString, parent);
    QFETCH(QString, name);
    QCOMPARE(GetParentFolder(path), parent);
    QCOMPARE(GetFileNamePart(path), name);
}

void TestApp::folderAndExistenceTests() {
    TestFolder folder;
    const QString file = folder.makeFile("clip.wmv");
    const QString sub = folder.makeFolder("Out");
    FileSystem fs;
    QVERIFY(!IsFolder(fs, ""));
    QVERIFY(!IsFolder(fs, file));
    QVERIFY(IsFolder(fs, sub + "/"));
    QVERIFY(IsFolder(fs, sub));
    QVERIFY(!IsFolder(fs, sub + "/missing"));
    QVERIFY(PathExists(fs, file));
    QVERIFY(!PathExists(fs, folder.path("gone.wmv")));
    QVERIFY(!PathExists(fs, ""));
}

void TestApp::desktopFolder() {
    FakeEnvironment environment;
    environment.desktop = "/home/u/Desktop";
    QCOMPARE(GetDesktopFolder(environment), QString("/home/u/Desktop/"));
    environment.desktop.clear();
    try {
        GetDesktopFolder(environment);
        QFAIL("no desktop folder must raise");
    } catch (const RuntimeError& error) {
        QCOMPARE(error.number(), 5);
    }
}

void TestApp::desktopFolderFallsBackToHome() {
    TestFolder home;
    const QByteArray previous = qgetenv("HOME");
    qputenv("HOME", QFile::encodeName(home.path()));
    qunsetenv("XDG_CONFIG_HOME");
    SystemEnvironment environment;
    QCOMPARE(environment.desktopFolder(), home.path());  // no Desktop: home
    home.makeFolder("Desktop");
    QCOMPARE(environment.desktopFolder(), home.path("Desktop"));
    qputenv("HOME", previous);
}

void TestApp::trapGoesOnAfterFailingStatement() {
    FakeDialogs dialogs;
    ErrorTrap trap(dialogs, "Form1.PushButton3_Click");
    QStringList ran;
    trap.run(100, [&] { ran << "100"; });
    trap.run(102, [&] { throw RuntimeError(53); });
    trap.run(104, [&] { ran << "104"; });
    // Inside a loop a failure costs the rest of that statement only.
    for (int round = 1; round <= 3; ++round) {
        trap.run(120, [&] {
            if (round == 2) throw RuntimeError(70);
            ran << QString("round %1").arg(round);
        });
        trap.run(122, [&] { ran << QString("after %1").arg(round); });
    }
    // A failing test counts as true: the guarded statement runs.
    if (trap.test(130, []() -> bool { throw RuntimeError(13); })) ran << "guarded";
    if (trap.test(132, [] { return false; })) ran << "not guarded";

    QCOMPARE(ran, QStringList({"100", "104", "round 1", "after 1", "after 2", "round 3", "after 3",
                               "guarded"}));
    QCOMPARE(dialogs.errorReports().size(), 3);
    QVERIFY(dialogs.errorReports().at(0).contains("at line 102"));
    QVERIFY(dialogs.errorReports().at(1).contains("at line 120"));
    QVERIFY(dialogs.errorReports().at(2).contains("at line 130"));
}

void TestApp::trapReportText() {
    FakeDialogs dialogs;
    ErrorTrap trap(dialogs, "AddFolder.GetSubDirectories2016");
    trap.run(116, [] { throw RuntimeError(76); });
    QCOMPARE(dialogs.messages.size(), 1);
    const MessageRequest& report = dialogs.messages.first();
    QCOMPARE(report.title, QString("Application Error"));
    QCOMPARE(report.icon, MessageIcon::Exclamation);
    QCOMPARE(report.buttons, MessageButtons::Ok);
    QCOMPARE(report.text,
             QString("Path not found\r\nin Morvane2021/08/31.AddFolder.GetSubDirectories2016 "
                     "at line 116\r\rPlease email screenshot of this message to "
                     "support@quillmere.example"));
}

void TestApp::attributes_data() {
    QTest::addColumn<QString>("entry");
    QTest::addColumn<int>("expected");
    QTest::newRow("plain file") << "plain.txt" << 32;
    QTest::newRow("dot-file") << ".hidden" << 34;
    QTest::newRow("folder") << "folder" << 16;
    QTest::newRow("dot-folder") << ".config" << 18;
    QTest::newRow("read-only file") << "readonly.txt" << 33;
    QTest::newRow("link to folder") << "link" << 16 + 1024;
    QTest::newRow("link to file") << "filelink" << 32 + 1024;
}

void TestApp::attributes() {
    QFETCH(QString, entry);
    QFETCH(int, expected);
    TestFolder folder;
    folder.makeFile("plain.txt");
    folder.makeFile(".hidden");
    folder.makeFolder("folder");
    folder.makeFolder(".config");
    QFile::setPermissions(folder.makeFile("readonly.txt"), QFile::ReadOwner);
    QFile::link(folder.path("folder"), folder.path("link"));
    QFile::link(folder.path("plain.txt"), folder.path("filelink"));
    FileSystem fs;
    QCOMPARE(fs.attributes(folder.path(entry)), expected);
}

void TestApp::searchSelectionsAndWildcards_data() {
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<int>("selection");
    QTest::addColumn<QStringList>("expected");
    const int ordinary = int(SearchSelection::OrdinaryFiles);
    const int all = int(SearchSelection::AllFiles);
    const int withFolders = int(SearchSelection::FilesAndFolders);
    QTest::newRow("*.* takes names without a dot")
        << "*.*" << all << QStringList{".dot.wmv", "a.wmv", "B.WMV", "noext", "z.txt"};
    QTest::newRow("case ignored") << "*.wmv" << all << QStringList{".dot.wmv", "a.wmv", "B.WMV"};
    QTest::newRow("ordinary files leave hidden out")
        << "*.wmv" << ordinary << QStringList{"a.wmv", "B.WMV"};
    QTest::newRow("question mark") << "?.wmv" << all << QStringList{"a.wmv", "B.WMV"};
    QTest::newRow("folders only when asked")
        << "*" << withFolders
        << QStringList{".dot.wmv", "a.wmv", "B.WMV", "noext", "sub.wmv", "z.txt"};
    QTest::newRow("exact name") << "a.wmv" << ordinary << QStringList{"a.wmv"};
    QTest::newRow("exact folder as a file") << "sub.wmv" << all << QStringList{};
}

void TestApp::searchSelectionsAndWildcards() {
    QFETCH(QString, pattern);
    QFETCH(int, selection);
    QFETCH(QStringList, expected);
    TestFolder folder;
    for (const char* name : {"a.wmv", "B.WMV", ".dot.wmv", "noext", "z.txt"}) folder.makeFile(name);
    folder.makeFolder("sub.wmv");
    FileSystem fs;
    QCOMPARE(fs.search(folder.path(pattern), SearchSelection(selection)), expected);
}

void TestApp::listingErrorsAreNumbered() {
    FileSystem fs;
    TestFolder folder;
    try {
        fs.subFolderNames(folder.path("missing"));
        QFAIL("a missing folder must raise");
    } catch (const RuntimeError& error) {
        QCOMPARE(error.number(), 76);
    }
    QVERIFY(fs.search(folder.path("missing/*.*"), SearchSelection::AllFiles).isEmpty());
}

void TestApp::startArguments_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("action");
    QTest::addColumn<QStringList>("paths");
    using A = StartArguments::Action;
    QTest::newRow("none") << QStringList{} << int(A::Start) << QStringList{};
    QTest::newRow("file manager") << QStringList{"/v/a b.wmv", "/v/tree/"} << int(A::Start)
                                  << QStringList{"/v/a b.wmv", "/v/tree/"};
    QTest::newRow("relative") << QStringList{"clip.wmv", "../up"} << int(A::Start)
                              << QStringList{"/home/user/clip.wmv", "/home/user/../up"};
    QTest::newRow("dash names after --") << QStringList{"--", "-x.wmv", "--help"} << int(A::Start)
                                         << QStringList{"/home/user/-x.wmv", "/home/user/--help"};
    QTest::newRow("lone dash is a name")
        << QStringList{"-"} << int(A::Start) << QStringList{"/home/user/-"};
    QTest::newRow("help") << QStringList{"a.wmv", "--help"} << int(A::Help) << QStringList{};
    QTest::newRow("version") << QStringList{"--version"} << int(A::Version) << QStringList{};
    QTest::newRow("unknown") << QStringList{"--frobnicate"} << int(A::UsageError) << QStringList{};
}

void TestApp::startArguments() {
    QFETCH(QStringList, arguments);
    QFETCH(int, action);
    QFETCH(QStringList, paths);
    const StartArguments start = StartArguments::parse(arguments, "/home/user");
    QCOMPARE(int(start.action), action);
    if (start.action == StartArguments::Action::Start) QCOMPARE(start.paths, paths);
    if (start.action == StartArguments::Action::UsageError)
        QCOMPARE(start.usageError, QString("unknown option '--frobnicate'"));
}

QTEST_MAIN(TestApp)
#include "test_app.moc"
