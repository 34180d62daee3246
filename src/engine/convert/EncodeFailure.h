#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Why a file did not become a result.
enum class EncodeFailure {
    None,
    SourceUnreadable,    // gone, or not readable
    SourceNotRegular,    // a folder, FIFO, socket or device (or a link to one)
    SourceForeignLink,   // a link another user put there: not followed
    SourceProtected,     // protected by DRM: it would decode to noise
    NotAVideo,           // no media container: a playlist, a script, an image, anything
    ReaderFailed,        // its stream probe crashed, ran out of memory or time
    OutsideProfile,      // the probe could not learn what the profile's limits need
    WouldReplaceSource,  // the result's path is a source of the batch
    CannotWrite,         // no result file can be made in the output folder
    NoPrivateFile,       // nor the private file the encoder writes where it cannot reach it
    OutputForeignLink,   // the output folder's path holds a link another user put there
    OutputFolderTaken,   // a link or a file stands where a kept folder is to be made
    CannotNameInFolder,  // a file made there could be neither named nor removed again
    CannotStart,         // the encoder could not be started
    EncoderFailed,       // it exited with another code than 0, or was killed
    IncompleteResult,    // it exited with 0, but its file is no complete AVI
    NoPicture,           // it exited with 0, but its AVI holds no frame of picture
    DiskFull,            // the same on a disk that is (nearly) full
    PrivateDiskFull,     // the same, the disk of its private file being full
    TooLarge,            // its result grew past what the source can need: it was stopped
    ResultProtected,     // an earlier result is there that this user may not write
    CannotPlace,         // the result could not take its final name
    ResultOfAnother,     // its name leads to another result of the batch (letter case)
    Stopped,             // its runner was told to stop, and did
    Skipped,             // the user stopped this one file, and its runner did
    HelperUpdated,       // the runner or the probe is of another version: Veltrano was updated
};

// The failure an ended runner's exit code stands for.
EncodeFailure FailureOfExitCode(int exitCode);

// Why, in a few words for a person: the failure and, for an encoder that failed, its exit
// code or the signal that ended it; with the system's words for `errorNumber` when set.
QString DescribeFailure(EncodeFailure failure, int exitCode, int errorNumber = 0);

// The last `count` non-empty lines of the encoder's output, each safe to print: its
// progress lines end in CR, and control characters are shown as escapes. A line where the
// encoder says why it gave up comes first when it is not among them.
QStringList LastOutputLines(const QByteArray& output, int count);
