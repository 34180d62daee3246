/*
 * Reorders the list by exchanging texts while the rows stay in place. A press arms the drag, the
 * item click notes the selected row as the source, moves exchange, and the release disarms. The
 * source is read in the click because FileListView emits mousePressed before the row is selected
 * and itemClicked after.
 */
#include "RowDrag.h"

#include "FileListView.h"
#include "window/controls/WindowPointer.h"

RowDrag::RowDrag(FileList& list, QString dragPointerPath)
    : list_(list), dragPointerPath_(std::move(dragPointerPath)) {}

void RowDrag::ListView1_MouseDown() {
    dragArmed_ = true;
}

void RowDrag::ListView1_ItemClick() {
    // Loaded on every click; without a usable image the drag works with the arrow.
    if (const auto pointer =
            LoadPointerImage(dragPointerPath_, list_.view().viewport()->devicePixelRatioF()))
        list_.view().viewport()->setCursor(*pointer);
    list_.view().setDragEnabled(false);
    dragSource_ = list_.ReferenceTo(list_.SelectedRow());
}

void RowDrag::ListView1_MouseMove(const QPoint& point, const QPoint& screenPoint) {
    if (!dragArmed_) return;
    hoverRow_ = list_.ReferenceTo(list_.RowAt(point));
    const int hoverRow = FileList::RowNumberOf(hoverRow_);
    const int sourceRow = FileList::RowNumberOf(dragSource_);
    // Comparing texts also covers the pointer resting on the source row.
    if (hoverRow > 0 && sourceRow > 0 && list_.RowText(hoverRow) != list_.RowText(sourceRow))
        exchange(sourceRow, hoverRow, screenPoint.y());
    hoverRow_ = RowReference();
}

void RowDrag::exchange(int sourceRow, int hoverRow, int screenY) {
    // Dragging A straight onto C in A, B, C gives C, B, A.
    const QString kept = list_.RowText(sourceRow);
    list_.SetRowText(sourceRow, list_.RowText(hoverRow));
    list_.SetRowText(hoverRow, kept);
    list_.SelectRow(hoverRow);
    // References stay with positions, so the source must follow the moved text.
    dragSource_ = list_.ReferenceTo(hoverRow);

    if (screenY < ScrollUpBelowY) {
        if (hoverRow > 1) list_.EnsureRowVisible(hoverRow - 1);
    } else if (screenY >= ScrollDownFromY) {
        if (hoverRow + 1 <= list_.RowCount()) list_.EnsureRowVisible(hoverRow + 1);
    }
}

void RowDrag::ListView1_MouseUp() {
    dragArmed_ = false;
    list_.view().viewport()->setCursor(Qt::ArrowCursor);
}
