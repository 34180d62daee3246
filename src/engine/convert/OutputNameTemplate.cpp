/*
 * Parses a naming template once into literal and field pieces, then joins those pieces into a file
 * name for each source. All checking happens while parsing, so building a name meets only known
 * fields and has no failure to report. The plain "{name}" template takes a shortcut past both the
 * joining and the length limit.
 */
#include "OutputNameTemplate.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include "OutputFileName.h"

namespace {
// Parsing accepts just these words, and nameFor's last branch treats whatever it did not test for
// as the quality, so a word added here needs its own branch there.
const QStringList Fields{QStringLiteral("name"), QStringLiteral("folder"), QStringLiteral("date"),
                         QStringLiteral("profile"), QStringLiteral("quality")};
constexpr qsizetype MostNameBytes = 255;  // what Linux disks take for a name
const QString Extension = QStringLiteral(".avi");

// Characters no name of ours holds: control characters, and those that turn the text's
// direction, which would show a name as another.
bool IsRefused(QChar character) {
    const char16_t code = character.unicode();
    return character.category() == QChar::Other_Control || code == 0x061C || code == 0x200E ||
           code == 0x200F || (code >= 0x202A && code <= 0x202E) ||
           (code >= 0x2066 && code <= 0x2069);
}

QString ProfileWord(EncodeProfile profile) {
    return profile == EncodeProfile::Players ? QStringLiteral("players")
                                             : QStringLiteral("standard");
}

QString QualityWord(EncodeQuality quality) {
    return quality == EncodeQuality::High ? QStringLiteral("high") : QStringLiteral("standard");
}

// `stem` and ".avi", within what a disk takes for a name: the stem cut at the end of a
// character.
QString WithinNameLength(QString stem) {
    // The limit counts encoded bytes, not characters: in UTF-8, 200 two-byte letters plus ".avi"
    // make 404 bytes and are cut to 125 letters, 254 bytes.
    while (!stem.isEmpty() && QFile::encodeName(stem + Extension).size() > MostNameBytes)
        stem.chop(stem.size() > 1 && stem.back().isLowSurrogate() ? 2 : 1);
    return stem + Extension;
}
}  // namespace

OutputNameTemplate::OutputNameTemplate() : pieces_{{true, QStringLiteral("name")}} {}

std::optional<OutputNameTemplate> OutputNameTemplate::Read(const QString& text, QString& why) {
    if (text.isEmpty()) {
        why = QStringLiteral("it is empty");
        return std::nullopt;
    }
    // The whole text is checked before parsing, so these characters are refused inside braces too.
    for (const QChar character : text)
        if (character == u'/' || IsRefused(character)) {
            why = character == u'/' ? QStringLiteral("it holds \"/\"")
                                    : QStringLiteral("it holds a control character");
            return std::nullopt;
        }
    OutputNameTemplate read;
    // The constructor has already put in the {name} piece; left there, it would begin every
    // template's result.
    read.pieces_.clear();
    for (qsizetype at = 0; at < text.size();) {
        // For "a-{date}", the brace at 2 yields the literal "a-", the close at 7 yields "date",
        // and parsing resumes at 8, the end. A "}" outside a field stays literal text.
        const qsizetype open = text.indexOf(u'{', at);
        if (open < 0) {
            read.pieces_.append({false, text.mid(at)});
            break;
        }
        if (open > at) read.pieces_.append({false, text.mid(at, open - at)});
        const qsizetype close = text.indexOf(u'}', open);
        if (close < 0) {
            why = QStringLiteral("a \"{\" is not closed");
            return std::nullopt;
        }
        const QString field = text.mid(open + 1, close - open - 1);
        // This also refuses "{}" (an empty name) and "{{name}" (read as "{name"): a literal "{"
        // cannot be written.
        if (!Fields.contains(field)) {
            why = QStringLiteral("it names {%1}, which is none of {%2}")
                      .arg(field, Fields.join(QStringLiteral("}, {")));
            return std::nullopt;
        }
        read.pieces_.append({true, field});
        at = close + 1;
    }
    read.isDefault_ = read.pieces_.size() == 1 && read.pieces_.front().isField &&
                      read.pieces_.front().text == QStringLiteral("name");
    return read;
}

QString OutputNameTemplate::nameFor(const QString& sourcePath, EncodeProfile profile,
                                    EncodeQuality quality) const {
    // The {name} field chops ".avi" off this again, so it relies on OutputFileName always ending
    // the name that way: "clip.wmv" gives "clip.avi", then "clip".
    const QString named = OutputFileName(sourcePath);
    if (isDefault_) return named;
    QString stem;
    for (const Piece& piece : pieces_) {
        if (!piece.isField)
            stem += piece.text;
        else if (piece.text == QStringLiteral("name"))
            stem += named.chopped(Extension.size());
        else if (piece.text == QStringLiteral("folder"))
            stem += QFileInfo(sourcePath).absoluteDir().dirName();
        else if (piece.text == QStringLiteral("date"))
            stem += QFileInfo(sourcePath).lastModified().toString(QStringLiteral("yyyy-MM-dd"));
        else if (piece.text == QStringLiteral("profile"))
            stem += ProfileWord(profile);
        else
            stem += QualityWord(quality);
    }
    // Shortening works from the end of the joined stem, so the template's last pieces are lost
    // first.
    return WithinNameLength(stem);
}
