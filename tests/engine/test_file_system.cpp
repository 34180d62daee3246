// The file system service and the path checks that ask it.
#include "Fixtures.h"
#include "engine/base/RuntimeError.h"
#include "engine/system/FileSystem.h"
#include "engine/system/PathChecks.h"
#include "engine/system/Wildcards.h"

#include <QFile>
#include <QTest>

// Checks path tests, desktop lookup, attribute numbers, searches and wildcard matching, mostly
// against real entries made in a temporary folder. Qt Test calls the private slots in the order
// declared. A slot ending in _data fills a table first, and the slot it is named after then runs
// once for each row, reading the columns through QFETCH, so column names and types must agree in
// both. The slots share no members: each one builds what it needs.
class TestFileSystem : public QObject {
    Q_OBJECT
private slots:
    void folderAndExistenceTests();
    void desktopFolder();
    void desktopFolderFallsBackToHome();
    void attributes_data();
    void attributes();
    void searchSelectionsAndWildcards_data();
    void searchSelectionsAndWildcards();
    void listingErrorsAreNumbered();
    void wildcardsAreMatchedAsText_data();
    void wildcardsAreMatchedAsText();
};

void TestFileSystem::folderAndExistenceTests() {
    TestFolder folder;
    const QString file = folder.makeFile("clip.wmv");
    const QString sub = folder.makeFolder("Out");
    FileSystem fs;
    // An empty path must give false here and in PathExists below, rather than stand for the
    // current folder.
    QVERIFY(!IsFolder(fs, ""));
    QVERIFY(!IsFolder(fs, file));
    QVERIFY(IsFolder(fs, sub + "/"));
    QVERIFY(IsFolder(fs, sub));
    QVERIFY(!IsFolder(fs, sub + "/missing"));
    QVERIFY(PathExists(fs, file));
    QVERIFY(!PathExists(fs, folder.path("gone.wmv")));
    QVERIFY(!PathExists(fs, ""));
}

void TestFileSystem::desktopFolder() {
    FakeEnvironment environment;
    environment.desktop = "/home/u/Desktop";
    // GetDesktopFolder adds the closing separator that the environment's answer lacks, so a file
    // name can be appended directly.
    QCOMPARE(GetDesktopFolder(environment), QString("/home/u/Desktop/"));
    environment.desktop.clear();
    try {
        GetDesktopFolder(environment);
        QFAIL("no desktop folder must raise");
    } catch (const RuntimeError& error) {
        QCOMPARE(error.number(), 5);
    }
}

void TestFileSystem::desktopFolderFallsBackToHome() {
    TestFolder home;
    const QByteArray previous = qgetenv("HOME");
    qputenv("HOME", QFile::encodeName(home.path()));
    // XDG settings for user folders live under XDG_CONFIG_HOME. With it unset they are looked for
    // below the temporary HOME, not in the settings of whoever runs the test.
    qunsetenv("XDG_CONFIG_HOME");
    SystemEnvironment environment;
    QCOMPARE(environment.desktopFolder(), home.path());  // no Desktop: home
    home.makeFolder("Desktop");
    // The same environment object is asked again, so its answer has to follow the disk and not be
    // kept from the first call.
    QCOMPARE(environment.desktopFolder(), home.path("Desktop"));
    qputenv("HOME", previous);
}

// Expected values are sums: 32 for a file or 16 for a folder, plus 2 for a leading dot, 1 for
// read-only and 1024 for a link. A dot-file gives 32 + 2 = 34.
void TestFileSystem::attributes_data() {
    QTest::addColumn<QString>("entry");
    QTest::addColumn<int>("expected");
    QTest::newRow("plain file") << "plain.txt" << 32;
    QTest::newRow("dot-file") << ".hidden" << 34;
    QTest::newRow("folder") << "folder" << 16;
    QTest::newRow("dot-folder") << ".config" << 18;
    QTest::newRow("read-only file") << "readonly.txt" << 33;
    // A link takes the kind of its target, so this one gives 1040 and the next 1056.
    QTest::newRow("link to folder") << "link" << 16 + 1024;
    QTest::newRow("link to file") << "filelink" << 32 + 1024;
}

void TestFileSystem::attributes() {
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

void TestFileSystem::searchSelectionsAndWildcards_data() {
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<int>("selection");
    QTest::addColumn<QStringList>("expected");
    // The enum travels through the table as int and is cast back for the search.
    const int ordinary = int(SearchSelection::OrdinaryFiles);
    const int all = int(SearchSelection::AllFiles);
    const int withFolders = int(SearchSelection::FilesAndFolders);
    // Order counts, since whole lists are compared: a.wmv before B.WMV needs a sort that ignores
    // case, as plain code order puts capitals first.
    QTest::newRow("*.* takes names without a dot")
        << "*.*" << all << QStringList{".dot.wmv", "a.wmv", "B.WMV", "noext", "z.txt"};
    QTest::newRow("case ignored") << "*.wmv" << all << QStringList{".dot.wmv", "a.wmv", "B.WMV"};
    QTest::newRow("ordinary files leave hidden out")
        << "*.wmv" << ordinary << QStringList{"a.wmv", "B.WMV"};
    QTest::newRow("question mark") << "?.wmv" << all << QStringList{"a.wmv", "B.WMV"};
    // sub.wmv comes between noext and z.txt, so folders are sorted in among the files, not
    // grouped.
    QTest::newRow("folders only when asked")
        << "*" << withFolders
        << QStringList{".dot.wmv", "a.wmv", "B.WMV", "noext", "sub.wmv", "z.txt"};
    QTest::newRow("exact name") << "a.wmv" << ordinary << QStringList{"a.wmv"};
    QTest::newRow("exact folder as a file") << "sub.wmv" << all << QStringList{};
}

void TestFileSystem::searchSelectionsAndWildcards() {
    QFETCH(QString, pattern);
    QFETCH(int, selection);
    QFETCH(QStringList, expected);
    TestFolder folder;
    for (const char* name : {"a.wmv", "B.WMV", ".dot.wmv", "noext", "z.txt"}) folder.makeFile(name);
    folder.makeFolder("sub.wmv");
    FileSystem fs;
    QCOMPARE(fs.search(folder.path(pattern), SearchSelection(selection)), expected);
}

void TestFileSystem::listingErrorsAreNumbered() {
    FileSystem fs;
    TestFolder folder;
    try {
        fs.subFolders(folder.path("missing"));
        QFAIL("a missing folder must raise");
    } catch (const RuntimeError& error) {
        QCOMPARE(error.number(), 76);
    }
    // Unlike subFolders, search treats a missing folder as one without matches and does not raise.
    QVERIFY(fs.search(folder.path("missing/*.*"), SearchSelection::AllFiles).isEmpty());
}

void TestFileSystem::wildcardsAreMatchedAsText_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<bool>("matches");
    QTest::newRow("an extension") << "clip.wmv"
                                  << "*.wmv" << true;
    QTest::newRow("letter case ignored") << "CLIP.Wmv"
                                         << "*.WMV" << true;
    QTest::newRow("a longer extension") << "clip.wmv.part"
                                        << "*.wmv" << false;
    QTest::newRow("one character") << "a"
                                   << "?" << true;
    QTest::newRow("one character, not two") << "ab"
                                            << "?" << false;
    QTest::newRow("*.* matches a name without a dot") << "README"
                                                      << "*.*" << true;
    // The star has to take "bcab" so that d meets the last letter, passing over the earlier "ab".
    // The next row ends in e, which leaves nothing for d.
    QTest::newRow("backtracking") << "abcabd"
                                  << "a*d" << true;
    QTest::newRow("backtracking, no match") << "abcabe"
                                            << "a*d" << false;
    // The UTF-8 bytes spell Été.WMV and été.wmv, so the first letters agree only after Unicode
    // case folding.
    QTest::newRow("folded beyond ASCII") << QString::fromUtf8("\xc3\x89t\xc3\xa9.WMV")
                                         << QString::fromUtf8("\xc3\xa9t\xc3\xa9.wmv") << true;
    QTest::newRow("no wildcard: the whole name") << "clip.wmv"
                                                 << "clip.wm" << false;
}

void TestFileSystem::wildcardsAreMatchedAsText() {
    QFETCH(QString, name);
    QFETCH(QString, pattern);
    QFETCH(bool, matches);
    // The caller folds the pattern; the name goes in as it is, and its case is the matcher's
    // concern.
    const QString folded = pattern.toCaseFolded();
    // This check runs for every row. The one below needs equal Latin-1 and UTF-8 bytes, which only
    // pure ASCII names have, so the accented row skips it.
    QCOMPARE(MatchesFoldedWildcard(QStringView(name), folded), matches);
    // A plain ASCII name read from a folder matches as its text does.
    if (name.toLatin1() == name.toUtf8())
        QCOMPARE(MatchesFoldedWildcard(QLatin1StringView(name.toLatin1()), folded), matches);
}

QTEST_MAIN(TestFileSystem)
#include "test_file_system.moc"
