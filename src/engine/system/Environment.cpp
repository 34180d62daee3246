/*
 * Reads session facts through Qt and the process environment, and draws pseudo-random numbers from
 * a 64-bit state that each draw moves on.
 */
#include "Environment.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

QString SystemEnvironment::variable(const QString& name) const {
    return qEnvironmentVariable(name.toLocal8Bit().constData());
}

QString SystemEnvironment::desktopFolder() const {
    // Servers and minimal installs have no desktop folder: results then go home.
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    if (QFileInfo(desktop).isDir()) return desktop;
    return QDir::homePath();
}

QString SystemEnvironment::systemTempFolder() const {
    return QDir::tempPath();
}

// The lowest bit is forced on because a state of zero would stay zero through every shift and draw
// nothing but 0.
SystemRandom::SystemRandom()
    : state_(static_cast<unsigned long long>(QDateTime::currentMSecsSinceEpoch()) | 1ULL) {}

double SystemRandom::next() {
    // xorshift64*: plenty for a one-in-a-hundred draw.
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    const unsigned long long value = state_ * 2685821657736338717ULL;
    // The top 53 bits fill a double exactly, so the largest result is 1 - 2^-53, still below 1.
    return double(value >> 11) / double(1ULL << 53);
}
