#pragma once

#include <QCursor>
#include <QString>

#include <optional>

class QWidget;

// Loads a ".CUR" or ".ico" pointer image (hot spot included), taking of the images the file
// holds the one drawn for a screen of `devicePixelRatio` (32 pixels at 1x, 64 at 2x);
// nothing when unreadable.
std::optional<QCursor> LoadPointerImage(const QString& path, qreal devicePixelRatio = 1);

// The main window's pointer: default, hand (over push buttons) or busy. The busy pointer
// is the program's "working" state: while it shows, the hover rule changes nothing and
// the list's removal operations are refused.
class WindowPointer {
public:
    enum class Shape { Default, Hand, Busy };
    // What the pointer moved over, for the hover rule.
    enum class Over { PushButton, PlainControl, Other };

    explicit WindowPointer(QWidget& window);

    // Raises File not found or Invalid file format when the image cannot be used.
    void loadHandImage(const QString& path);
    bool hasHandImage() const { return handImage_.has_value(); }

    Shape shape() const { return shape_; }
    bool isBusy() const { return shape_ == Shape::Busy; }
    void showBusy();
    void showDefault();

    void applyHoverRule(Over over);

private:
    void show(Shape shape);

    QWidget& window_;
    Shape shape_ = Shape::Default;
    std::optional<QCursor> handImage_;
};
