#pragma once

#include "FileList.h"

#include <QString>

class QPoint;

// Reordering the list by dragging a row: the dragged text travels by exchanging places
// with the row under the pointer, and the list scrolls one row per exchange when the
// pointer is above or below a band of screen rows.
class RowDrag {
public:
    // Screen rows (pixels from the top of the screen) outside which an exchange scrolls.
    static constexpr int ScrollUpBelowY = 305;
    static constexpr int ScrollDownFromY = 365;

    RowDrag(FileList& list, QString dragPointerPath);

    void ListView1_MouseDown();
    void ListView1_ItemClick();
    // `screenPoint`: the pointer on the screen, as the move event carries it (a drag holds
    // the pointer, so the event knows where it is even where the system will not say).
    void ListView1_MouseMove(const QPoint& point, const QPoint& screenPoint);
    void ListView1_MouseUp();

    bool dragArmed() const { return dragArmed_; }
    int dragSourceRow() const { return FileList::RowNumberOf(dragSource_); }

private:
    void exchange(int sourceRow, int hoverRow, int screenY);

    FileList& list_;
    QString dragPointerPath_;
    bool dragArmed_ = false;
    RowReference dragSource_;
    RowReference hoverRow_;
};
