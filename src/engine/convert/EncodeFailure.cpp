#include "EncodeFailure.h"

#include "engine/base/PrintableText.h"
#include "engine/system/RunnerProtocol.h"

#include <QRegularExpression>

#include <cstring>

EncodeFailure FailureOfExitCode(int exitCode) {
    switch (exitCode) {
        case 0:
            return EncodeFailure::None;
        case ResultIncomplete:
            return EncodeFailure::IncompleteResult;
        case ResultNotPlaced:
            return EncodeFailure::CannotPlace;
        case CannotStartProgram:
            return EncodeFailure::CannotStart;
        default:
            // Negative: a start error code.
            return exitCode < 0 ? EncodeFailure::CannotStart : EncodeFailure::EncoderFailed;
    }
}

QString DescribeFailure(EncodeFailure failure, int exitCode) {
    switch (failure) {
        case EncodeFailure::None:
            return QStringLiteral("converted");
        case EncodeFailure::SourceUnreadable:
            return QStringLiteral("cannot be read (gone, or no permission)");
        case EncodeFailure::SourceNotRegular:
            return QStringLiteral("not a regular file");
        case EncodeFailure::WouldReplaceSource:
            return QStringLiteral("its result would replace a source file");
        case EncodeFailure::CannotWrite:
            return QStringLiteral("cannot write to the output folder");
        case EncodeFailure::CannotStart:
            return QStringLiteral("the encoder could not be started");
        case EncodeFailure::IncompleteResult:
            return QStringLiteral(
                "the encoder exited with 0 but left no complete AVI "
                "(is the disk full?)");
        case EncodeFailure::CannotPlace:
            return QStringLiteral("the result could not take its name in the output folder");
        case EncodeFailure::EncoderFailed:
            break;
    }
    if (exitCode == ProgramLost) return QStringLiteral("the encoder's end could not be learnt");
    if (exitCode == ProgramUsedReservedCode)
        return QStringLiteral("the encoder exited with a code of 120 to 127");
    if (exitCode > 128 && exitCode < 128 + 65)
        return QStringLiteral("the encoder was killed by signal %1 (%2)")
            .arg(exitCode - 128)
            .arg(QString::fromLocal8Bit(::strsignal(exitCode - 128)));
    return QStringLiteral("the encoder exited with code %1").arg(exitCode);
}

QStringList LastOutputLines(const QByteArray& output, int count) {
    static const QRegularExpression lineBreak(QStringLiteral("[\r\n]"));
    QStringList lines;
    const QStringList all = QString::fromLocal8Bit(output).split(lineBreak, Qt::SkipEmptyParts);
    for (qsizetype i = std::max<qsizetype>(0, all.size() - count); i < all.size(); ++i) {
        const QString line = PrintableText(all[i]).trimmed();
        if (!line.isEmpty()) lines.append(line);
    }
    return lines;
}
