#pragma once

#include <QString>
#include <QStringList>

// What the program's command line asks for: `veltrano [PATH...]`, as a file manager's
// "Open With" starts it, or --help / --version on a terminal.
struct StartArguments {
    enum class Action { Start, Help, Version, UsageError };
    Action action = Action::Start;
    QStringList paths;  // absolute, to add to the list as a drop would
    QString usageError;

    // `arguments` without the program's name and without the options Qt took for itself;
    // relative paths are taken from `currentFolder`.
    static StartArguments parse(const QStringList& arguments, const QString& currentFolder);
    // Help or Version when the raw command line asks for one (they need no display),
    // else Start.
    static Action textOnlyAction(int argc, char** argv);
};

QString StartUsageText();
