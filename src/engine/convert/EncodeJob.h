#pragma once

#include "EncodeFailure.h"
#include "EncodeProfile.h"
#include "EncodeQuality.h"
#include "EncoderArguments.h"
#include "engine/helpers/ProcessLauncher.h"
#include "protocol/ProbeCodec.h"

#include <QString>

class ConversionBatch;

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
    // Has the runner try the file in at most `mostPieces` pieces, one encoder each, where it
    // gains: answers how many (1: converted whole).
    int splitInto(int mostPieces, const ConversionBatch& batch);
    // Where a numbered result was placed (once the runner has placed it); empty for the
    // others.
    QString placedPath() const;
    // Why a file that would have gained was converted whole after all, or nothing.
    const QString& notSplitReason() const { return notSplit_; }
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
    long long sourceBytes_ = 0;
    ProbeFacts probed_;
    QString info_, writtenPath_;
    QString notSplit_;
};
