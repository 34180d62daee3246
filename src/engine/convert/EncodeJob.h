#pragma once

#include "EncodeFailure.h"
#include "EncodeProfile.h"
#include "EncodeQuality.h"
#include "engine/helpers/ProcessLauncher.h"

#include <QString>

class ConversionBatch;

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

// One file through the encoder, prepared as safely as it can be: the source opened as
// the regular file it is, an unnamed result file made in the output folder, and the
// request that starts the runner, which has the encoder write there and places the
// result. Nothing runs until the caller starts request(); the job is kept until the
// runner has ended, and then removes whatever the runner left (nothing, normally).
class EncodeJob {
public:
    // `batch` gives the staged encoder, the sources no result may replace, the list of
    // results placed, whether results keep their sources' dates and the quality asked for.
    EncodeJob(const ConversionBatch& batch, const QString& source, const QString& output);
    ~EncodeJob();
    EncodeJob(const EncodeJob&) = delete;
    EncodeJob& operator=(const EncodeJob&) = delete;

    // None when the job is ready to start.
    EncodeFailure preparationFailure() const { return failure_; }
    // The system's error number behind the preparation failure, or 0.
    int preparationError() const { return errorNumber_; }
    // What more there is to say of it, or nothing ("it holds a concatenation script").
    const QString& preparationDetail() const { return detail_; }
    const LaunchRequest& request() const { return request_; }
    // How far into the source the encoder has come, in seconds (0 before it says).
    double encodedSeconds() const;
    // Where the result is written, and the encoder's private file where there is one.
    const QString& outputFolder() const { return outputFolder_; }
    const QString& privateFolder() const { return privateFolder_; }
    // Why a result that grew past its bound failed: "its result grew past 310 MB, more than a
    // 60-second source can need".
    QString describeBound() const;

private:
    void prepare(const ConversionBatch& batch, const QString& source, const QString& output);
    void fail(EncodeFailure failure, int errorNumber);

    LaunchRequest request_;
    EncodeFailure failure_ = EncodeFailure::None;
    int errorNumber_ = 0;
    QString detail_;
    QString outputFolder_, privateFolder_;
    double sourceSeconds_ = 0;
};
