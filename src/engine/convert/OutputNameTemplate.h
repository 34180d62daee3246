#pragma once

#include "EncodeProfile.h"
#include "EncodeQuality.h"

#include <QList>
#include <QString>

#include <optional>

// How results are named: a template of text and fields, ".avi" always added. The fields:
// {name} (the source's name without its last extension), {folder} (the name of the folder
// the source is in), {date} (the source's modification date, YYYY-MM-DD), {profile} and
// {quality} (as veltrano-convert spells them). The default, "{name}", names every result as
// OutputFileName does; a name another template makes that is longer than a disk takes
// (255 bytes) is shortened at a character's end, keeping ".avi".
class OutputNameTemplate {
public:
    OutputNameTemplate();  // "{name}"
    // The template `text`; none, with `why` saying why, when it is empty, holds "/" or a
    // control character, or names a field this program does not know.
    static std::optional<OutputNameTemplate> Read(const QString& text, QString& why);

    bool isDefault() const { return isDefault_; }
    // The result's name for the source at `sourcePath`, converted with `profile` and
    // `quality`.
    QString nameFor(const QString& sourcePath, EncodeProfile profile, EncodeQuality quality) const;

private:
    struct Piece {
        bool isField = false;
        QString text;  // the field's name, or text as it stands
    };
    QList<Piece> pieces_;
    bool isDefault_ = true;
};
