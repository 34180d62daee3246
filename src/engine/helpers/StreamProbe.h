#pragma once

#include "protocol/ProbeCodec.h"

#include <QByteArray>
#include <QString>

#include <functional>

#include <sys/types.h>

// The stream probe of a batch: the program veltrano-probe (ProbeCodec.h), started at once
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
    ProbeFacts probe(int sourceFd, const std::function<bool()>& stopAsked = {});
    // Counts the frames of the file open as `fd`, read to its end in the same sandbox: to
    // check a result against its source; ends the count at once when `stopAsked` says so.
    ProbeFacts countFrames(int fd, const std::function<bool()>& stopAsked = {});

private:
    bool start(int& error);
    ProbeFacts exchange(char request, int sourceFd, const std::function<bool()>& stopAsked);
    bool ask(char request, int sourceFd, int answer);
    // Reads the answer until the server closes it; false when it stopped answering first.
    bool readAnswer(int answerFd, std::string& answer, const std::function<bool()>& stopAsked,
                    bool& stopSent);
    // Ends the server; one that is not `answering` any more is killed.
    void end(bool answering);

    QString program_;
    pid_t server_ = -1;
    int socket_ = -1;
    AnswerWait answerWait_;
    bool exchanging_ = false;
};
