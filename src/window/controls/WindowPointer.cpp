/*
 * Decodes pointer images and switches one window's cursor between default, hand and busy. Each
 * change of shape goes through show, which does nothing when that shape is already current.
 * Hovering cannot end the busy state; showDefault does.
 */
#include "WindowPointer.h"

#include "engine/base/RuntimeError.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QPixmap>
#include <QWidget>

#include <algorithm>

namespace {
// Low byte first: 32 is stored as 0x20, 0x00. The caller makes sure both bytes exist.
void put16(QByteArray& bytes, qsizetype offset, int value) {
    bytes[offset] = char(value & 0xff);
    bytes[offset + 1] = char((value >> 8) & 0xff);
}
}  // namespace

std::optional<QCursor> LoadPointerImage(const QString& path, qreal devicePixelRatio) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray bytes = file.readAll();
    // A 6-byte header and one 16-byte directory entry are the least a usable file holds.
    if (bytes.size() < 22) return std::nullopt;
    // Reads past the end give 0. The uchar casts keep bytes above 127 from turning negative.
    auto read16 = [&bytes](qsizetype offset) {
        return offset + 1 < bytes.size()
                   ? int(uchar(bytes[offset])) | (int(uchar(bytes[offset + 1])) << 8)
                   : 0;
    };
    const bool isCursorFile = read16(2) == 2;
    const int images = read16(4);
    QByteArray iconBytes = bytes;
    if (isCursorFile) {
        // Same layout as an icon file; the hot spots sit where an icon has planes and bit
        // count, so show them as an icon to the image reader.
        iconBytes[2] = 1;
        // The count comes from the file and may be too large, so the size check stops the loop
        // before a write past the end.
        for (int i = 0; i < images && 6 + 16 * i + 8 <= iconBytes.size(); ++i) {
            put16(iconBytes, 6 + 16 * i + 4, 1);
            put16(iconBytes, 6 + 16 * i + 6, 32);
        }
    }
    // The image drawn for the screen's scale: the smallest at least as large as wanted,
    // else the largest there is.
    QBuffer buffer(&iconBytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "ICO");
    const int wanted = qRound(32 * devicePixelRatio);
    QImage chosen;
    int chosenIndex = -1;
    for (int i = 0; i < std::max(1, reader.imageCount()); ++i) {
        if (!reader.jumpToImage(i)) break;
        const QImage image = reader.read();
        if (image.isNull()) continue;
        // At a ratio of 1.5, 48 pixels are wanted. Of widths 32, 64 and 48 in that order, 32 is
        // taken first, 64 replaces it as 32 is too small, then 48 replaces 64.
        const bool better =
            chosen.isNull() ||
            (chosen.width() < wanted ? image.width() > chosen.width()
                                     : image.width() >= wanted && image.width() < chosen.width());
        if (better) {
            chosen = image;
            chosenIndex = i;
        }
    }
    if (chosen.isNull()) return std::nullopt;
    // A 64-pixel image gets scale 2 and shows 32 wide; one under 32 keeps its own size.
    const qreal scale = std::max(1.0, chosen.width() / 32.0);
    QPixmap pixmap = QPixmap::fromImage(chosen);
    pixmap.setDevicePixelRatio(scale);
    // Read from the untouched bytes, since the hot spots in iconBytes were overwritten. At scale
    // 2, a hot spot at 10 becomes 5.
    const int hotX = isCursorFile ? read16(6 + 16 * chosenIndex + 4) : 0;
    const int hotY = isCursorFile ? read16(6 + 16 * chosenIndex + 6) : 0;
    return QCursor(pixmap, qRound(hotX / scale), qRound(hotY / scale));
}

WindowPointer::WindowPointer(QWidget& window) : window_(window) {}

void WindowPointer::loadHandImage(const QString& path) {
    if (!QFile::exists(path)) throw RuntimeError(ErrorNumber::FileNotFound);
    // An undecodable file clears any earlier hand image, while a missing one leaves it in place.
    handImage_ = LoadPointerImage(path, window_.devicePixelRatioF());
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
        // The pointer keeps whatever shape it had.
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
