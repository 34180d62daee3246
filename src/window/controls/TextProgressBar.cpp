#include "TextProgressBar.h"

TextProgressBar::TextProgressBar(QWidget* parent) : QProgressBar(parent) {
    setRange(0, 100);
    QProgressBar::setValue(0);
    setTextVisible(true);
    setAlignment(Qt::AlignCenter);
}

void TextProgressBar::setText(const QString& text) {
    text_ = text;
    // The format interprets "%p", "%v" and "%m"; a file name may hold any of them.
    QString format = text;
    setFormat(format.replace(u'%', QStringLiteral("%%")));
    // Screen readers read the text as it changes ("Processing: …, Please wait.. 12").
    setAccessibleDescription(text);
}

void TextProgressBar::setValue(int value) {
    QProgressBar::setValue(qBound(minimum(), value, maximum()));
}
