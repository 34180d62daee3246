/*
 * Turns the raw argument bytes into a ConvertOptions, a request for help or version, or a one-line
 * reason for refusing them. One static table of options drives it all: the parser finds a row by
 * long name or letter and calls its setter, and the help text and the list of option names are
 * built from the same rows. A setter stores one value or returns a reason, which ends the parse.
 * Rules that span several options are checked after the last argument.
 */
#include "CommandLine.h"

#include "engine/helpers/AfterEachCommand.h"

#include <QFile>

#include <functional>
#include <type_traits>

namespace {
using Setter = std::function<std::optional<QString>(ConvertOptions&, const QByteArray&)>;

// One row of the option table. The parser, --help and OptionNames all read it, so a new option
// needs no other entry than its row here.
struct Option {
    char shortName;  // 0: none
    const char* longName;
    // It also decides the parsing: an option with a name here consumes a value, one without
    // refuses "--quiet=1".
    const char* valueName;  // what --help calls its value; null: it takes none
    const char* help;       // its lines in --help, broken where they are to break
    Setter apply;           // null: --help and --version, which the parser answers itself
};

// Makes the setter of a plain switch. It can only set a flag to true, so switches that clear a
// default, such as --no-split, have their own lambdas in the table.
Setter turnOn(bool ConvertOptions::*flag) {
    return [flag](ConvertOptions& options, const QByteArray&) -> std::optional<QString> {
        options.*flag = true;
        return std::nullopt;
    };
}

// Makes a setter that stores the value as given. A QByteArray member keeps the exact bytes; a
// QString or optional QString member gets the decoded file name. An optional member becomes set
// even by an empty value, as in --output=.
template <class Text>
Setter take(Text ConvertOptions::*member) {
    return [member](ConvertOptions& options, const QByteArray& value) -> std::optional<QString> {
        if constexpr (std::is_same_v<Text, QByteArray>)
            options.*member = value;
        else
            options.*member = QFile::decodeName(value);
        return std::nullopt;
    };
}

// Empty text, "2k" and numbers too large for an int leave ok false and are refused like 0. In
// ConvertOptions 0 means one per CPU, which is had by leaving --jobs out.
std::optional<QString> setJobs(ConvertOptions& options, const QByteArray& value) {
    bool ok = false;
    const int jobs = value.toInt(&ok);
    if (!ok || jobs < 1 || jobs > 1024)
        return QStringLiteral("--jobs wants a whole number from 1 to 1024, not '%1'")
            .arg(QString::fromLocal8Bit(value));
    options.jobs = jobs;
    return std::nullopt;
}

// --ext wmv,asf and --ext wmv --ext asf alike.
std::optional<QString> addExtensions(ConvertOptions& options, const QByteArray& value) {
    // Splitting keeps empty parts, so "wmv," is refused for its empty second part. "wmv,.asf,WMV"
    // gives wmv and asf: one leading dot goes, and the first spelling of an extension stays.
    for (QString extension : QFile::decodeName(value).split(u',')) {
        if (extension.startsWith(u'.')) extension.remove(0, 1);
        // Parts before a bad one are already stored by now, which has no effect: the parser drops
        // the options when it returns the error.
        if (extension.isEmpty() || extension.contains(u'/') || extension.contains(u'*') ||
            extension.contains(u'?'))
            return QStringLiteral("--ext wants extensions such as wmv or wmv,asf, not '%1'")
                .arg(QString::fromLocal8Bit(value));
        if (!options.extensions.contains(extension, Qt::CaseInsensitive))
            options.extensions.append(extension);
    }
    return std::nullopt;
}

std::optional<QString> setIfExists(ConvertOptions& options, const QByteArray& value) {
    const QString choice = QString::fromLocal8Bit(value).trimmed().toLower();
    if (choice != QStringLiteral("replace") && choice != QStringLiteral("skip") &&
        choice != QStringLiteral("number"))
        return QStringLiteral("--if-exists wants replace, skip or number, not '%1'")
            .arg(QString::fromLocal8Bit(value));
    // Both flags are written each time, so the last --if-exists wins and also undoes an earlier
    // --skip-existing; replace is the state with both false.
    options.skipExisting = choice == QStringLiteral("skip");
    options.numberResults = choice == QStringLiteral("number");
    return std::nullopt;
}

// Splits the command into words now, so that a malformed one is told as bad usage by the parser.
std::optional<QString> setAfterEach(ConvertOptions& options, const QByteArray& value) {
    QString why;
    const std::optional<QStringList> words =
        AfterEachCommand::Read(QString::fromLocal8Bit(value), why);
    // Both texts go in with one arg call: with two, a "%2" within the user's value would be taken
    // for the second place.
    if (!words)
        return QStringLiteral("bad --after-each '%1': %2").arg(QString::fromLocal8Bit(value), why);
    options.afterEach = *words;
    return std::nullopt;
}

std::optional<QString> setName(ConvertOptions& options, const QByteArray& value) {
    QString why;
    const std::optional<OutputNameTemplate> name =
        OutputNameTemplate::Read(QString::fromLocal8Bit(value), why);
    if (!name) return QStringLiteral("bad --name '%1': %2").arg(QString::fromLocal8Bit(value), why);
    options.name = *name;
    return std::nullopt;
}

// EncodeQualityNamed decides which names exist; the message and the help row list them by hand and
// must follow it. setProfile works alike.
std::optional<QString> setQuality(ConvertOptions& options, const QByteArray& value) {
    const std::optional<EncodeQuality> quality = EncodeQualityNamed(QString::fromLocal8Bit(value));
    if (!quality)
        return QStringLiteral("--quality wants standard or high, not '%1'")
            .arg(QString::fromLocal8Bit(value));
    options.quality = *quality;
    return std::nullopt;
}

std::optional<QString> setProfile(ConvertOptions& options, const QByteArray& value) {
    const std::optional<EncodeProfile> profile = EncodeProfileNamed(QString::fromLocal8Bit(value));
    if (!profile)
        return QStringLiteral("--profile wants standard or players, not '%1'")
            .arg(QString::fromLocal8Bit(value));
    options.profile = *profile;
    return std::nullopt;
}

// Built on the first call and constant after, so the pointers that findLong and findShort return
// stay valid during the parse. --help lists the rows in this order.
const QList<Option>& options() {
    static const QList<Option> table{
        {'o', "output", "DIR", "put the results into DIR (default: beside each source)",
         take(&ConvertOptions::outputFolder)},
        {0, "ext", "EXT[,EXT]",
         "look for files ending in .EXT in folders (default: wmv);\nmay be given more than once",
         addExtensions},
        {0, "files-from", "FILE", "read more paths from FILE, one per line ('-': standard input)",
         take(&ConvertOptions::filesFrom)},
        {'0', "null", nullptr, "paths in --files-from end with NUL, not newline",
         turnOn(&ConvertOptions::nulSeparated)},
        {0, "skip-existing", nullptr, "leave sources whose result already exists",
         turnOn(&ConvertOptions::skipExisting)},
        {0, "trash-sources", nullptr,
         "move each source to the trash once its result is checked\n(as many frames, the same "
         "playing time); never deleted",
         turnOn(&ConvertOptions::trashSources)},
        {0, "watch", "DIR",
         "convert the files in DIR, then each new one once it is\ncomplete, until stopped "
         "(SIGINT or SIGTERM)",
         take(&ConvertOptions::watchFolder)},
        {'j', "jobs", "N", "run N encoders at once (default: one per CPU)", setJobs},
        {'n', "dry-run", nullptr, "print what would be converted to where, and stop",
         turnOn(&ConvertOptions::dryRun)},
        {'q', "quiet", nullptr, "print only failures and the summary",
         turnOn(&ConvertOptions::quiet)},
        {0, "encoder", "PATH", "use this encoder instead of the program's own mencoder",
         take(&ConvertOptions::encoder)},
        {0, "no-inhibit", nullptr,
         "let the computer sleep during the batch (by default it is\nkept awake while the batch "
         "runs)",
         [](ConvertOptions& options, const QByteArray&) -> std::optional<QString> {
             options.keepAwake = false;
             return std::nullopt;
         }},
        {0, "no-split", nullptr,
         "convert each file on one encoder (by default a long file is\nconverted in pieces on "
         "encoders no other file needs)",
         [](ConvertOptions& options, const QByteArray&) -> std::optional<QString> {
             options.splitFiles = false;
             return std::nullopt;
         }},
        {0, "new-dates", nullptr,
         "give results the time they were converted (by default each\ntakes its source's "
         "modification and access times)",
         [](ConvertOptions& options, const QByteArray&) -> std::optional<QString> {
             options.keepDates = false;
             return std::nullopt;
         }},
        {0, "after-each", "COMMAND",
         "run COMMAND ('PROGRAM ARG...', split as a shell would, run\nby none) after each result "
         "is placed, {source} and\n{result} replaced in each word; its output goes to "
         "standard\nerror, and one that fails is a warning",
         setAfterEach},
        {0, "keep-folders", nullptr,
         "with -o, each result goes below DIR as its source is below\nthe folder it was found "
         "in (a file given by name is its\nown folder), the folders made as needed",
         turnOn(&ConvertOptions::keepFolders)},
        {0, "if-exists", "WHAT",
         "what becomes of a result already there: replace (the\ndefault), skip (as "
         "--skip-existing) or number (it stays,\nand the new one takes \"NAME (2).avi\", ...)",
         setIfExists},
        {0, "name", "TEMPLATE",
         "name each result so, \".avi\" added: {name} (the source's\nname without its last "
         "extension, the default), {folder}\n(its folder's name), {date} (its modification date, "
         "YYYY-\nMM-DD), {profile}, {quality}",
         setName},
        {0, "quality", "Q",
         "standard (the default: 800 kbit/s, small files) or high\n(constant quality, close to "
         "the source, larger files)",
         setQuality},
        {0, "profile", "P",
         "standard (the default) or players: results that TVs, DVD,\nUSB and car players read "
         "(XVID video within the DivX\nHome Theater profile, at most 720x576 and 30 fps, MP3\n"
         "sound)",
         setProfile},
        {'h', "help", nullptr, "show this help and stop", nullptr},
        {0, "version", nullptr, "show the version and stop", nullptr},
    };
    return table;
}

// Wants the full name: --out does not find --output. Null when no row matches.
const Option* findLong(const QByteArray& name) {
    for (const Option& option : options())
        if (name == option.longName) return &option;
    return nullptr;
}

// Rows without a letter hold 0; the first test keeps a NUL byte from matching them.
const Option* findShort(char name) {
    for (const Option& option : options())
        if (option.shortName != 0 && option.shortName == name) return &option;
    return nullptr;
}

// Starts from a fresh CommandLine, so options read before the error are not handed on.
CommandLine usageError(QString reason) {
    CommandLine line;
    line.action = CommandLine::Action::UsageError;
    line.usageError = std::move(reason);
    return line;
}
}  // namespace

// Goes through the arguments once, from left to right, and stops at the first problem. Options and
// paths may be mixed, as in "a.wmv -q b.wmv", and an option may use up the argument after it as
// its value.
CommandLine ParseCommandLine(const QList<QByteArray>& arguments) {
    CommandLine line;
    bool onlyPaths = false;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QByteArray& argument = arguments[i];
        // Must come before the option branch: "-" has no letters after its dash, so the loop over
        // them would not run and the argument would be dropped silently.
        if (!onlyPaths && argument == "-")
            return usageError(QStringLiteral(
                "'-' is not a path; to read paths from standard input, use --files-from -"));
        if (onlyPaths || !argument.startsWith('-')) {
            line.options.paths.append(argument);
            continue;
        }
        if (argument == "--") {
            onlyPaths = true;
            continue;
        }
        // --name, --name=value, --name value; -x, -xvalue, -x value, -abc
        std::optional<QByteArray> attached;
        // An argument's options are all looked up before any is applied, so "-hx" is an error for
        // its unknown x and does not show help.
        QList<const Option*> named;
        if (argument.startsWith("--")) {
            QByteArray name = argument.mid(2);
            // Only the first '=' splits: --name=a=b gives the value "a=b". An empty value, as in
            // --ext=, still counts as attached, so the next argument is not taken for it.
            if (const qsizetype equals = name.indexOf('='); equals >= 0) {
                attached = name.mid(equals + 1);
                name.truncate(equals);
            }
            const Option* option = findLong(name);
            if (!option)
                return usageError(
                    QStringLiteral("unknown option '%1'").arg(QString::fromLocal8Bit(argument)));
            if (attached && !option->valueName)
                return usageError(QStringLiteral("--%1 takes no value").arg(option->longName));
            named.append(option);
        } else {
            for (qsizetype k = 1; k < argument.size(); ++k) {
                const Option* option = findShort(argument[k]);
                if (!option)
                    return usageError(
                        QStringLiteral("unknown option '-%1'").arg(QChar(argument[k])));
                named.append(option);
                // The first letter that takes a value ends the cluster: -nqj4 is n, q and j with
                // "4", while -j4q gives j the value "4q", which setJobs refuses. So only the last
                // entry of `named` can want a value, and `attached` belongs to it.
                if (option->valueName) {
                    if (k + 1 < argument.size()) attached = argument.mid(k + 1);
                    break;
                }
            }
        }
        for (const Option* option : named) {
            QByteArray value;
            // The next argument is used whatever it looks like, which lets "--files-from -" work
            // and makes "-j -q" hand "-q" to setJobs. Moving i on keeps the outer loop from
            // reading the value again.
            if (option->valueName) {
                if (attached)
                    value = *attached;
                else if (i + 1 < arguments.size())
                    value = arguments[++i];
                else
                    return usageError(QStringLiteral("--%1 needs a value").arg(option->longName));
            }
            if (!option->apply) {  // --help or --version, wherever it stands
                // Any row without a setter whose letter is not 'h' counts as Version, so a further
                // option of this kind needs its own case. Returning here skips the checks for
                // paths below.
                line.action = option->shortName == 'h' ? CommandLine::Action::Help
                                                       : CommandLine::Action::Version;
                return line;
            }
            if (auto error = option->apply(line.options, value)) return usageError(*error);
        }
    }
    // Known only after the loop, since paths may follow the options. Paths and --files-from may be
    // combined, but neither goes with --watch.
    const bool named = !line.options.paths.isEmpty() || !line.options.filesFrom.isEmpty();
    if (line.options.watchFolder && named)
        return usageError(QStringLiteral("--watch takes its folder and no other paths"));
    if (!line.options.watchFolder && !named)
        return usageError(QStringLiteral("no files or folders given"));
    return line;
}

// Extensions given replace the default and do not add to it: with --ext asf, wmv is no longer in
// the list.
QStringList SearchedExtensions(const ConvertOptions& options) {
    return options.extensions.isEmpty() ? QStringList{QStringLiteral("wmv")} : options.extensions;
}

QStringList OptionNames() {
    QStringList names;
    for (const Option& option : options()) {
        if (option.shortName) names << QStringLiteral("-") + QChar(option.shortName);
        names << QStringLiteral("--") + QLatin1String(option.longName);
    }
    return names;
}

QString UsageText() {
    // The column where help text begins. The left part is padded to 23 columns and one space
    // follows: "  -j, --jobs N" has 14, so it gets 9 more.
    constexpr int HelpColumn = 24;
    QString optionLines;
    for (const Option& option : options()) {
        // Both forms are six columns wide, which lines up the long names with or without a letter.
        QString names = option.shortName ? QStringLiteral("  -%1, ").arg(QChar(option.shortName))
                                         : QStringLiteral("      ");
        names += QStringLiteral("--") + QLatin1String(option.longName);
        if (option.valueName) names += u' ' + QLatin1String(option.valueName);
        const QString indent(HelpColumn, u' ');
        optionLines += names.leftJustified(HelpColumn - 1) + u' ' +
                       QString::fromUtf8(option.help).replace(u'\n', u'\n' + indent) + u'\n';
    }
    // Only the option lines come from the table; the text around them, such as the exit statuses,
    // must be kept in step by hand.
    return QStringLiteral(
               "Usage: veltrano-convert [OPTION]... PATH...\n"
               "Converts WMV videos to AVI with the encoder mencoder, several at once.\n"
               "Each PATH is a file or a folder; folders are searched with all their sub-folders\n"
               "for files with the extension (letter case ignored).\n"
               "\n") +
           optionLines +
           QStringLiteral(
               "\n"
               "Video is MPEG-4 by the encoder's built-in libavcodec at the source's own frame\n"
               "rate, so every frame is kept; the first audio track is copied as it is (with\n"
               "--profile players: at most 30 fps and 720x576, the sound as MP3).\n"
               "\n"
               "An existing result is replaced only by a complete new one. Results that would\n"
               "replace a source, and a second source with the same result, are skipped.\n"
               "\n"
               "Exit status: 0 all converted, 1 some failed or were skipped, 2 bad usage,\n"
               "130 interrupted (Ctrl-C or SIGTERM: the running encoders stop, their partial\n"
               "files are removed, earlier results stay). Ctrl-Z pauses the batch with its\n"
               "encoders; fg or bg goes on.\n"
               "\n"
               "Example: find /videos -name '*.wmv' -print0 | veltrano-convert -0 --files-from "
               "-\n");
}
