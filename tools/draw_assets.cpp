// Draws Veltrano's own pointer images and application icon into the program folder:
// HAND-M.CUR (pointing hand, hot spot on the fingertip), drag.ico (a row being carried)
// and veltrano.png (the application icon). Each pointer file holds the image at 32 and at
// 64 pixels, for screens at 1x and at 2x.
#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QPainterPath>
#include <cstdio>

namespace {

QImage blankImage(int size) {
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    return image;
}

// Pointers are drawn on a 32-pixel grid, `scale` times as large.
QImage drawHand(int scale) {
    QImage image = blankImage(32 * scale);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(scale, scale);
    QPainterPath hand;
    hand.addRoundedRect(QRectF(10, 1, 5, 16), 2.5, 2.5);   // index finger
    hand.addRoundedRect(QRectF(15, 9, 4.5, 9), 2.2, 2.2);  // middle finger
    hand.addRoundedRect(QRectF(19.5, 10, 4.5, 8), 2.2, 2.2);
    hand.addRoundedRect(QRectF(24, 11, 4, 8), 2, 2);
    hand.addRoundedRect(QRectF(4, 13, 8, 4.5), 2.2, 2.2);  // thumb
    hand.addRoundedRect(QRectF(9, 14, 19, 14), 5, 5);      // palm
    p.setPen(QPen(Qt::black, 1.4));
    p.setBrush(Qt::white);
    p.drawPath(hand.simplified());
    return image;
}

QImage drawDragPointer(int scale) {
    QImage image = blankImage(32 * scale);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(scale, scale);
    // An arrow carrying a small list row.
    QPainterPath arrow;
    arrow.moveTo(1, 1);
    arrow.lineTo(1, 17);
    arrow.lineTo(5, 13);
    arrow.lineTo(8, 19);
    arrow.lineTo(10.5, 18);
    arrow.lineTo(7.5, 12);
    arrow.lineTo(13, 12);
    arrow.closeSubpath();
    p.setPen(QPen(Qt::black, 1));
    p.setBrush(Qt::white);
    p.drawPath(arrow);
    p.setBrush(QColor(0x2f, 0x6f, 0xd6));
    p.drawRoundedRect(QRectF(12.5, 20.5, 18, 9), 2, 2);
    p.setPen(QPen(Qt::white, 1.5));
    p.drawLine(QPointF(15, 25), QPointF(28, 25));
    return image;
}

QImage drawIcon() {
    QImage image = blankImage(256);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient body(0, 0, 0, 256);
    body.setColorAt(0, QColor(0x3b, 0x82, 0xf6));
    body.setColorAt(1, QColor(0x1e, 0x3a, 0x8a));
    p.setPen(Qt::NoPen);
    p.setBrush(body);
    p.drawRoundedRect(QRectF(16, 16, 224, 224), 40, 40);
    // Film strip holes along both edges.
    p.setBrush(QColor(255, 255, 255, 90));
    for (int y = 36; y < 220; y += 36) {
        p.drawRoundedRect(QRectF(30, y, 18, 20), 4, 4);
        p.drawRoundedRect(QRectF(208, y, 18, 20), 4, 4);
    }
    // A "V" made of two arrows: many in, one out.
    QPainterPath v;
    v.moveTo(70, 62);
    v.lineTo(128, 196);
    v.lineTo(186, 62);
    p.setPen(QPen(Qt::white, 26, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(v);
    return image;
}

QByteArray icoBytes(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "ico");
    if (!writer.write(image)) {
        std::fprintf(stderr, "cannot encode ICO: %s\n", qPrintable(writer.errorString()));
        std::exit(1);
    }
    return bytes;
}

void put16(QByteArray& bytes, int offset, int value) {
    bytes[offset] = char(value & 0xff);
    bytes[offset + 1] = char((value >> 8) & 0xff);
}

// One icon file of several images: a header, a 16-byte directory entry per image, then
// the images' data. Qt writes one image a file; their entries and data are joined here.
QByteArray icoBytes(const QList<QImage>& images) {
    constexpr int Header = 6, Entry = 16;
    QByteArray directory(Header, '\0'), data;
    put16(directory, 2, 1);
    put16(directory, 4, int(images.size()));
    for (const QImage& image : images) {
        const QByteArray single = icoBytes(image);
        QByteArray entry = single.mid(Header, Entry);
        const int offset = Header + Entry * int(images.size()) + int(data.size());
        for (int i = 0; i < 4; ++i) entry[12 + i] = char((offset >> (8 * i)) & 0xff);
        directory += entry;
        data += single.mid(Header + Entry);
    }
    return directory + data;
}

// A cursor file is an icon file whose type is 2 and whose directory entries carry the
// hot spot, in each image's pixels, where an icon keeps planes and bit count.
QByteArray curBytes(const QList<QImage>& images, int hotX, int hotY) {
    QByteArray bytes = icoBytes(images);
    put16(bytes, 2, 2);
    for (int i = 0; i < images.size(); ++i) {
        const int scale = images[i].width() / 32;
        put16(bytes, 6 + 16 * i + 4, hotX * scale);
        put16(bytes, 6 + 16 * i + 6, hotY * scale);
    }
    return bytes;
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        std::exit(1);
    }
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s PROGRAM_FOLDER\n", argv[0]);
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    writeFile(folder + "/HAND-M.CUR", curBytes({drawHand(1), drawHand(2)}, 12, 1));
    writeFile(folder + "/drag.ico",
              icoBytes(QList<QImage>{drawDragPointer(1), drawDragPointer(2)}));
    if (!drawIcon().save(folder + "/veltrano.png", "PNG")) {
        std::fprintf(stderr, "cannot write the icon\n");
        return 1;
    }
    return 0;
}
