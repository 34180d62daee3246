#pragma once

#include <QString>

// What a source's header tells of the work it is for the encoder.
struct SourceWork {
    double seconds = -1;  // its playing time; negative when the header does not tell
    double work = -1;     // that times its picture's size; negative when either is unknown
};

// Reads the header of `source` (a live capture, a file without video or no ASF file tells
// nothing). Only a file whose access time the read leaves as it was is read (the user's
// own), so that its result can still take that time; another user's tells nothing.
SourceWork ExpectedWork(const QString& source);
