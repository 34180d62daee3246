// Which file a name stands for, and opening only what was asked for.
#include "Fixtures.h"
#include "files/FileIdentity.h"
#include "files/FolderReader.h"
#include "files/OpenFiles.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSet>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Checks the helpers that open, identify and read files through descriptors, using real files,
// links, FIFOs and folders on disk. QTest runs the private slots in turn and calls
// onlyRegularFilesOpen once for each row its data slot adds. Each test builds its own TestFolder,
// so no state passes from one to the next. Several checks judge a failure by errno, so no other
// system call should slip in between the call under test and the look at errno.
class TestOpenFiles : public QObject {
    Q_OBJECT
private slots:
    void onlyRegularFilesOpen_data();
    void onlyRegularFilesOpen();
    void identitiesFollowLinksOnlyWhenAsked();
    void readsStopAtTheEnd();
    void foldersReadWhole();
};

namespace {
// Where the result is used as a temporary, a constData() pointer taken from it is valid only to
// the end of that full expression.
QByteArray Native(const QString& path) {
    return QFile::encodeName(path);
}
}  // namespace

// The entry names must match what onlyRegularFilesOpen creates; "missing" is the one it leaves out
// on purpose.
void TestOpenFiles::onlyRegularFilesOpen_data() {
    QTest::addColumn<QString>("entry");
    QTest::addColumn<int>("flags");
    QTest::addColumn<int>("error");  // 0: it opens
    QTest::newRow("a regular file") << "file" << O_RDONLY << 0;
    QTest::newRow("a link to a regular file") << "link" << O_RDONLY << ELOOP;
    QTest::newRow("a FIFO, without waiting for a writer") << "fifo" << O_RDONLY << EINVAL;
    // A write-only open of a FIFO that nobody reads fails with ENXIO only when it is non-blocking;
    // a blocking one would wait.
    QTest::newRow("a FIFO opened for appending, without waiting for a reader")
        << "fifo" << (O_WRONLY | O_APPEND) << ENXIO;
    // A plain open(2) of a folder for reading succeeds, so EINVAL has to come from a look at the
    // type.
    QTest::newRow("a folder") << "folder" << O_RDONLY << EINVAL;
    QTest::newRow("nothing") << "missing" << O_RDONLY << ENOENT;
    QTest::newRow("nothing, made") << "missing" << (O_WRONLY | O_CREAT) << 0;
    // Plain O_CREAT would follow the dangling link and create its target, "made-nowhere".
    QTest::newRow("a link made nowhere") << "dangling" << (O_WRONLY | O_CREAT) << ELOOP;
}

void TestOpenFiles::onlyRegularFilesOpen() {
    QFETCH(QString, entry);
    QFETCH(int, flags);
    QFETCH(int, error);
    TestFolder folder;
    folder.makeFile("file", "data");
    folder.makeFolder("folder");
    QVERIFY(QFile::link(folder.path("file"), folder.path("link")));
    QVERIFY(QFile::link(folder.path("made-nowhere"), folder.path("dangling")));
    QCOMPARE(::mkfifo(Native(folder.path("fifo")).constData(), 0600), 0);
    int base = OpenFolder(Native(folder.path()).constData());
    QVERIFY(base >= 0);

    QElapsedTimer timer;
    timer.start();
    struct stat info;
    errno = 0;
    int fd = OpenRegularFileAt(base, Native(entry).constData(), flags, 0600, &info);
    // Saved at once, because the timer and the QTest macros below may change errno.
    const int failure = fd < 0 ? errno : 0;
    QVERIFY(timer.elapsed() < 5000);
    QCOMPARE(failure, error);
    if (fd >= 0) {
        QVERIFY(S_ISREG(info.st_mode));
        if (flags & O_CREAT) QCOMPARE(int(info.st_mode & 077), 0);  // private to the user
    }
    QVERIFY(!QFile::exists(folder.path("made-nowhere")));  // never through a link
    // Rows that expect a failure come here with fd already -1, so closing must accept that and
    // leave it -1.
    CloseFile(fd);
    QCOMPARE(fd, -1);
    CloseFile(base);
}

void TestOpenFiles::identitiesFollowLinksOnlyWhenAsked() {
    TestFolder folder;
    const QByteArray file = Native(folder.makeFile("file", "one"));
    const QByteArray other = Native(folder.makeFile("other", "two"));
    const QByteArray hard = Native(folder.path("hard")), soft = Native(folder.path("soft"));
    // A hard link is a second name for the same inode, while the symbolic link below has an inode
    // of its own.
    QCOMPARE(::link(file.constData(), hard.constData()), 0);
    QCOMPARE(::symlink(file.constData(), soft.constData()), 0);

    const auto identity = [](const QByteArray& path, Links links) {
        return IdentityAt(AT_FDCWD, path.constData(), links);
    };
    QVERIFY(identity(file, Links::NotFollowed));
    QCOMPARE(identity(hard, Links::NotFollowed), identity(file, Links::NotFollowed));
    QCOMPARE(identity(soft, Links::Followed), identity(file, Links::Followed));
    QVERIFY(identity(soft, Links::NotFollowed) != identity(file, Links::NotFollowed));
    QVERIFY(identity(other, Links::Followed) != identity(file, Links::Followed));
    QVERIFY(!identity(Native(folder.path("missing")), Links::Followed));

    int held = OpenRegularFileAt(AT_FDCWD, file.constData(), O_RDONLY);
    QCOMPARE(IdentityOf(held), identity(file, Links::NotFollowed));
    QVERIFY(IsSameFileAt(held, AT_FDCWD, file.constData()));
    QVERIFY(!IsSameFileAt(held, AT_FDCWD, soft.constData()));  // a link is not its target
    // Another file put at the name since it was opened is not the one held.
    QCOMPARE(::rename(other.constData(), file.constData()), 0);
    QVERIFY(!IsSameFileAt(held, AT_FDCWD, file.constData()));
    // The rename took only one name from the held file; it lives on under "hard", so its identity
    // has not changed.
    QVERIFY(IsSameFileAt(held, AT_FDCWD, hard.constData()));
    CloseFile(held);
}

void TestOpenFiles::readsStopAtTheEnd() {
    TestFolder folder;
    int fd = OpenRegularFileAt(AT_FDCWD, Native(folder.makeFile("file", "0123456789")).constData(),
                               O_RDONLY);
    char buffer[16] = {};
    QVERIFY(ReadAt(fd, 2, buffer, 4));
    QCOMPARE(QByteArray(buffer, 4), QByteArray("2345"));
    // ReadAt succeeds only with the full count: 8 + 4 = 12 goes past the 10 bytes. ReadUpTo
    // returns the 2 that exist, and 0 from offset 20.
    QVERIFY(!ReadAt(fd, 8, buffer, 4));  // only two are there
    QCOMPARE(ReadUpTo(fd, 8, buffer, 4), ssize_t(2));
    QCOMPARE(ReadUpTo(fd, 20, buffer, 4), ssize_t(0));
    int folderFd = OpenFolder(Native(folder.path()).constData());
    QCOMPARE(ReadUpTo(folderFd, 0, buffer, 4), ssize_t(-1));  // an error is no end
    CloseFile(folderFd);
    CloseFile(fd);
}

// Every entry once, also when the entries fill the reader's buffer many times over; an
// error is told from the end.
void TestOpenFiles::foldersReadWhole() {
    TestFolder folder;
    // A folder also lists itself and its parent, so 1502 entries are expected for 1500 files.
    QSet<QByteArray> made{".", ".."};
    for (int i = 0; i < 1500; ++i) {
        const QString name = QStringLiteral("%1 %2").arg(i).arg(QString(200, u'x'));
        folder.makeFile(name, {});
        made.insert(Native(name));
    }
    FolderReader reader(OpenFolder(Native(folder.path()).constData()));
    QSet<QByteArray> read;
    // Counted apart from the set, which would hide an entry delivered twice.
    int entries = 0;
    while (const dirent64* entry = reader.next()) {
        read.insert(entry->d_name);
        ++entries;
    }
    QCOMPARE(errno, 0);
    QCOMPARE(entries, made.size());
    QCOMPARE(read, made);

    // The name is that of the first file made above (i = 0), a regular file whose descriptor opens
    // but cannot be listed.
    FolderReader notAFolder(OpenRegularFileAt(
        AT_FDCWD, Native(folder.path("0 " + QString(200, u'x'))).constData(), O_RDONLY));
    QVERIFY(!notAFolder.next());
    QCOMPARE(errno, ENOTDIR);
    // The descriptor of a failed open can be passed straight in; the error then shows at the first
    // next().
    FolderReader neverOpened(-1);
    QVERIFY(!neverOpened.next());
    QCOMPARE(errno, EBADF);
}

QTEST_GUILESS_MAIN(TestOpenFiles)
#include "test_open_files.moc"
