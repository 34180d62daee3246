#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

class ConversionBatch;

// Sources that go to the desktop's trash once their results are checked ("AfterConvert=trash",
// veltrano-convert --trash-sources): nothing is ever deleted outright, and the file manager
// can restore each one. A source goes only when every use of it in the batch is done (one
// source may be listed twice), one made its result now, and none failed, was skipped or
// stopped, or kept a result from before; and then only when its result checks out: a
// complete AVI whose video holds as many frames as the source's and plays within 0.2 s of
// its time, both counted by the batch's sandboxed probe.
class SourceTrash {
public:
    SourceTrash(const ConversionBatch& batch, const QStringList& sources);

    // How a use of a source ended.
    enum class Use {
        Converted,   // into `result`, made now
        Neutral,     // not converted, as another use of the same source made the result
        NotTrashed,  // failed, skipped, stopped, or a result from before kept
    };
    // One use of `source` is done. Once all are, and the source is to go, it is checked and
    // moved to the trash; answers why it stays where it could not go (empty otherwise).
    QString done(const QString& source, Use use, const QString& result = {});

private:
    // Checks `result` against `source` and moves `source` to the trash; why not, or empty.
    QString trashIfFaithful(const QString& source, const QString& result) const;

    const ConversionBatch& batch_;
    QHash<QString, int> usesLeft_;
    QHash<QString, QString> resultOf_;  // of a source one of whose uses converted it
    QHash<QString, bool> kept_;         // of a source one of whose uses keeps it
};
