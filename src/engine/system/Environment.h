#pragma once

#include <QString>

// Facts the program reads from the user's session.
class Environment {
public:
    virtual ~Environment() = default;
    virtual QString variable(const QString& name) const = 0;
    // The desktop folder without a trailing separator (the home folder when the session
    // has no desktop folder), or empty text when there is neither.
    virtual QString desktopFolder() const = 0;
    // The system's folder for temporary files.
    virtual QString systemTempFolder() const = 0;
};

class SystemEnvironment final : public Environment {
public:
    QString variable(const QString& name) const override;
    QString desktopFolder() const override;
    QString systemTempFolder() const override;
};

// A uniform draw in [0, 1).
class RandomSource {
public:
    virtual ~RandomSource() = default;
    virtual double next() = 0;
};

// Seeded from the time of day, like the start-up draw expects.
class SystemRandom final : public RandomSource {
public:
    SystemRandom();
    double next() override;

private:
    unsigned long long state_;
};
