#include "EncodeFailure.h"

#include "engine/base/PrintableText.h"
#include "engine/system/FileSystem.h"
#include "files/RunnerProtocol.h"

#include <QRegularExpression>

#include <algorithm>
#include <cstring>

EncodeFailure FailureOfExitCode(int exitCode) {
    switch (exitCode) {
        case 0:
            return EncodeFailure::None;
        case ResultIncomplete:
            return EncodeFailure::IncompleteResult;
        case ResultOnFullDisk:
            return EncodeFailure::DiskFull;
        case ResultProtected:
            return EncodeFailure::ResultProtected;
        case ResultNotPlaced:
            return EncodeFailure::CannotPlace;
        case ResultOfAnother:
            return EncodeFailure::ResultOfAnother;
        case CannotStartProgram:
        case ProgramNotStartedForNow:
            return EncodeFailure::CannotStart;
        default:
            return EncodeFailure::EncoderFailed;
    }
}

namespace {
// What the encoder says when it gives up, wherever in its output that is.
bool isNotable(const QString& line) {
    static const QRegularExpression notable(
        QStringLiteral("Cannot open|Empty file\\?|Video stream is mandatory|No space left|Fatal|"
                       "[Ff]ailed to open|Cannot find codec"));
    return notable.match(line).hasMatch();
}

QString describeReason(EncodeFailure failure, int exitCode);
}  // namespace

QString DescribeFailure(EncodeFailure failure, int exitCode, int errorNumber) {
    const QString reason = describeReason(failure, exitCode);
    if (errorNumber == 0) return reason;
    return reason + QStringLiteral(" (") + QString::fromLocal8Bit(::strerror(errorNumber)) + u')';
}

namespace {
QString describeReason(EncodeFailure failure, int exitCode) {
    switch (failure) {
        case EncodeFailure::None:
            return QStringLiteral("converted");
        case EncodeFailure::SourceUnreadable:
            return QStringLiteral("cannot be read (gone, or no permission)");
        case EncodeFailure::SourceNotRegular:
            return QStringLiteral("not a regular file");
        case EncodeFailure::SourceProtected:
            return QStringLiteral("it is protected (DRM) and cannot be converted");
        case EncodeFailure::SourceForeignLink:
            return FileSystem::ForeignLinkReason;
        case EncodeFailure::WouldReplaceSource:
            return QStringLiteral("its result would replace a source file");
        case EncodeFailure::CannotWrite:
            return QStringLiteral("cannot write to the output folder");
        case EncodeFailure::CannotNameInFolder:
            return QStringLiteral(
                "the output folder is a shared (sticky) folder on a share that shows every "
                "file as another user's: no file made there could be named or removed again; "
                "an empty hidden file of yours stays there");
        case EncodeFailure::OutputForeignLink:
            return QStringLiteral(
                "the way to the output folder holds a link another user put "
                "there, not followed");
        case EncodeFailure::CannotStart:
            if (exitCode == ProgramNotStartedForNow)
                return QStringLiteral(
                    "the encoder could not be started: the system had no "
                    "process or open file to spare");
            return QStringLiteral("the encoder could not be started");
        case EncodeFailure::IncompleteResult:
            return QStringLiteral("the encoder exited with 0 but left no complete AVI");
        case EncodeFailure::DiskFull:
            return QStringLiteral(
                "the encoder exited with 0 but left no complete AVI: the disk is full");
        case EncodeFailure::ResultProtected:
            return QStringLiteral(
                "an earlier result that you may not write is in the way; it was kept");
        case EncodeFailure::CannotPlace:
            return QStringLiteral("the result could not take its name in the output folder");
        case EncodeFailure::ResultOfAnother:
            return QStringLiteral(
                "its result would replace the result of another file of the batch (the disk "
                "does not tell letter case apart); that one was kept");
        case EncodeFailure::Stopped:
            return QStringLiteral("stopped before it was converted");
        case EncodeFailure::EncoderFailed:
            break;
    }
    if (exitCode == ProgramLost) return QStringLiteral("the encoder's end could not be learnt");
    if (exitCode == ProgramUsedReservedCode)
        return QStringLiteral("the encoder exited with a code of 119 to 127");
    if (exitCode > 128 && exitCode < 128 + 65)
        return QStringLiteral("the encoder was killed by signal %1 (%2)")
            .arg(exitCode - 128)
            .arg(QString::fromLocal8Bit(::strsignal(exitCode - 128)));
    return QStringLiteral("the encoder exited with code %1").arg(exitCode);
}
}  // namespace

QStringList LastOutputLines(const QByteArray& output, int count) {
    static const QRegularExpression lineBreak(QStringLiteral("[\r\n]"));
    QStringList all;
    for (const QString& line : QString::fromLocal8Bit(output).split(lineBreak, Qt::SkipEmptyParts))
        if (const QString printable = PrintableText(line).trimmed(); !printable.isEmpty())
            all.append(printable);
    const qsizetype lastFrom = std::max<qsizetype>(0, all.size() - count);
    QStringList lines;
    const auto earlier =
        std::find_if(all.crbegin() + (all.size() - lastFrom), all.crend(), isNotable);
    const bool alreadyShown = std::any_of(all.cbegin() + lastFrom, all.cend(), isNotable);
    if (earlier != all.crend() && !alreadyShown) lines.append(*earlier);
    lines.append(all.mid(lastFrom));
    return lines;
}
