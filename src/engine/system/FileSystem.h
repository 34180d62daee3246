#pragma once

#include "FileAttributes.h"
#include "files/FileIdentity.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <string>
#include <vector>

// Which entries a directory search returns.
enum class SearchSelection {
    OrdinaryFiles,    // neither hidden nor system files, no folders
    AllFiles,         // ordinary, hidden and system files
    FilesAndFolders,  // all files and folders
};

// The POSIX file system in the terms the program uses. Paths use "/" only.
// A non-empty `root` confines every path below that folder, so tests can treat a
// fixture folder as the whole file system ("/" included).
class FileSystem {
public:
    explicit FileSystem(QString root = {});

    // The sum of attribute bits; raises 53, 70 or 76 when the path cannot be read.
    int attributes(const QString& path) const;
    bool canReadModificationTime(const QString& path) const;
    // An existing path that is not a folder (a broken link is not).
    bool isExistingFile(const QString& path) const;
    // The folder at `path` (links followed), so a walk can tell a link back to a known one.
    std::optional<FileIdentity> folderIdentity(const QString& path) const;

    // Names (no folder part) of the entries of the pattern's folder whose names match its
    // last part: "*" any run, "?" any one character, letter case ignored, "*.*" every
    // name. A pattern without wildcards names one entry exactly. Ordered without regard to
    // case, then by bytes. A folder that cannot be listed gives no names.
    QStringList search(const QString& pattern, SearchSelection selection) const;

    struct ListedFile {
        QString name;
        bool hiddenArchive;  // its attribute value is exactly hidden + archive (34)
    };
    // The regular files (or links to them) of a folder whose names match a pattern,
    // ordered as search orders them. Names whose bytes the system's encoding cannot hold
    // are left out, here and in every listing: no path could reach them again. Only entries whose
    // attributes could be 34 (dot-files) or whose kind the listing does not tell are looked at one
    // by one.
    QList<ListedFile> listFiles(const QString& folder, const QString& pattern) const;

    // An entry a listing passed over, and why. A byte of its name that is not valid UTF-8
    // is held as a lone surrogate U+DC80..U+DCFF (PrintableText shows it as \xNN).
    struct LeftOut {
        QString name;
        QString reason;
        bool foreignLink = false;  // a link another user put there
        // Its path, as an entry of `folder`.
        QString pathIn(const QString& folder) const;
    };
    // The same for names matching any of `patterns`; tells in `leftOut` what matched but
    // was passed over (no regular file, a broken link, a name that is not valid UTF-8).
    // A folder's entries as one reading saw them, but for its sub-folders: a walk that
    // lists a folder's sub-folders keeps them for the pass over its files, so that a folder is
    // read once.
    struct FolderEntry {
        std::string name;
        unsigned char type;  // as the listing tells it (DT_REG, DT_LNK, DT_UNKNOWN, ...)
    };
    using FolderEntries = std::vector<FolderEntry>;
    // With `read`, the entries are those, and the folder is opened only to look at an entry
    // its kind does not tell of.
    QList<ListedFile> listFiles(const QString& folder, const QStringList& patterns,
                                QList<LeftOut>* leftOut, const FolderEntries* read = nullptr) const;

    // A sub-folder as its parent's listing saw it, so a walk need not look at it again.
    struct FoundFolder {
        QString name;
        FileIdentity identity;  // of the folder itself, behind a link when it is one
        int attributes;         // as attributes() reads its path, which ends in a separator
    };
    // The sub-folders of a folder, in listing order (as search orders them), listed through
    // the folder's descriptor; those whose names are not valid UTF-8 and links another user
    // put there go to `leftOut`. Where `expected` is given, the folder must still be that
    // one: a folder swapped for a link since it was found counts as gone. Raises 70 when
    // listing is refused and 76 when the folder is gone.
    // The folder's other entries go to `others` when given.
    QList<FoundFolder> subFolders(const QString& folder,
                                  std::optional<FileIdentity> expected = std::nullopt,
                                  QList<LeftOut>* leftOut = nullptr,
                                  FolderEntries* others = nullptr) const;

    // Whether `path` is a link that another user put in a folder they may write but do
    // not own (a shared or sticky folder). Listings never follow such links: only those of
    // this user, of root or of the folder's owner (the rule the kernel applies to sticky
    // folders with protected_symlinks).
    bool isForeignLink(const QString& path) const;
    static inline const QString ForeignLinkReason =
        QStringLiteral("a link another user put there, not followed");

private:
    QString nativePath(const QString& path) const;
    QByteArray nativeBytes(const QString& path) const;

    QString root_;
};
