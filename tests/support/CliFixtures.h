#pragma once

// veltrano-convert run as a user runs it, and what to look at afterwards.
#include <QByteArray>
#include <QString>
#include <QStringList>

inline const QString Cli = QStringLiteral(VELTRANO_PROGRAM_FOLDER "/veltrano-convert");

struct CliResult {
    int exitCode = -1;  // -1 when it crashed or did not end
    QString out, err;
};

// Runs veltrano-convert with `arguments`, feeding it `input`; through `wrapper` (such as
// setpriv with its options) when given.
CliResult RunCli(const QStringList& arguments, const QByteArray& input = {},
                 const QString& workingFolder = {}, const QStringList& wrapper = {});

// A complete AVI that ffprobe reads.
bool IsCompleteAviFile(const QString& path);

// Every entry below a folder, relative to it, hidden ones included, sorted.
QStringList EntriesBelow(const QString& folder);

// The process ids of running processes whose command lines hold `text` (a runner names the
// result it places).
QStringList ProcessesNaming(const QString& text);

// The bundled sample video number `number`.
QString Sample(int number);
