#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// What a source's ASF header says of it.
struct AsfFacts {
    // Its playing time (play duration less preroll); none for a live capture (broadcast
    // flag) or a header that does not say.
    std::optional<double> declaredSeconds;
    int audioStreams = 0;
    // Its (first) video stream's picture, in pixels; 0 when the header has none.
    int pictureWidth = 0, pictureHeight = 0;
    // Protected by Windows Media DRM (a Content Encryption or Extended Content Encryption
    // object): it decodes to noise without its licence.
    bool isProtected = false;
    // Its content description, as its author wrote it: data, never options.
    QString title, author, copyright, description;
};

// Reads the header of the ASF (WMV) file open as `fd`; a few kilobytes, through pread.
AsfFacts ReadAsfFacts(int fd);

// The playing time an AVI's headers give (its video stream's, else its audio's); none when
// they say nothing readable.
std::optional<double> AviSeconds(int fd);

// What is worth a warning about the result open as `result` (-1: unknown), converted from
// the source open as `source`: a result clearly shorter than the source says it is (a
// damaged or cut-off source), audio tracks the encoder left out, and, where it was to keep
// its source's date (`keptDates`), a disk that refused it.
QStringList ResultWarnings(int source, int result, bool keptDates);
