#pragma once

#include <QMimeData>
#include <QTreeView>

#include <functional>

// The list control: a one-column report view that reports the user's mouse, key and
// drag events to the window's handlers instead of acting on them itself.
class FileListView : public QTreeView {
    Q_OBJECT
public:
    explicit FileListView(QWidget* parent = nullptr);

    // Windows key code of a Qt key: Delete is 46.
    static int KeyCode(int qtKey);

    // Decides whether a drag may drop here; set by the window.
    std::function<bool(const QMimeData*)> acceptsDrag;

signals:
    void mousePressed(Qt::MouseButton button, QPoint position);
    void itemClicked(int row);
    // `screenPosition`: as the event carries it (Wayland tells no other).
    void mouseMoved(Qt::MouseButtons buttons, QPoint position, QPoint screenPosition);
    void mouseReleased(Qt::MouseButton button, QPoint position);
    void doubleClicked();
    void keyPressed(int keyCode, Qt::KeyboardModifiers modifiers);
    void dropped(const QMimeData* data);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
};
