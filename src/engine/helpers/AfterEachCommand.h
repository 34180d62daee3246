#pragma once

#include <QString>
#include <QStringList>

#include <sys/types.h>
#include <optional>
#include <vector>

// The user's own command after each result (AfterEach, --after-each 'PROGRAM ARG...'): its
// words split once as a POSIX shell would split them (quotes and backslashes), but never run
// through one; "{source}" and
// "{result}" replaced in each word by the file's paths. It runs with the user's rights, not
// confined (it is theirs), in a session of its own, its output to one descriptor (standard
// error, or the journal). What it does is never the conversion's failure: a command that
// cannot start or ends otherwise than with 0 is a warning for its file.
class AfterEachCommand {
public:
    // The words of `text`; none, with `why` saying why, when it names no program.
    static std::optional<QStringList> Read(const QString& text, QString& why);

    // Runs `words`, writing its output to `output` (kept open by the caller).
    AfterEachCommand(QStringList words, int output);
    // Whatever still runs is ended.
    ~AfterEachCommand();
    AfterEachCommand(const AfterEachCommand&) = delete;
    AfterEachCommand& operator=(const AfterEachCommand&) = delete;

    // Starts it for the file `id` converted from `source` to `result`; false, with `why`,
    // when it cannot start.
    bool start(qsizetype id, const QString& source, const QString& result, QString& why);

    struct Ended {
        qsizetype id;
        QString warning;  // empty when it exited with 0
    };
    // The runs that have ended since asked last.
    std::vector<Ended> takeEnded();
    // The files whose commands still run.
    std::vector<qsizetype> running() const;
    // The command line as it was given, for naming it.
    QString describe() const { return words_.join(u' '); }
    // Ends every run (a stop), each with all it started: asked (SIGTERM), and after 2 s
    // made to (SIGKILL); their ends are taken as ever.
    void endAll();

private:
    struct Run {
        qsizetype id;
        pid_t pid;
        bool reaped = false;  // by endAll, with its status
        int status = 0;
        bool endedByUs = false;
    };
    QStringList words_;
    int output_;
    std::vector<Run> runs_;
};
