#include "ResultWarnings.h"

#include "files/OpenFiles.h"

#include <QByteArray>
#include <QStringDecoder>

#include <cstdint>
#include <cstring>

namespace {
// A lone surrogate is no character: it reads as U+FFFD, so that every later step (the
// UTF-8 form, its length) sees what the text really is.
QString withoutLoneSurrogates(QString text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i;
        else if (text[i].isSurrogate())
            text[i] = QChar::ReplacementCharacter;
    }
    return text;
}

// ASF object identifiers, as their bytes stand in the file.
const char HeaderObject[] = "\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C";
const char FileProperties[] = "\xA1\xDC\xAB\x8C\x47\xA9\xCF\x11\x8E\xE4\x00\xC0\x0C\x20\x53\x65";
const char StreamProperties[] = "\x91\x07\xDC\xB7\xB7\xA9\xCF\x11\x8E\xE6\x00\xC0\x0C\x20\x53\x65";
const char AudioMedia[] = "\x40\x9E\x69\xF8\x4D\x5B\xCF\x11\xA8\xFD\x00\x80\x5F\x5C\x44\x2B";
const char VideoMedia[] = "\xC0\xEF\x19\xBC\x4D\x5B\xCF\x11\xA8\xFD\x00\x80\x5F\x5C\x44\x2B";
const char ContentDescription[] =
    "\x33\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C";
const char ContentEncryption[] = "\xFB\xB3\x11\x22\x23\xBD\xD2\x11\xB4\xB7\x00\xA0\xC9\x55\xFC\x6E";
const char ExtendedContentEncryption[] =
    "\x14\xE6\x8A\x29\x22\x26\x17\x4C\xB9\x35\xDA\xE0\x7E\xE9\x28\x9C";
constexpr int GuidSize = 16;
constexpr qsizetype LargestHeader = 1 << 20;

// Results shorter than this share of the declared length, and by more than a second,
// are worth a word; encoders round the last frame or two either way.
constexpr double ShortShare = 0.9, ShortSeconds = 1.0;

QByteArray readAt(int fd, off_t at, qsizetype size) {
    QByteArray bytes(size, Qt::Uninitialized);
    bytes.truncate(qMax(qsizetype(0), qsizetype(ReadUpTo(fd, at, bytes.data(), size_t(size)))));
    return bytes;
}

uint64_t little(const QByteArray& bytes, qsizetype at, int size) {
    uint64_t value = 0;
    for (int i = size - 1; i >= 0; --i) value = value << 8 | uchar(bytes[at + i]);
    return value;
}

bool isGuid(const QByteArray& bytes, qsizetype at, const char* guid) {
    return at + GuidSize <= bytes.size() &&
           std::memcmp(bytes.constData() + at, guid, GuidSize) == 0;
}

// The chunks of a RIFF list's body, as (fourcc, offset of their data) to `visit`.
template <class Visit>
void forEachChunk(const QByteArray& bytes, qsizetype from, qsizetype end, Visit visit) {
    while (from + 8 <= end) {
        const QByteArray fourcc = bytes.mid(from, 4);
        const qsizetype size = qsizetype(little(bytes, from + 4, 4));
        visit(fourcc, from + 8);
        from += 8 + size + (size & 1);
    }
}

QString seconds(double value) {
    return QString::number(value, 'f', 1) + QStringLiteral(" s");
}
}  // namespace

AsfFacts ReadAsfFacts(int fd) {
    AsfFacts facts;
    const QByteArray start = readAt(fd, 0, 30);
    if (start.size() < 30 || !isGuid(start, 0, HeaderObject)) return facts;
    const qsizetype size = qsizetype(std::min<uint64_t>(little(start, 16, 8), LargestHeader));
    const QByteArray header = readAt(fd, 0, size);
    // Stream properties stand at the top or inside the header extension: look everywhere.
    for (qsizetype at = header.indexOf(QByteArray(StreamProperties, GuidSize)); at >= 0;
         at = header.indexOf(QByteArray(StreamProperties, GuidSize), at + 1)) {
        if (isGuid(header, at + 24, AudioMedia)) ++facts.audioStreams;
        // A video stream's own data begins with its encoded picture's width and height.
        if (isGuid(header, at + 24, VideoMedia) && facts.pictureWidth == 0 &&
            at + 86 <= header.size()) {
            facts.pictureWidth = int(std::min<uint64_t>(little(header, at + 78, 4), 1 << 16));
            facts.pictureHeight = int(std::min<uint64_t>(little(header, at + 82, 4), 1 << 16));
        }
    }
    facts.isProtected = header.contains(QByteArray(ContentEncryption, GuidSize)) ||
                        header.contains(QByteArray(ExtendedContentEncryption, GuidSize));
    // The content description: five lengths, then as many UTF-16 strings (the last, the
    // rating, is not kept).
    if (const qsizetype description = header.indexOf(QByteArray(ContentDescription, GuidSize));
        description >= 0 && description + 34 <= header.size()) {
        qsizetype text = description + 34;
        QString* fields[] = {&facts.title, &facts.author, &facts.copyright, &facts.description};
        for (int i = 0; i < 4; ++i) {
            const qsizetype length = qsizetype(little(header, description + 24 + 2 * i, 2));
            if (text + length > header.size()) break;
            *fields[i] = withoutLoneSurrogates(
                QStringDecoder(QStringConverter::Utf16LE)
                    .decode(QByteArrayView(header.constData() + text, length & ~1)));
            fields[i]->truncate(fields[i]->indexOf(QChar(u'\0')) < 0
                                    ? fields[i]->size()
                                    : fields[i]->indexOf(QChar(u'\0')));
            text += length;
        }
    }
    const qsizetype at = header.indexOf(QByteArray(FileProperties, GuidSize));
    if (at < 0 || at + 92 > header.size()) return facts;
    const bool broadcast = little(header, at + 88, 4) & 1;
    const double play = double(little(header, at + 64, 8)) / 1e7;     // in 100 ns
    const double preroll = double(little(header, at + 80, 8)) / 1e3;  // in ms
    if (!broadcast && play > preroll) facts.declaredSeconds = play - preroll;
    return facts;
}

std::optional<double> AviSeconds(int fd) {
    // The header list comes first and is small (a few hundred bytes): read only that.
    const QByteArray start = readAt(fd, 0, 24);
    if (start.size() < 24 || !start.startsWith("RIFF") || start.mid(8, 4) != "AVI ") return {};
    const qsizetype listSize = qsizetype(std::min<uint64_t>(little(start, 16, 4), 64 * 1024));
    const QByteArray head = readAt(fd, 0, 20 + listSize);
    std::optional<double> video, audio;
    forEachChunk(head, 12, head.size(), [&](const QByteArray& fourcc, qsizetype data) {
        if (fourcc != "LIST" || head.mid(data, 4) != "hdrl") return;
        const qsizetype hdrlEnd = data + qsizetype(little(head, data - 4, 4));
        forEachChunk(head, data + 4, std::min(hdrlEnd, head.size()),
                     [&](const QByteArray& inner, qsizetype list) {
                         if (inner != "LIST" || head.mid(list, 4) != "strl") return;
                         // strh: type, handler, flags, priority, language, initial frames,
                         // scale, rate, start, length.
                         if (head.mid(list + 4, 4) != "strh" || list + 48 > head.size()) return;
                         const qsizetype strh = list + 12;
                         const double scale = double(little(head, strh + 20, 4));
                         const double rate = double(little(head, strh + 24, 4));
                         const double length = double(little(head, strh + 32, 4));
                         if (rate <= 0) return;
                         const double time = length * scale / rate;
                         const QByteArray type = head.mid(strh, 4);
                         if (type == "vids" && !video) video = time;
                         if (type == "auds" && !audio) audio = time;
                     });
    });
    return video ? video : audio;
}

QStringList ResultWarnings(int source, int result, bool keptDates) {
    QStringList warnings;
    // The result has its source's dates: looking into it must not move them.
    if (result >= 0) KeepAccessTime(result);
    const AsfFacts facts = ReadAsfFacts(source);
    const std::optional<double> converted = result >= 0 ? AviSeconds(result) : std::nullopt;
    if (facts.declaredSeconds && converted &&
        *converted<*facts.declaredSeconds * ShortShare&& * facts.declaredSeconds - *converted>
            ShortSeconds)
        warnings.append(QStringLiteral("the result holds %1 of the %2 the source declares; the "
                                       "source may be damaged or cut off")
                            .arg(seconds(*converted), seconds(*facts.declaredSeconds)));
    if (facts.audioStreams > 1)
        warnings.append(QStringLiteral("the source has %1 audio tracks; the result holds only "
                                       "the first")
                            .arg(facts.audioStreams));
    const std::optional<FileTimes> sourceTimes = TimesOf(source);
    const std::optional<FileTimes> resultTimes = result >= 0 ? TimesOf(result) : std::nullopt;
    if (keptDates && sourceTimes && resultTimes && resultTimes->modified != sourceTimes->modified)
        warnings.append(
            QStringLiteral("the disk refused the source's date: the result carries "
                           "the time it was converted"));
    return warnings;
}
