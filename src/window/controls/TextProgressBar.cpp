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
    describe();
}

void TextProgressBar::setStatus(const QString& status) {
    if (status == status_) return;
    status_ = status;
    describe();
}

void TextProgressBar::describe() {
    // Screen readers read the text as it changes ("Processing: …, Please wait.. 12").
    setAccessibleDescription(status_.isEmpty() ? text_ : text_ + QStringLiteral(". ") + status_);
}

void TextProgressBar::setValue(int value) {
    QProgressBar::setValue(qBound(minimum(), value, maximum()));
}
