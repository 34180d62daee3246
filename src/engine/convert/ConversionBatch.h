#pragma once

#include "EncodeProfile.h"
#include "EncodeQuality.h"
#include "PlacedResults.h"
#include "SourceIdentities.h"
#include "StagedEncoder.h"
#include "engine/helpers/StreamProbe.h"

#include <QString>

#include <QStringList>

#include <functional>
#include <memory>

// What the files of one batch share: the staged encoder they all run, the sources no
// result may replace, and the folders of the results placed so far. The window's run and
// veltrano-convert each keep one for a batch and convert its files through FileConversion.
class ConversionBatch {
public:
    ConversionBatch();
    ~ConversionBatch();
    ConversionBatch(const ConversionBatch&) = delete;
    ConversionBatch& operator=(const ConversionBatch&) = delete;

    // Without one (staging failed), every file fails to start.
    void setEncoder(StagedEncoder encoder) { encoder_ = std::move(encoder); }
    const StagedEncoder& encoder() const { return encoder_; }
    // The stream probe (the program veltrano-probe at `path`) that reads each source before
    // the encoder does; without one, no source can be read.
    void setProber(const QString& path);
    const QString& proberPath() const { return proberPath_; }
    // How the probe's answers are waited for (a window handles its events meanwhile).
    void setAnswerWait(StreamProbe::AnswerWait wait);
    // What the probe learns of the source open as `sourceFd`, stopped when the batch is.
    ProbeFacts probe(int sourceFd) const;
    // The frames of the file open as `fd`, counted by the same probe to its end.
    ProbeFacts countFrames(int fd) const;
    // Whether the probe is answering one of them now: no other file may start meanwhile.
    bool probing() const { return prober_ && prober_->exchanging(); }

    // Adds the next source; the first is source 0.
    void addSource(const QString& path) { sources_.add(path); }
    const SourceIdentities& sources() const { return sources_; }
    // Which source (the first that it is) a result at `output` would replace.
    std::optional<int> sourceReplacedBy(const QString& output) const {
        return sources_.positionAt(output);
    }

    void resultPlaced(const QString& output) { placed_.add(output); }
    // The list its runners share of the results placed, by the files they are.
    int placedResultList() const { return placedList_; }
    // Whether results take their sources' dates (the default): for an archive of home
    // videos a file's date is often the only record of when it was taken.
    void setKeepDates(bool keep) { keepDates_ = keep; }
    bool keepsDates() const { return keepDates_; }
    void setQuality(EncodeQuality quality) { quality_ = quality; }
    EncodeQuality quality() const { return quality_; }
    void setProfile(EncodeProfile profile) { profile_ = profile; }
    EncodeProfile profile() const { return profile_; }
    // Whether a long file may be converted in pieces on encoders that would be idle (the
    // default).
    void setSplitFiles(bool split) { splitFiles_ = split; }
    bool splitsFiles() const { return splitFiles_; }
    // Whether a result replaces nothing: it takes the first free name of "clip.avi",
    // "clip (2).avi", ... (otherwise, the default, it replaces a result there).
    void setNumberResults(bool number) { numberResults_ = number; }
    bool numbersResults() const { return numberResults_; }
    // Whether results keep their sources' folders below the output folder: the folders of a
    // result that are not there are made.
    void setKeepFolders(bool keep) { keepFolders_ = keep; }
    bool keepsFolders() const { return keepFolders_; }
    // Asked while a file is being prepared (its source probed): true once the batch is to
    // stop.
    void setStopAsked(std::function<bool()> stopAsked) { stopAsked_ = std::move(stopAsked); }
    const std::function<bool()>& stopAsked() const { return stopAsked_; }
    // Flushes the folders of the placed results to disk once; returns those that failed.
    QStringList flush() { return placed_.flush(); }

private:
    std::function<bool()> stopAsked_;
    StreamProbe::AnswerWait answerWait_;
    StagedEncoder encoder_;
    mutable std::unique_ptr<StreamProbe> prober_;
    QString proberPath_;
    SourceIdentities sources_;
    PlacedResults placed_;
    int placedList_;
    bool keepDates_ = true;
    EncodeQuality quality_ = EncodeQuality::Standard;
    EncodeProfile profile_ = EncodeProfile::Standard;
    bool splitFiles_ = true;
    bool numberResults_ = false;
    bool keepFolders_ = false;
};
