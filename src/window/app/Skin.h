#pragma once

#include <QString>

class QWidget;

// Our skin engine: a skin file is a Qt style sheet. The engine is loaded, configured and
// then applied to a window, in that order.
class Skin {
public:
    // Apply-options bit: skin the application's dialogs and message boxes too.
    static constexpr int ApplyToDialogs = 1;

    // Raises File not found, or Invalid file format when the file is not UTF-8 text.
    void loadSkin(const QString& path, const QString& variant);
    bool isLoaded() const { return loaded_; }

    int applyOptions() const { return applyOptions_; }
    void setApplyOptions(int options) { applyOptions_ = options; }
    // Soft hover highlight on push buttons.
    void setHoverHighlight(bool on) { hoverHighlight_ = on; }
    // Rounded corners on frames and buttons.
    void setRoundedCorners(bool on) { roundedCorners_ = on; }

    void applyWindow(QWidget& window) const;
    QString styleSheet() const;

private:
    bool loaded_ = false;
    QString sheet_;
    int applyOptions_ = 0;
    bool hoverHighlight_ = false;
    bool roundedCorners_ = false;
};
