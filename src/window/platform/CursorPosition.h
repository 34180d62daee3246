#pragma once

#include <QPoint>

// The pointer's position on the screen, in pixels.
class CursorPosition {
public:
    virtual ~CursorPosition() = default;
    virtual QPoint screenPosition() const = 0;
};

class QtCursorPosition final : public CursorPosition {
public:
    QPoint screenPosition() const override;
};
