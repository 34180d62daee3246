#pragma once

#include "FileList.h"

#include <QString>

class CursorPosition;
class QPoint;

// Reordering the list by dragging a row: the dragged text travels by exchanging places
// with the row under the pointer, and the list scrolls one row per exchange when the
// pointer is above or below a band of screen rows.
class RowDrag {
public:
    // Screen rows (pixels from the top of the screen) outside which an exchange scrolls.
    static constexpr int ScrollUpBelowY = 305;
    static constexpr int ScrollDownFromY = 365;

    RowDrag(FileList& list, const CursorPosition& cursor, QString dragPointerPath);

    void ListView1_MouseDown();
    void ListView1_ItemClick();
    void ListView1_MouseMove(const QPoint& point);
    void ListView1_MouseUp();

    bool dragArmed() const { return dragArmed_; }
    int dragSourceRow() const { return FileList::RowNumberOf(dragSource_); }

private:
    void exchange(int sourceRow, int hoverRow);

    FileList& list_;
    const CursorPosition& cursor_;
    QString dragPointerPath_;
    bool dragArmed_ = false;
    RowReference dragSource_;
    RowReference hoverRow_;
};
