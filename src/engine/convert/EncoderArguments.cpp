#include "EncoderArguments.h"

#include "ResultWarnings.h"
#include "engine/helpers/StreamProbe.h"
#include "protocol/RunnerCodec.h"

#include <utility>

namespace {
QString descriptorPath(int fd) {
    return QStringLiteral("/proc/self/fd/%1").arg(fd);
}

// How the encoder reads `source`: with libavformat and the demuxer the probe found, as the
// probe read it (the encoder's own ASF reader never hands over a file's last video frame and
// sound packet), and the streams the probe measured, not the encoder's own pick. Where
// libavformat could not read the streams, the encoder's own readers are left to try.
QStringList ReaderOptions(const ProbeFacts& source) {
    if (!source.streamsLearnt) return {};
    const bool steady = source.rateLearnt && source.timing == ProbeFacts::Timing::Steady;
    QStringList demuxerOptions;
    if (!source.demuxer.empty())
        demuxerOptions << QStringLiteral("format=") + QString::fromStdString(source.demuxer);
    // Frames that follow each other at the rate given are each taken as the next: placed by
    // their times, a frame the decoder hands over late (with B-frames) would be taken for a
    // missing one, leaving an empty place at the start and pushing the last one out. Others
    // are placed by their own times, which the encoder follows where the reader states no
    // rate: the one before is repeated in a gap, and one that comes too soon may go.
    if (!steady) demuxerOptions << QStringLiteral("o=fpsprobesize=0");
    QStringList options{QStringLiteral("-demuxer"), QStringLiteral("lavf")};
    if (!demuxerOptions.isEmpty())
        options << QStringLiteral("-lavfdopts") << demuxerOptions.join(u':');
    if (source.videoStream >= 0)
        options << QStringLiteral("-vid") << QString::number(source.videoStream);
    if (source.audioStream >= 0)
        options << QStringLiteral("-aid") << QString::number(source.audioStream);
    if (steady) options << QStringLiteral("-noskip");
    return options;
}
// No A-V sync correction: with copied audio the encoder's audio clock is the bytes read over
// the stream's declared byte rate, which Windows encoders often state a little off;
// following it drops and repeats frames until the picture drifts from the sound. Each frame
// keeps its own time stamp instead.
const QStringList NoSyncCorrection{QStringLiteral("-mc"), QStringLiteral("0")};

QStringList withInfo(QStringList arguments, const QString& info) {
    if (!info.isEmpty()) arguments << QStringLiteral("-info") << info;
    return arguments;
}
}  // namespace

QStringList EncoderArguments(const QString& sourcePath, const QString& outputPath,
                             const ProbeFacts& source, EncodeProfile profile, EncodeQuality quality,
                             const QString& info) {
    QStringList arguments{sourcePath};
    arguments << ReaderOptions(source) << EncoderProfileOptions(profile, quality, source)
              << NoSyncCorrection << QStringLiteral("-o") << outputPath;
    return withInfo(arguments, info);
}

QString EncoderInfo(const AsfFacts& facts) {
    constexpr qsizetype MostBytes = 512;
    QStringList fields;
    const std::pair<const char*, const QString*> tags[] = {{"name", &facts.title},
                                                           {"artist", &facts.author},
                                                           {"copyright", &facts.copyright},
                                                           {"comment", &facts.description}};
    for (const auto& [tag, text] : tags) {
        QString value = *text;
        for (QChar& character : value)
            if (character.category() == QChar::Other_Control) character = u' ';
        // Cut once, at the last whole character within the limit; the length the encoder
        // reads is that of the very bytes it is given.
        QByteArray bytes = value.trimmed().toUtf8();
        if (bytes.size() > MostBytes) {
            qsizetype cut = MostBytes;
            while (cut > 0 && (uchar(bytes[cut]) & 0xC0) == 0x80) --cut;  // inside a character
            bytes.truncate(cut);
        }
        if (bytes.isEmpty()) continue;
        fields.append(QLatin1String(tag) + u'=' + u'%' + QString::number(bytes.size()) + u'%' +
                      QString::fromUtf8(bytes));
    }
    return fields.join(u':');
}

PieceArguments EncoderPieceArguments(const QString& outputPath, const ProbeFacts& source,
                                     EncodeProfile profile, EncodeQuality quality, int pieces,
                                     const QString& info) {
    const QString input = descriptorPath(PieceFd::Input), output = descriptorPath(PieceFd::Output);
    PieceArguments steps;
    // A piece holds the video alone, its frames at the whole file's steady rate, each taken
    // as the next.
    steps.piece = QStringList{input,
                              QStringLiteral("-demuxer"),
                              QStringLiteral("lavf"),
                              QStringLiteral("-lavfdopts"),
                              QStringLiteral("format=nut"),
                              QStringLiteral("-noskip")}
                  << EncoderVideoOptions(profile, quality, source) << QStringLiteral("-nosound")
                  << NoSyncCorrection << QStringLiteral("-o") << output;
    for (int piece = 0; piece < pieces; ++piece)
        steps.join << descriptorPath(PieceFd::FirstPiece + piece);
    steps.join << QStringLiteral("-ovc") << QStringLiteral("copy") << QStringLiteral("-nosound")
               << NoSyncCorrection << QStringLiteral("-o");
    if (!source.hasAudio) {
        steps.join = withInfo(steps.join << outputPath, info);
        return steps;
    }
    steps.join << output;
    const QString sound = descriptorPath(PieceFd::Sound);
    if (profile == EncodeProfile::Players) {
        // Made anew as the whole file's sound is, alone: raw MP3.
        steps.sound = QStringList{input}
                      << ReaderOptions(source) << QStringLiteral("-ovc") << QStringLiteral("copy")
                      << EncoderSoundOptions(profile, quality, source) << NoSyncCorrection
                      << QStringLiteral("-of") << QStringLiteral("rawaudio") << QStringLiteral("-o")
                      << output;
        steps.mux = QStringList{input, QStringLiteral("-audiofile"), sound};
    } else {
        // As the split copied it (Matroska).
        steps.mux = QStringList{input, QStringLiteral("-audiofile"), sound,
                                QStringLiteral("-audio-demuxer"), QStringLiteral("lavf")};
    }
    steps.mux = withInfo(steps.mux << QStringLiteral("-ovc") << QStringLiteral("copy")
                                   << QStringLiteral("-oac") << QStringLiteral("copy")
                                   << NoSyncCorrection << QStringLiteral("-o") << outputPath,
                         info);
    return steps;
}
