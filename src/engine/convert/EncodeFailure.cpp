#include "EncodeFailure.h"

#include "engine/base/PrintableText.h"
#include "engine/system/FileSystem.h"
#include "protocol/RunnerCodec.h"

#include <QRegularExpression>

#include <algorithm>
#include <cstring>

namespace {
// Each failure with the words a person reads for it, and the runner's exit code for it
// where the runner tells it (NoCode: it does not): one table from the runner's verdict to
// its text. A failure with several rows reads the one of its exit code, else its first.
constexpr int NoCode = -1;
struct FailureText {
    EncodeFailure failure;
    int exitCode;
    const char* reason;
};
constexpr FailureText FailureTexts[] = {
    {EncodeFailure::None, 0, "converted"},
    {EncodeFailure::SourceUnreadable, NoCode, "cannot be read (gone, or no permission)"},
    {EncodeFailure::SourceNotRegular, NoCode, "not a regular file"},
    {EncodeFailure::SourceProtected, NoCode, "it is protected (DRM) and cannot be converted"},
    {EncodeFailure::NotAVideo, NoCode, "it is not a video file"},
    {EncodeFailure::ReaderFailed, NoCode, "it could not be read"},
    {EncodeFailure::OutsideProfile, NoCode, "it cannot be made to fit the home players' profile"},
    {EncodeFailure::WouldReplaceSource, NoCode, "its result would replace a source file"},
    {EncodeFailure::CannotWrite, NoCode, "cannot write to the output folder"},
    {EncodeFailure::NoPrivateFile, NoCode,
     "no private file for the encoder's result could be made (in the cache folder or "
     "/var/tmp)"},
    {EncodeFailure::CannotNameInFolder, NoCode,
     "the output folder is a shared (sticky) folder on a share that shows every file as "
     "another user's: no file made there could be named or removed again; an empty hidden "
     "file of yours stays there"},
    {EncodeFailure::OutputForeignLink, NoCode,
     "the way to the output folder holds a link another user put there, not followed"},
    {EncodeFailure::OutputFolderTaken, NoCode,
     "a link or a file stands where a folder of its result is to be made, not followed"},
    {EncodeFailure::CannotStart, CannotStartProgram, "the encoder could not be started"},
    {EncodeFailure::CannotStart, ProgramNotStartedForNow,
     "the encoder could not be started: the system had no process or open file to spare"},
    {EncodeFailure::IncompleteResult, ResultIncomplete,
     "the encoder exited with 0 but left no complete AVI"},
    {EncodeFailure::NoPicture, ResultWithoutPicture,
     "it holds no picture: the encoder found no frame of video to convert"},
    {EncodeFailure::DiskFull, ResultOnFullDisk,
     "the encoder exited with 0 but left no complete AVI: the disk is full"},
    {EncodeFailure::PrivateDiskFull, PrivateResultOnFullDisk,
     "the encoder exited with 0 but left no complete AVI: the disk is full"},
    {EncodeFailure::DiskFull, ResultFillsDisk, "the encoder was stopped: the disk is full"},
    {EncodeFailure::PrivateDiskFull, PrivateResultFillsDisk,
     "the encoder was stopped: the disk is full"},
    {EncodeFailure::TooLarge, ResultTooLarge,
     "the encoder was stopped: its result grew past what its source can need"},
    {EncodeFailure::ResultProtected, ResultProtected,
     "an earlier result that you may not write is in the way; it was kept"},
    {EncodeFailure::CannotPlace, ResultNotPlaced,
     "the result could not take its name in the output folder"},
    {EncodeFailure::ResultOfAnother, ResultOfAnother,
     "its result would replace the result of another file of the batch (the disk does not "
     "tell letter case apart); that one was kept"},
    {EncodeFailure::Stopped, NoCode, "stopped before it was converted"},
    {EncodeFailure::Skipped, NoCode, "skipped as asked before it was converted"},
    {EncodeFailure::EncoderFailed, ProgramLost, "the encoder's end could not be learnt"},
    {EncodeFailure::EncoderFailed, ProgramUsedReservedCode,
     "the encoder exited with a code of 113 to 127"},
    {EncodeFailure::HelperUpdated, CallRefused,
     "Veltrano was updated while converting; start the batch again"},
};

// Looks for the row with both this failure and this code, and falls back on the failure's first
// row. CannotStart with a code of neither of its rows thus reads plainly "the encoder could not be
// started".
QString describeReason(EncodeFailure failure, int exitCode) {
    // The folder walk says the same of the links it leaves out.
    if (failure == EncodeFailure::SourceForeignLink) return FileSystem::ForeignLinkReason;
    const FailureText* first = nullptr;
    for (const FailureText& row : FailureTexts) {
        if (row.failure != failure) continue;
        if (row.exitCode == exitCode) {
            first = &row;
            break;
        }
        if (!first) first = &row;
    }
    // EncoderFailed may not fall back on its first row: an ordinary exit with 1 would then read as
    // an end that could not be learnt. It needs the exact code, and otherwise goes on to the
    // wording by number below.
    if (first && (failure != EncodeFailure::EncoderFailed || first->exitCode == exitCode))
        return QString::fromLatin1(first->reason);
    // The encoder's own end: its code, or the signal that ended it.
    if (exitCode > 128 && exitCode < 128 + 65)
        return QStringLiteral("the encoder was killed by signal %1 (%2)")
            .arg(exitCode - 128)
            .arg(QString::fromLocal8Bit(::strsignal(exitCode - 128)));
    return QStringLiteral("the encoder exited with code %1").arg(exitCode);
}

// What the encoder says when it gives up, wherever in its output that is.
bool isNotable(const QString& line) {
    // Built once and kept for later calls. It matches anywhere in a line and minds letter case, so
    // "Fatal" counts and "fatal" does not.
    static const QRegularExpression notable(
        QStringLiteral("Cannot open|Empty file\\?|Video stream is mandatory|No space left|Fatal|"
                       "[Ff]ailed to open|Cannot find codec"));
    return notable.match(line).hasMatch();
}
}  // namespace

// The first row with the code decides, so a code should stand for one failure only. Codes the
// encoder chose itself, such as 1, have no row and become EncoderFailed.
EncodeFailure FailureOfExitCode(int exitCode) {
    for (const FailureText& row : FailureTexts)
        if (row.exitCode == exitCode) return row.failure;
    return EncodeFailure::EncoderFailed;
}

// An error number of 0 means that there is none to tell. CannotWrite with EACCES reads "cannot
// write to the output folder (Permission denied)" in an English locale.
QString DescribeFailure(EncodeFailure failure, int exitCode, int errorNumber) {
    const QString reason = describeReason(failure, exitCode);
    if (errorNumber == 0) return reason;
    return reason + QStringLiteral(" (") + QString::fromLocal8Bit(::strerror(errorNumber)) + u')';
}

// Lines are made printable and trimmed before they are counted, so blank ones take up none of
// `count`. The answer can hold one line more than `count`, when a notable earlier line is put in
// front.
QStringList LastOutputLines(const QByteArray& output, int count) {
    // A CR followed by LF leaves an empty part between them, which the split skips.
    static const QRegularExpression lineBreak(QStringLiteral("[\r\n]"));
    QStringList all;
    for (const QString& line : QString::fromLocal8Bit(output).split(lineBreak, Qt::SkipEmptyParts))
        if (const QString printable = PrintableText(line).trimmed(); !printable.isEmpty())
            all.append(printable);
    const qsizetype lastFrom = std::max<qsizetype>(0, all.size() - count);
    QStringList lines;
    // Searches backwards from the line just before the tail, index 6 in that example, and so finds
    // the notable line nearest to the end. When the tail is the whole output, the search starts at
    // crend() and finds nothing.
    const auto earlier =
        std::find_if(all.crbegin() + (all.size() - lastFrom), all.crend(), isNotable);
    const bool alreadyShown = std::any_of(all.cbegin() + lastFrom, all.cend(), isNotable);
    // A notable line already in the tail is enough, and no earlier one is added.
    if (earlier != all.crend() && !alreadyShown) lines.append(*earlier);
    lines.append(all.mid(lastFrom));
    return lines;
}
