#include "ConversionBatch.h"

#include "files/OpenFiles.h"
#include "files/ResultFiles.h"

ConversionBatch::ConversionBatch() : placedList_(PlacedResultList::Make()) {}

ConversionBatch::~ConversionBatch() {
    CloseFile(placedList_);
}

void ConversionBatch::setProber(const QString& path) {
    prober_ = std::make_unique<StreamProbe>(path);
    proberPath_ = path;
    prober_->setAnswerWait(answerWait_);
}

void ConversionBatch::setAnswerWait(StreamProbe::AnswerWait wait) {
    answerWait_ = std::move(wait);
    if (prober_) prober_->setAnswerWait(answerWait_);
}

ProbeFacts ConversionBatch::probe(int sourceFd) const {
    // Without a probe program there is no reader to start, and the source fails saying so.
    if (!prober_) prober_ = std::make_unique<StreamProbe>(QString());
    return prober_->probe(sourceFd, stopAsked_);
}

ProbeFacts ConversionBatch::countFrames(int fd) const {
    if (!prober_) prober_ = std::make_unique<StreamProbe>(QString());
    return prober_->countFrames(fd, stopAsked_);
}
