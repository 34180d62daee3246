#pragma once

#include "EncodeProfile.h"
#include "EncodeQuality.h"

#include <QString>
#include <QStringList>

struct ProbeFacts;

// The encoder's arguments for one file: an argument vector, never a command string.
// `source` is what the stream probe saw of it (its frame rate, so no frame is dropped or
// repeated, its picture and sound for the players' profile); `info`, when not empty, the
// INFO tags the result carries (EncoderInfo).
QStringList EncoderArguments(const QString& sourcePath, const QString& outputPath,
                             const ProbeFacts& source, EncodeProfile profile, EncodeQuality quality,
                             const QString& info = {});

// The encoder's -info value that carries a source's content description into the AVI's INFO
// tags (name, artist, copyright, comment); empty when it says nothing. Each value stands in
// the encoder's length-prefixed form (%BYTES%value), so no character of it (":", "=", ",",
// quotes, line breaks) can start another option; control characters become spaces, and a
// value is cut at 512 bytes.
struct AsfFacts;
QString EncoderInfo(const AsfFacts& facts);

// The encoder's arguments for each step of a file converted in `pieces` pieces (the runner's
// --pieces), after the program's name, with the files each step is given (PieceFd): each
// piece's picture made as the whole file's, its sound made anew once from the whole source
// (players) or copied as the split left it, the pieces joined, and the sound added to them,
// written to `outputPath` with the INFO tags `info`. For a source without sound, the join
// writes the result and there is no sound or mux step.
struct PieceArguments {
    QStringList piece, sound, join, mux;
};
PieceArguments EncoderPieceArguments(const QString& outputPath, const ProbeFacts& source,
                                     EncodeProfile profile, EncodeQuality quality, int pieces,
                                     const QString& info = {});
