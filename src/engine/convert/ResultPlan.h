#pragma once

#include <QHash>
#include <QString>

// Which sources of a batch give which results, decided before any encoder starts: no two
// sources give one result. The window's run and veltrano-convert plan their batches alike.
class ResultPlan {
public:
    enum class Fate {
        Convert,
        SameSourceAgain,  // the source that gives this result already (named twice)
        SameResult,       // an earlier, other source gives this result
    };
    struct Planned {
        Fate fate = Fate::Convert;
        QString earlierSource;  // the one planned first, for SameSourceAgain and SameResult
    };

    // Plans `source` to give the result at `output`. Results are told apart by the file their
    // folder is and their name, sources by the file they are, so two spellings of one path
    // agree.
    Planned add(const QString& source, const QString& output);

private:
    QString resultKey(const QString& output);

    QHash<QString, QString> sourceOfResult_;    // by the result's key
    QHash<QString, QString> folderIdentities_;  // by the folder's path
};
