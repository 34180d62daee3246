#include "FileListView.h"

#include <QDragMoveEvent>
#include <QHeaderView>
#include <QMouseEvent>

FileListView::FileListView(QWidget* parent) : QTreeView(parent) {
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    setSortingEnabled(false);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setDragEnabled(false);  // no outgoing drag: rows move by the window's row drag
    setDragDropMode(QAbstractItemView::NoDragDrop);
    setAcceptDrops(true);  // incoming drops go to the window's own handlers
    viewport()->setAcceptDrops(true);
    setAutoScroll(false);
    setMouseTracking(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    header()->setStretchLastSection(false);
    header()->setSectionsMovable(false);
}

int FileListView::KeyCode(int qtKey) {
    if (qtKey == Qt::Key_Delete) return 46;
    if ((qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9) || (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z))
        return qtKey;
    return 0;
}

void FileListView::mousePressEvent(QMouseEvent* event) {
    emit mousePressed(event->button(), event->position().toPoint());
    QTreeView::mousePressEvent(event);  // selects the row under the press
    const QModelIndex index = indexAt(event->position().toPoint());
    if (index.isValid()) emit itemClicked(index.row() + 1);
}

void FileListView::mouseMoveEvent(QMouseEvent* event) {
    emit mouseMoved(event->buttons(), event->position().toPoint(),
                    event->globalPosition().toPoint());
    // With a button held the row drag owns the selection; no rubber band selection.
    if (event->buttons() == Qt::NoButton) QTreeView::mouseMoveEvent(event);
}

void FileListView::mouseReleaseEvent(QMouseEvent* event) {
    QTreeView::mouseReleaseEvent(event);
    emit mouseReleased(event->button(), event->position().toPoint());
}

void FileListView::mouseDoubleClickEvent(QMouseEvent* event) {
    QTreeView::mouseDoubleClickEvent(event);
    emit doubleClicked();
}

void FileListView::keyPressEvent(QKeyEvent* event) {
    emit keyPressed(KeyCode(event->key()), event->modifiers());
    QTreeView::keyPressEvent(event);
}

void FileListView::dragEnterEvent(QDragEnterEvent* event) {
    dragMoveEvent(event);
}

// The list only reads the dropped paths: every drop is a copy, so a source that would
// delete its files after a move never does.
void FileListView::dragMoveEvent(QDragMoveEvent* event) {
    if (acceptsDrag && acceptsDrag(event->mimeData())) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void FileListView::dropEvent(QDropEvent* event) {
    if (!acceptsDrag || !acceptsDrag(event->mimeData())) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    emit dropped(event->mimeData());
}
