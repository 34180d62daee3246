/*
 * Splits a command line into words and runs it as a child process for each id it is given, without
 * waiting for it. start records each child in runs_, takeEnded collects those that have finished
 * and drops them from there, and endAll stops the rest. endAll leaves its runs in the list with
 * their status, so a takeEnded after it still reports them.
 */
#include "AfterEachCommand.h"

#include "engine/system/SpawnAttributes.h"

#include <QFile>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

extern char** environ;

namespace {
// Expects the status of a process that is gone: 0x0300 reads as "exited with 3", 9 as ended by
// signal 9.
QString EndOf(int status) {
    if (WIFSIGNALED(status))
        return QStringLiteral("was ended by signal %1 (%2)")
            .arg(WTERMSIG(status))
            .arg(QString::fromLocal8Bit(::strsignal(WTERMSIG(status))));
    return QStringLiteral("exited with %1").arg(WEXITSTATUS(status));
}
}  // namespace

std::optional<QStringList> AfterEachCommand::Read(const QString& text, QString& why) {
    // As a POSIX shell splits words, and no more: no variable, pattern or command is
    // expanded, so a "$1" stays for the program (sh -c) to take.
    QStringList words;
    QString word;
    // Tells an empty quoted word from no word at all: a '' b gives three words, the second empty,
    // while extra spaces give none.
    bool inWord = false;
    for (qsizetype at = 0; at < text.size(); ++at) {
        const QChar character = text[at];
        if (character == u'\'') {
            // Nothing is special between single quotes, a backslash included, so the text is taken
            // whole up to the next one.
            const qsizetype end = text.indexOf(u'\'', at + 1);
            if (end < 0) {
                why = QStringLiteral("a ' is not closed");
                return std::nullopt;
            }
            word += text.mid(at + 1, end - at - 1);
            inWord = true;
            at = end;
        } else if (character == u'"') {
            // Stops on the closing quote, which the outer loop then steps over; reaching the end
            // of the text instead means it was never closed.
            for (++at; at < text.size() && text[at] != u'"'; ++at) {
                // Within double quotes a backslash escapes only these.
                if (text[at] == u'\\' && at + 1 < text.size() &&
                    QStringLiteral("$`\"\\\n").contains(text[at + 1]))
                    ++at;
                word += text[at];
            }
            if (at >= text.size()) {
                why = QStringLiteral("a \" is not closed");
                return std::nullopt;
            }
            inWord = true;
        } else if (character == u'\\') {
            if (++at < text.size()) word += text[at];
            inWord = true;
        } else if (character == u' ' || character == u'\t' || character == u'\n') {
            if (inWord) words << word;
            word.clear();
            inWord = false;
        } else {
            word += character;
            inWord = true;
        }
    }
    if (inWord) words << word;
    // A first word of '' counts as a word but cannot name a program.
    if (words.isEmpty() || words.first().isEmpty()) {
        why = QStringLiteral("it names no program");
        return std::nullopt;
    }
    return words;
}

AfterEachCommand::AfterEachCommand(QStringList words, int output)
    : words_(std::move(words)), output_(output) {}

// May block for about two seconds, the grace endAll gives, when a command ignores the request to
// end.
AfterEachCommand::~AfterEachCommand() {
    endAll();
}

bool AfterEachCommand::start(qsizetype id, const QString& source, const QString& result,
                             QString& why) {
    std::vector<std::string> bytes;
    // Paths go in after the splitting, into a copy of each word: {result} stays one argument even
    // when it becomes "/v/a b.avi", and words_ keeps its placeholders for the next run.
    for (QString word : words_)
        bytes.push_back(QFile::encodeName(word.replace(QStringLiteral("{source}"), source)
                                              .replace(QStringLiteral("{result}"), result))
                            .toStdString());
    // These pointers lead into `bytes`, which must not grow from here on: moving its strings would
    // leave them dangling.
    std::vector<char*> argv;
    for (std::string& word : bytes) argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, output_, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output_, STDERR_FILENO);
    // Its own session: a stop ends it with all it started, and it never reads the terminal.
    const SpawnAttributes attributes(POSIX_SPAWN_SETSID);
    pid_t pid = 0;
    // The error comes as the return value, not in errno. A name without a slash is looked up in
    // PATH.
    const int error =
        ::posix_spawnp(&pid, argv.front(), &actions, attributes.get(), argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        why = QStringLiteral("the command after it (%1) could not start: %2")
                  .arg(describe(), QString::fromLocal8Bit(std::strerror(error)));
        return false;
    }
    // As leader of a new session the child has a process group numbered like its pid, which endAll
    // relies on to signal the group.
    runs_.push_back({id, pid});
    return true;
}

std::vector<AfterEachCommand::Ended> AfterEachCommand::takeEnded() {
    std::vector<Ended> ended;
    std::erase_if(runs_, [&](const Run& run) {
        int status = run.status;
        // A run that endAll has already reaped must not be waited for again: its pid is no longer
        // our child, so the status kept then is used.
        const pid_t done = run.reaped ? run.pid : ::waitpid(run.pid, &status, WNOHANG);
        if (done == 0 || (done < 0 && errno == EINTR)) return false;
        // Exit code 0 is a success even for a run that was asked to end; its message stays empty.
        const bool succeeded = done == run.pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        const QString how = run.endedByUs     ? QStringLiteral("was ended with the batch")
                            : done == run.pid ? EndOf(status)
                                              : QStringLiteral("could not be waited for");
        ended.push_back(
            {run.id, succeeded
                         ? QString()
                         : QStringLiteral("the command after it (%1) %2").arg(describe(), how)});
        return true;
    });
    return ended;
}

// Includes commands that have finished but that takeEnded has not yet collected.
std::vector<qsizetype> AfterEachCommand::running() const {
    std::vector<qsizetype> ids;
    for (const Run& run : runs_) ids.push_back(run.id);
    return ids;
}

void AfterEachCommand::endAll() {
    // Each session's group: the command and what it started; asked first, then made to.
    constexpr int GraceSteps = 100, StepMicroseconds = 20'000;
    for (Run& run : runs_) {
        run.endedByUs = true;
        ::kill(-run.pid, SIGTERM);
    }
    // 100 steps of 20 ms give the commands about 2 s together, not each, and the wait ends early
    // once all are reaped.
    for (int step = 0; step < GraceSteps; ++step) {
        bool left = false;
        for (Run& run : runs_)
            if (!run.reaped) {
                run.reaped = ::waitpid(run.pid, &run.status, WNOHANG) == run.pid;
                left = left || !run.reaped;
            }
        if (!left) return;
        ::usleep(StepMicroseconds);
    }
    for (Run& run : runs_)
        if (!run.reaped) {
            ::kill(-run.pid, SIGKILL);
            // Waiting without WNOHANG is fine here, as SIGKILL cannot be caught or ignored; it
            // also leaves no zombie behind.
            run.reaped = ::waitpid(run.pid, &run.status, 0) == run.pid;
        }
}
