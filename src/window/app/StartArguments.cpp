/*
 * Turns the command line into an action and a list of paths, in two passes. textOnlyAction scans
 * the raw arguments first, needing no Qt application, and parse then goes through the list it is
 * given and also reports usage errors. In both, "--" ends the options.
 */
#include "StartArguments.h"

#include "engine/base/PathRoutines.h"

#include <cstring>

StartArguments StartArguments::parse(const QStringList& arguments, const QString& currentFolder) {
    StartArguments start;
    bool onlyPaths = false;
    for (const QString& argument : arguments) {
        if (!onlyPaths && argument == QStringLiteral("--")) {
            onlyPaths = true;
        } else if (!onlyPaths &&
                   (argument == QStringLiteral("--help") || argument == QStringLiteral("-h"))) {
            start.action = Action::Help;
            return start;
        } else if (!onlyPaths && argument == QStringLiteral("--version")) {
            start.action = Action::Version;
            // A lone "-" is one character long, so it passes this test and is taken as a path.
            return start;
        } else if (!onlyPaths && argument.startsWith(u'-') && argument.size() > 1) {
            start.action = Action::UsageError;
            start.usageError = QStringLiteral("unknown option '%1'").arg(argument);
            return start;
        } else if (!argument.isEmpty()) {
            // In folder /v, "a.wmv" becomes /v, the separator, then "a.wmv". Empty arguments were
            // dropped above, as they would name the folder itself.
            start.paths.append(argument.startsWith(PathSeparator)
                                   ? argument
                                   : currentFolder + PathSeparator + argument);
        }
    }
    return start;
}

StartArguments::Action StartArguments::textOnlyAction(int argc, char** argv) {
    // Starts past the program's name. Unknown options are passed over here, so "-x --help" still
    // gives Help.
    for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) return Action::Help;
        if (!std::strcmp(argv[i], "--version")) return Action::Version;
    }
    return Action::Start;
}

QString StartUsageText() {
    return QStringLiteral(
        "Usage: veltrano [PATH]...\n"
        "Opens the Veltrano window, which converts many WMV videos to AVI in one batch.\n"
        "Each PATH is added to the list as if dropped on it: a file becomes a row, a folder\n"
        "is searched with all its sub-folders.\n"
        "\n"
        "  -h, --help     show this help and stop\n"
        "      --version  show the version and stop\n"
        "\n"
        "Without a window, use veltrano-convert (see veltrano-convert --help).\n");
}
