#pragma once

#include <QProgressBar>

// A progress bar that shows a text of ours (taken literally) over its value; values
// above its range show a full bar.
class TextProgressBar : public QProgressBar {
    Q_OBJECT
public:
    explicit TextProgressBar(QWidget* parent = nullptr);

    QString text() const override { return text_; }
    void setText(const QString& text);
    void setValue(int value);
    // Where a batch stands ("3 of 10 files, about 5 min left"), after its text for screen
    // readers (the bar has no tooltip); empty when none runs.
    void setStatus(const QString& status);

private:
    void describe();

    QString text_, status_;
};
