#include "WindowPointer.h"

#include "engine/base/RuntimeError.h"

#include <QFile>
#include <QImage>
#include <QPixmap>
#include <QWidget>

std::optional<QCursor> LoadPointerImage(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray bytes = file.readAll();
    if (bytes.size() < 22) return std::nullopt;
    auto read16 = [&bytes](int offset) {
        return int(uchar(bytes[offset])) | (int(uchar(bytes[offset + 1])) << 8);
    };
    const bool isCursorFile = read16(2) == 2;
    QByteArray iconBytes = bytes;
    if (isCursorFile) {
        // Same layout as an icon file; the hot spot sits where an icon has planes and
        // bit count, so show it as an icon to the image reader.
        iconBytes[2] = 1;
        iconBytes[10] = 1;
        iconBytes[11] = 0;
        iconBytes[12] = 32;
        iconBytes[13] = 0;
    }
    const QImage image = QImage::fromData(iconBytes, "ICO");
    if (image.isNull()) return std::nullopt;
    const int hotX = isCursorFile ? read16(10) : 0;
    const int hotY = isCursorFile ? read16(12) : 0;
    return QCursor(QPixmap::fromImage(image), hotX, hotY);
}

WindowPointer::WindowPointer(QWidget& window) : window_(window) {}

void WindowPointer::loadHandImage(const QString& path) {
    if (!QFile::exists(path)) throw RuntimeError(ErrorNumber::FileNotFound);
    handImage_ = LoadPointerImage(path);
    if (!handImage_) throw RuntimeError(ErrorNumber::InvalidFileFormat);
}

void WindowPointer::showBusy() {
    show(Shape::Busy);
}

void WindowPointer::showDefault() {
    show(Shape::Default);
}

void WindowPointer::applyHoverRule(Over over) {
    if (isBusy()) return;
    switch (over) {
        case Over::PushButton:
            show(Shape::Hand);
            break;
        case Over::PlainControl:
            show(Shape::Default);
            break;
        case Over::Other:
            break;
    }
}

void WindowPointer::show(Shape shape) {
    if (shape == shape_) return;
    shape_ = shape;
    switch (shape) {
        case Shape::Default:
            window_.unsetCursor();
            break;
        case Shape::Hand:
            // Without the hand image the default pointer shows over buttons.
            if (handImage_)
                window_.setCursor(*handImage_);
            else
                window_.unsetCursor();
            break;
        case Shape::Busy:
            window_.setCursor(Qt::WaitCursor);
            break;
    }
}
