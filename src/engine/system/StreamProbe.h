#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

#include <sys/types.h>

// What the stream probe learns of a source: whether it is a video at all, the rate at which
// its frames follow each other, its picture and its sound.
struct ProbedSource {
    enum class Verdict { MediaContainer, NotAVideo, Unreadable, Stopped };
    Verdict verdict = Verdict::MediaContainer;
    // Why not a video ("it holds Apple HTTP Live Streaming"), or why it could not be read
    // ("the reader stopped on signal 11 (Segmentation fault)").
    QString reason;
    // Why the reader could not be started (errno), or 0.
    int systemError = 0;
    // libavformat's demuxer that read it ("asf"), for the encoder to read it with; empty
    // where none was found.
    QString demuxer;
    // For a media container: the encoder's -ofps argument, and the same as a fraction;
    // where nothing can be learnt, what the encoder has always been given.
    QString frameRate = QStringLiteral("23.976");
    int rateNumerator = 24000, rateDenominator = 1001;
    // Whether the probe learnt the rate, and how the frames keep to it: each one after the
    // other (steady), on the rate with frames missing (placed by their times, the one before
    // repeated in a gap), or at no constant rate (the rate is then 60, and each frame is
    // placed by its own time).
    enum class Timing { Steady, WithGaps, Varies };
    bool rateLearnt = false;
    Timing timing = Timing::WithGaps;
    // Whether the probe read the streams at all; then the first video and sound stream's
    // numbers among their type, as the encoder's -vid and -aid take them (-1: none).
    bool streamsLearnt = false;
    int videoStream = -1, audioStream = -1;
    // What its streams say, 0 where the probe could not tell: the picture's size and the
    // shape of its pixels (width over height), the first sound's channels and sample rate.
    int width = 0, height = 0;
    int pixelAspectNumerator = 1, pixelAspectDenominator = 1;
    int audioChannels = 0, audioSampleRate = 0;
    bool hasAudio = false;
    // How long it says it plays, in seconds; negative where it does not say.
    double seconds = -1;
    // Counted (StreamProbe::countFrames): the first video stream's frames with a picture,
    // and the seconds from the first to the last; -1 where they were not counted.
    long long frames = -1;
    double framesSeconds = 0;
};

// The facts of a probe's answer (ProbeProtocol.h) and how its reader ended. Everything
// before the answer's last line is a confined reader's word: what makes no sense there makes
// the source unreadable.
ProbedSource ReadProbeAnswer(const QByteArray& answer);

// The stream probe of a batch: the program veltrano-probe (ProbeProtocol.h), started at once
// (it loads its libraries while the batch gets ready) and kept until this object goes. It
// parses each source in a sandboxed process of its own, with limits on memory and time:
// nothing of a source is parsed in this process, and a crash, a hang or a greedy file there
// fails that one file.
class StreamProbe {
public:
    explicit StreamProbe(QString program);
    ~StreamProbe();
    StreamProbe(const StreamProbe&) = delete;
    StreamProbe& operator=(const StreamProbe&) = delete;

    // How an answer is waited for: at most `milliseconds` for `fd` to turn readable, and
    // whether it did. A window handles its events meanwhile; without one, a plain wait.
    using AnswerWait = std::function<bool(int fd, int milliseconds)>;
    void setAnswerWait(AnswerWait wait) { answerWait_ = std::move(wait); }
    // Whether an exchange is under way: one at a time, so none starts from within the wait.
    bool exchanging() const { return exchanging_; }

    // Probes the source open as `sourceFd`; ends the probe at once when `stopAsked` says so.
    ProbedSource probe(int sourceFd, const std::function<bool()>& stopAsked = {});
    // Counts the frames of the file open as `fd`, read to its end in the same sandbox: to
    // check a result against its source; ends the count at once when `stopAsked` says so.
    ProbedSource countFrames(int fd, const std::function<bool()>& stopAsked = {});

private:
    bool start(int& error);
    ProbedSource exchange(char request, int sourceFd, const std::function<bool()>& stopAsked);
    bool ask(char request, int sourceFd, int answer);
    // Reads the answer until the server closes it; false when it stopped answering first.
    bool readAnswer(int answerFd, QByteArray& answer, const std::function<bool()>& stopAsked,
                    bool& stopSent);
    // Ends the server; one that is not `answering` any more is killed.
    void end(bool answering);

    QString program_;
    pid_t server_ = -1;
    int socket_ = -1;
    AnswerWait answerWait_;
    bool exchanging_ = false;
};
