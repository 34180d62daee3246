/*
 * Reads a Qt style sheet from disk and puts it on one window or on the whole application. The
 * hover and corner options count only when the sheet is built, so a later change shows after
 * another applyWindow.
 */
#include "Skin.h"

#include "engine/base/RuntimeError.h"

#include <QApplication>
#include <QFile>
#include <QStringDecoder>
#include <QWidget>

void Skin::loadSkin(const QString& path, const QString& /*variant: one variant per file*/) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw RuntimeError(file.exists() ? ErrorNumber::PermissionDenied
                                         : ErrorNumber::FileNotFound);
    const QByteArray bytes = file.readAll();
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString sheet = decoder.decode(bytes);
    if (decoder.hasError() || bytes.contains('\0'))
        throw RuntimeError(ErrorNumber::InvalidFileFormat);
    // Both members change only after every check has passed: a failed load keeps the earlier
    // sheet.
    sheet_ = sheet;
    loaded_ = true;
}

QString Skin::styleSheet() const {
    QString sheet = sheet_;
    // Appended after the file's own rules, so these win over equally specific ones there.
    if (hoverHighlight_)
        sheet += QStringLiteral("\nQPushButton:hover { background-color: #e6eefb; }\n");
    if (!roundedCorners_)
        sheet += QStringLiteral("\nQPushButton, QGroupBox, QProgressBar { border-radius: 0px; }\n");
    return sheet;
}

void Skin::applyWindow(QWidget& window) const {
    if (!loaded_) return;
    if (applyOptions_ & ApplyToDialogs)
        qApp->setStyleSheet(styleSheet());
    else
        window.setStyleSheet(styleSheet());
}
