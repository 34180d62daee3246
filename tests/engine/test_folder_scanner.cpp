// The folder walk and the file passes over its folders.
#include "Fixtures.h"
#include "engine/base/ErrorTrap.h"
#include "engine/scan/FolderScanner.h"

#include <QDir>
#include <QFile>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <sys/stat.h>
#include <unistd.h>

namespace {
// A scanner over any file system.
struct Scan {
    // Members are built in the order they are declared, so dialogs, boxes and the file system must
    // stay above the scanner that is given them.
    explicit Scan(const QString& root = {}) : fileSystem(root), scanner(fileSystem, boxes) {}
    // Keeps the messages shown. Tests check that the list stays empty to prove that a skipped
    // folder raised no dialog.
    FakeDialogs dialogs;
    ErrorBoxes boxes{dialogs};
    FileSystem fileSystem;
    FolderScanner scanner;
};
}  // namespace

// Most tests work in one or two stages. GetSubDirectories2016 takes a list of starting folders,
// each ending in a separator, and changes that same list; the result can then go to
// ForEachAcceptedFile, which calls back with the full path of each file it accepts.
// GetFilesInFolder handles one folder and returns bare names, while ForEachFileInTree covers a
// whole tree in one call. Relative() writes the given root as R, so expected paths do not depend
// on where the temporary folder lies.
class TestFolderScanner : public QObject {
    Q_OBJECT
private slots:
    void breadthFirstOrder();
    void everyFolderNameLinuxAllowsIsEntered_data();
    void everyFolderNameLinuxAllowsIsEntered();
    void deepTreesAreEnteredToTheBottom();
    void vanishedFolderLeavesTheListAndTheWalkGoesOn();
    void permissionDeniedSiblingIsSkipped();
    void linkCyclesEnd();
    void folderSwappedForALinkMidWalkIsNotEntered();
    void filesInFolder();
    void namesMatchWhateverTheirLetters_data();
    void namesMatchWhateverTheirLetters();
    void onlyHiddenArchiveFilesAreLeftOut();
    void aWholeTreeIsTakenInHoweverItsFolderIsSpelt_data();
    void aWholeTreeIsTakenInHoweverItsFolderIsSpelt();
};

void TestFolderScanner::breadthFirstOrder() {
    TestFolder folder;
    for (const char* sub : {"R/A/A1/X", "R/A/A2", "R/B/B1"}) folder.makeFolder(sub);
    Scan scan;
    QStringList folders{folder.path("R") + "/"};
    // The list is both input and result. R/ stays first, then comes the whole first level, then
    // the second, which is why R/A/A1/X/ follows R/B/B1/.
    scan.scanner.GetSubDirectories2016(folders, true);
    QCOMPARE(Relative(folders, folder.path("R")),
             QStringList({"R/", "R/A/", "R/B/", "R/A/A1/", "R/A/A2/", "R/B/B1/", "R/A/A1/X/"}));

    QStringList direct{folder.path("R") + "/"};
    scan.scanner.GetSubDirectories2016(direct);  // recurse defaults to false
    QCOMPARE(Relative(direct, folder.path("R")), QStringList({"R/", "R/A/", "R/B/"}));

    QStringList leaf{folder.path("R/A/A2") + "/"};
    // A folder without subfolders leaves only the starting entry.
    scan.scanner.GetSubDirectories2016(leaf, true);
    QCOMPARE(leaf.size(), 1);
    QVERIFY(scan.dialogs.messages.isEmpty());
}

void TestFolderScanner::everyFolderNameLinuxAllowsIsEntered_data() {
    QTest::addColumn<QString>("name");
    QTest::newRow("plain") << "plain";
    QTest::newRow("accented letters") << "café";
    QTest::newRow("dot-folder") << ".config";
    QTest::newRow("typographic apostrophe") << "Tom’s videos";
    QTest::newRow("quotes, dashes, ellipsis, euro") << "“best” – of — 2020… €";
    QTest::newRow("control characters") << "tab\there\nand a line";
    QTest::newRow("question mark") << "what?";
    QTest::newRow("CJK") << "日本";
}

void TestFolderScanner::everyFolderNameLinuxAllowsIsEntered() {
    QFETCH(QString, name);
    TestFolder folder;
    // The folder "inside" lies below the tested name, so that name must survive from being listed
    // to being opened again. If it were altered on the way, the last expected entry would be lost.
    folder.makeFile("R/" + name + "/inside/clip.wmv");
    Scan scan;
    QStringList folders{folder.path("R") + "/"};
    scan.scanner.GetSubDirectories2016(folders, true);
    QCOMPARE(Relative(folders, folder.path("R")),
             QStringList({"R/", "R/" + name + "/", "R/" + name + "/inside/"}));
}

void TestFolderScanner::deepTreesAreEnteredToTheBottom() {
    // Far past the 260 characters of a Windows path.
    TestFolder folder;
    // Each round of the loop adds a separator and 60 letters, so ten rounds make this 1 + 610 =
    // 611 characters long, before the temporary folder's own path is counted. Single names stay
    // well under the 255 bytes Linux file systems usually allow.
    QString relative = "R";
    while (folder.path(relative).size() < 700) relative += "/" + QString(60, u'd');
    const QString clip = folder.makeFile(relative + "/below/clip.wmv");
    Scan scan;
    QStringList folders{folder.path("R") + "/"};
    scan.scanner.GetSubDirectories2016(folders, true);
    // Each level holds one folder, so breadth-first order puts the deepest one last.
    QCOMPARE(folders.last(), folder.path(relative + "/below/"));
    QStringList files;
    ErrorTrap trap = ErrorTrap::Silent();
    scan.scanner.ForEachAcceptedFile(folders, "*.wmv", trap,
                                     [&](const QString& path) { files << path; });
    QCOMPARE(files, QStringList{clip});
}

void TestFolderScanner::vanishedFolderLeavesTheListAndTheWalkGoesOn() {
    TestFolder folder;
    folder.makeFolder("one/sub");
    folder.makeFolder("two/sub");
    Scan scan;
    // "one" disappears while the walk yields just before listing it. (Events are handled
    // at most once a millisecond: after this pause the first yield handles them.)
    QThread::msleep(2);
    // The timer is queued before the walk and fires when the walk handles events. The lambda holds
    // the test folder by reference, which works because the walk ends before this slot does.
    QTimer::singleShot(0, [&] { QDir(folder.path("one")).removeRecursively(); });
    QStringList folders{folder.path("one") + "/", folder.path("two") + "/"};
    scan.scanner.GetSubDirectories2016(folders, true);
    // The starting entry one/ is itself taken out of the list, and the walk still goes on to two/
    // and its subfolder.
    QCOMPARE(Relative(folders, folder.path()), QStringList({"R/two/", "R/two/sub/"}));
    QVERIFY(scan.dialogs.messages.isEmpty());
}

void TestFolderScanner::permissionDeniedSiblingIsSkipped() {
    TestFolder folder;
    // The hex digits are the rights of owner, user, group and others, so 7755 lets others read and
    // enter. The folder above R needs this too, or the switched user would be stopped before
    // reaching R.
    QFile::setPermissions(folder.path(), QFile::Permissions(0x7755));
    folder.makeFolder("R/denied/secret");
    folder.makeFolder("R/open/inner");
    for (const QString& path :
         {folder.path("R"), folder.path("R/open"), folder.path("R/open/inner")})
        QFile::setPermissions(path, QFile::Permissions(0x7755));
    // Rights are taken away only after R/denied/secret exists, since an ordinary user can create
    // nothing below a folder without them.
    QFile::setPermissions(folder.path("R/denied"), QFile::Permissions());
    Scan scan;
    QStringList folders{folder.path("R") + "/"};
    // Root reads every folder; the walk runs as an ordinary user for this test.
    const bool asRoot = ::geteuid() == 0;
    if (asRoot && ::seteuid(65534) != 0) QSKIP("cannot act as an ordinary user");
    scan.scanner.GetSubDirectories2016(folders, true);
    // Switching back works because seteuid left the real user id as root. It has to precede the
    // comparisons: a failed QCOMPARE leaves the slot at once, and later tests would then run as
    // the ordinary user.
    if (asRoot) QVERIFY(::seteuid(0) == 0);
    // The owner gets access back so that the tree can be listed and removed afterwards.
    QFile::setPermissions(folder.path("R/denied"), QFile::Permissions(0x7700));
    QCOMPARE(Relative(folders, folder.path("R")), QStringList({"R/", "R/open/", "R/open/inner/"}));
    QVERIFY(scan.dialogs.messages.isEmpty());
}

// The walk enters only the folder its parent's listing found: one swapped for a link to
// somewhere else meanwhile is passed over as gone, not followed there.
void TestFolderScanner::folderSwappedForALinkMidWalkIsNotEntered() {
    TestFolder folder;
    folder.makeFolder("R/a/inner");
    folder.makeFolder("R/b");
    folder.makeFolder("elsewhere/secret");
    // A name that is not UTF-8 is left out of R's listing, which tells the observer just
    // after R was listed: the swap happens then.
    const QByteArray undecodable = QFile::encodeName(folder.path("R")) + "/bad\xff";
    // mkdir takes the name as raw bytes, which a QString could not carry unchanged.
    QCOMPARE(::mkdir(undecodable.constData(), 0700), 0);
    Scan scan;
    bool swapped = false;
    scan.scanner.setLeftOutObserver([&](const QString&, const QList<FileSystem::LeftOut>&) {
        // The observer may be called again, but the swap must happen once.
        if (swapped) return;
        // The rename comes first because a link cannot be made while R/a still exists. The folder
        // moves outside R, so its "inner" cannot turn up in the walk from its new place.
        swapped = QFile::rename(folder.path("R/a"), folder.path("a-moved")) &&
                  QFile::link(folder.path("elsewhere"), folder.path("R/a"));
    });
    QStringList folders{folder.path("R") + "/"};
    scan.scanner.GetSubDirectories2016(folders, true);
    // Tells a swap that failed or did not happen apart from a wrong result of the walk.
    QVERIFY(swapped);
    QCOMPARE(Relative(folders, folder.path("R")), QStringList({"R/", "R/b/"}));
    QVERIFY(scan.dialogs.messages.isEmpty());
}

void TestFolderScanner::linkCyclesEnd() {
    TestFolder folder;
    folder.makeFolder("R/A/deep");
    QFile::link(folder.path("R"), folder.path("R/A/back"));   // a cycle
    QFile::link(folder.path("R/A"), folder.path("R/sameA"));  // a second way in
    folder.makeFile("R/A/deep/v.wmv");
    Scan scan;
    QStringList folders{folder.path("R") + "/"};
    scan.scanner.GetSubDirectories2016(folders, true);
    // Neither link adds an entry: R/A/back leads to R and R/sameA leads to R/A, and both of those
    // are already listed under their own names.
    QCOMPARE(Relative(folders, folder.path("R")), QStringList({"R/", "R/A/", "R/A/deep/"}));
    QStringList files;
    ErrorTrap trap = ErrorTrap::Silent();
    scan.scanner.ForEachAcceptedFile(folders, "*.wmv", trap,
                                     [&](const QString& path) { files << path; });
    // The clip can be reached through R/A, R/sameA and R/A/back, yet it must be reported once.
    QCOMPARE(files.size(), 1);
}

void TestFolderScanner::filesInFolder() {
    TestFolder folder;
    const QString root = MakeVideoTree(folder);
    Scan scan;
    // Hidden names and names starting with ~ are included here, and the root is given without a
    // closing separator; the next call adds one and works alike.
    QCOMPARE(scan.scanner.GetFilesInFolder(root, "*.wmv"),
             QStringList({".hidden.wmv", "A.WMV", "b.wmv", "~temp.wmv"}));
    QCOMPARE(scan.scanner.GetFilesInFolder(root + "/", "*.*"),
             QStringList({".hidden.wmv", "A.WMV", "b.wmv", "noext", "notes.txt", "~temp.wmv"}));
    QCOMPARE(scan.scanner.GetFilesInFolder(root + "/sub", "*.wmv"),
             QStringList({"c.wmv", "~lock.wmv"}));  // the folder "folder.wmv" is no file
    // A missing folder gives an empty list, just as the empty folder below does, and raises
    // nothing.
    QVERIFY(scan.scanner.GetFilesInFolder(folder.path("missing"), "*.*").isEmpty());
    QVERIFY(scan.scanner.GetFilesInFolder(folder.makeFolder("empty"), "*.*").isEmpty());
}

void TestFolderScanner::namesMatchWhateverTheirLetters_data() {
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QStringList>("matched");
    const QStringList videos{"LOUD.WMV", "café.WMV", "plain.wmv", "straße.wmv", "ÉTÉ.wmv"};
    QTest::newRow("plain pattern") << "*.wmv" << videos;
    QTest::newRow("pattern in capitals") << "*.WMV" << videos;
    // The accented letter counts as one character, so a single question mark covers it.
    QTest::newRow("question mark on an accented letter") << "caf?.wmv" << QStringList{"café.WMV"};
    QTest::newRow("accented pattern") << "é*" << QStringList{"ÉTÉ.wmv"};
    // The Kelvin sign folds to a plain k.
    QTest::newRow("plain pattern, a letter that folds to it")
        << "*.kmv" << QStringList{"x.\u212Amv", "y.KMV"};
    QTest::newRow("every file") << "*"
                                << QStringList(videos) +
                                       QStringList{"notes.txt", "x.\u212Amv", "y.KMV"};
}

// Names in plain ASCII and names in other letters match alike, letter case ignored.
void TestFolderScanner::namesMatchWhateverTheirLetters() {
    QFETCH(QString, pattern);
    QFETCH(QStringList, matched);
    TestFolder folder;
    for (const QString name : {"plain.wmv", "LOUD.WMV", "café.WMV", "ÉTÉ.wmv", "straße.wmv",
                               "x.\u212Amv", "y.KMV", "notes.txt"})
        folder.makeFile("f/" + name);
    Scan scan;
    QStringList found = scan.scanner.GetFilesInFolder(folder.path("f"), pattern);
    // Both lists are sorted the same way because this test asks which names match, not in what
    // order they arrive.
    found.sort();
    matched.sort();
    QCOMPARE(found, matched);
}

void TestFolderScanner::onlyHiddenArchiveFilesAreLeftOut() {
    TestFolder folder;
    folder.makeFile("f/.hidden.wmv");                                                     // 34
    QFile::setPermissions(folder.makeFile("f/.hidden read-only.wmv"), QFile::ReadOwner);  // 35
    // A read-only file is accepted, and so is the hidden read-only one above with 32 + 2 + 1 = 35.
    // Only the plain hidden file with 34 is dropped, so the hidden flag alone does not decide.
    QFile::setPermissions(folder.makeFile("f/read-only.wmv"), QFile::ReadOwner);          // 33
    // The link's own name has no dot, so it gives 32 + 1024 = 1056 without the 2 for hidden,
    // although its target is a hidden file.
    QFile::link(folder.path("f/.hidden.wmv"), folder.path("f/link.wmv"));                 // 1056
    // The target was not created, so the link leads to no file and is passed over.
    QFile::link(folder.path("f/gone"), folder.path("f/broken.wmv"));                      // no file
    Scan scan;
    QStringList files;
    ErrorTrap trap = ErrorTrap::Silent();
    scan.scanner.ForEachAcceptedFile({folder.path("f") + "/"}, "*.wmv", trap,
                                     [&](const QString& path) { files << path; });
    QCOMPARE(Relative(files, folder.path("f")),
             QStringList({"R/.hidden read-only.wmv", "R/link.wmv", "R/read-only.wmv"}));
}

void TestFolderScanner::aWholeTreeIsTakenInHoweverItsFolderIsSpelt_data() {
    QTest::addColumn<QString>("spelling");
    QTest::addColumn<QStringList>("patterns");
    QTest::addColumn<QStringList>("files");
    // The order is folder by folder, a folder's files before those of its subfolders. The names
    // .hidden.wmv and ~temp.wmv, which GetFilesInFolder lists for this tree, are not expected
    // here.
    const QStringList videos{"R/A.WMV", "R/b.wmv", "R/sub/c.wmv", "R/sub/deeper/d.wmv"};
    QTest::newRow("as named") << "tree" << QStringList{"*.wmv"} << videos;
    QTest::newRow("trailing separators") << "tree//" << QStringList{"*.wmv"} << videos;
    // Files matching different patterns are merged by name within each folder: R/b.wmv precedes
    // R/notes.txt although *.txt is the first pattern.
    QTest::newRow("any of several patterns")
        << "tree" << QStringList{"*.txt", "*.wmv"}
        << QStringList{"R/A.WMV",     "R/b.wmv",          "R/notes.txt",
                       "R/sub/c.wmv", "R/sub/readme.txt", "R/sub/deeper/d.wmv"};
    // A missing root calls back for no file and raises nothing.
    QTest::newRow("no such folder") << "missing" << QStringList{"*.*"} << QStringList();
}

void TestFolderScanner::aWholeTreeIsTakenInHoweverItsFolderIsSpelt() {
    QFETCH(QString, spelling);
    QFETCH(QStringList, patterns);
    QFETCH(QStringList, files);
    TestFolder folder;
    MakeVideoTree(folder);
    Scan scan;
    QStringList found;
    scan.scanner.ForEachFileInTree(folder.path(spelling), patterns,
                                   [&](const QString& path) { found << path; });
    QCOMPARE(Relative(found, folder.path("tree")), files);
}

// The generated main() creates the application object that Qt's timers and event handling rely on,
// which the vanishing-folder test needs.
QTEST_MAIN(TestFolderScanner)
#include "test_folder_scanner.moc"
