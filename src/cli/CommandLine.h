#pragma once

#include "engine/convert/EncodeProfile.h"
#include "engine/convert/EncodeQuality.h"
#include "engine/convert/OutputNameTemplate.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// What a `veltrano-convert` command line asks for.
struct ConvertOptions {
    QList<QByteArray> paths;              // as given, bytes and all
    QByteArray filesFrom;                 // a file of paths, "-" for standard input; empty: none
    bool nulSeparated = false;            // the file of paths separates them with NUL, not newline
    QStringList extensions;               // searched for in folders; empty: wmv
    std::optional<QString> outputFolder;  // none: each result beside its source
    bool skipExisting = false;            // --skip-existing, --if-exists skip
    bool numberResults = false;           // --if-exists number
    bool keepFolders = false;             // --keep-folders: below -o, as below the paths given
    bool trashSources = false;            // sources go to the trash once their results are checked
    std::optional<QString> watchFolder;   // --watch: converts what comes into it until stopped
    int jobs = 0;                         // 0: one per CPU
    bool dryRun = false;
    bool quiet = false;
    std::optional<QString> encoder;  // none: the program folder's
    bool keepAwake = true;           // --no-inhibit: leave the computer's sleep alone
    bool keepDates = true;           // --new-dates: results carry the time they were made
    bool splitFiles = true;          // --no-split: a long file is always converted whole
    EncodeQuality quality = EncodeQuality::Standard;
    EncodeProfile profile = EncodeProfile::Standard;
    OutputNameTemplate name;  // --name: how results are named
    QStringList afterEach;    // --after-each: the user's command after each result, in words
};

// The outcome of reading the command line: run, show help or version, or stop with a
// one-line reason (bad usage).
struct CommandLine {
    enum class Action { Convert, Help, Version, UsageError };
    Action action = Action::Convert;
    ConvertOptions options;
    QString usageError;
};

CommandLine ParseCommandLine(const QList<QByteArray>& arguments);

// The extensions folders are searched for: those given, else wmv.
QStringList SearchedExtensions(const ConvertOptions& options);

// The text of --help, its options from the parser's own table.
QString UsageText();
// Every option the parser takes, as it is written: "-o", "--output", ...
QStringList OptionNames();
