/*
 * Asks Qt for the pointer's global position at each call.
 */
#include "CursorPosition.h"

#include <QCursor>

QPoint QtCursorPosition::screenPosition() const {
    return QCursor::pos();
}
