/*
 * Works through the rows of the file list, giving each an output path and having a staged copy of
 * the encoder write the result. PushButton2_Click checks the list and the destination, then hands
 * over to convertRows, which stages the encoder once and calls encode for each row that would not
 * replace its own source. Steps run through one shared ErrorTrap and pass their results on in
 * variables declared outside the lambdas. The progress bar must be set before encode, which reads
 * its text and value back.
 */
#include "ConversionRun.h"

#include "OutputDestination.h"
#include "RunAndWait.h"
#include "StagingFolder.h"
#include "app/ErrorTrap.h"
#include "app/PathRoutines.h"
#include "app/TextProgressBar.h"
#include "app/WindowPointer.h"
#include "filelist/FileList.h"
#include "platform/Platform.h"

#include <QTemporaryFile>

namespace {
const QString EncoderName = QStringLiteral("mencoder");
}  // namespace

// "/v/a.b.wmv" gives "a.b.avi": only the piece after the last dot goes. A name without a dot is a
// single piece and has to stay, or just ".avi" would be left.
QString OutputFileName(const QString& sourcePath) {
    const QString name = GetFileNamePart(sourcePath);   // [132, 134]
    QStringList pieces = name.split(u'.');              // [136]
    if (pieces.size() > 1) pieces.removeLast();         // [138]-[144]
    return pieces.join(u'.') + QStringLiteral(".avi");  // [146]
}

// "-o" must stay directly before outputPath, since it takes the argument after it as its value.
QStringList EncoderArguments(const QString& sourcePath, const QString& outputPath) {
    return {sourcePath,
            QStringLiteral("-ofps"),
            QStringLiteral("23.976"),
            QStringLiteral("-ovc"),
            QStringLiteral("lavc"),
            QStringLiteral("-oac"),
            QStringLiteral("copy"),
            QStringLiteral("-o"),
            outputPath};
}

ConversionRun::ConversionRun(Parts parts, Dialogs& dialogs, const FileSystem& fileSystem,
                             const Environment& environment, ProcessLauncher& processes,
                             QString programFolder)
    : parts_(parts),
      dialogs_(dialogs),
      fileSystem_(fileSystem),
      environment_(environment),
      processes_(processes),
      programFolder_(std::move(programFolder)) {}

void ConversionRun::PushButton2_Click() {
    ErrorTrap trap(dialogs_, QStringLiteral("Form1.PushButton2_Click"));
    // convertRows yields to the event loop between rows, so a second click can arrive while the
    // first is still at work; it is dropped here.
    if (busy_) return;  // [100]
    busy_ = true;       // [102]
    if (trap.test(104, [&] { return parts_.list.RowCount() == 0; }))
        trap.run(182, [&] { dialogs_.showInfo(QStringLiteral("No files added.")); });
    else if (trap.test(106, [&] { return !parts_.destination.IsDestinationValid(); }))
        trap.run(180, [&] {
            dialogs_.showInfo(
                QStringLiteral("Folder does not exist. Please select another folder."));
        });
    else
        convertRows(trap);
    busy_ = false;  // [184]
}

QString ConversionRun::stageEncoder() {
    const QString staging = StagingFolder(environment_, fileSystem_);
    fileSystem_.copyFile(programFolder_ + PathSeparator + EncoderName,
                         staging + PathSeparator + EncoderName);
    return staging;
}

void ConversionRun::convertRows(ErrorTrap& trap) {
    FileList& list = parts_.list;
    TextProgressBar& bar = parts_.progressBar;

    YieldToEventLoop();  // [108]
    QString staging;
    trap.run(110, [&] { staging = stageEncoder(); });

    int rowCount = 0;
    trap.run(116, [&] {
        parts_.pointer.showBusy();  // before the count, so no row can be removed meanwhile
        rowCount = list.RowCount();
    });
    for (int i = 1; i <= rowCount; ++i) {
        YieldToEventLoop();  // [118]
        trap.run(120, [&] { parts_.pointer.showBusy(); });
        // Set before the row is encoded, so the last row shows 100 while it is still running. Of 8
        // rows, the first gives 12.5, rounded to the even 12, and the third 37.5, rounded to 38.
        trap.run(122, [&] { bar.setValue(RoundHalfEven(100.0 * i / list.RowCount())); });
        QString source;
        trap.run(124, [&] { source = list.RowText(i); });  // read once for the row
        trap.run(126,
                 [&] { bar.setText(QStringLiteral("Processing: ") + GetFileNamePart(source)); });
        YieldToEventLoop();  // [128]
        QString outputName;
        trap.run(132, [&] { outputName = OutputFileName(source); });
        QString output;
        trap.run(150, [&] {  // [148]-[154]: the folder the save option names
            output = parts_.destination.GetOutputFolder(source) + PathSeparator + outputName;
        });
        trap.run(156, [&] { output = CleanSeparators(output); });
        const QString encoder = staging + PathSeparator + EncoderName;  // [158]-[162]

        // True when "clip.avi" is saved into its own folder, as its output name is "clip.avi"
        // again.
        if (fileSystem_.isSameFile(source, output)) {
            trap.run(168, [&] {
                dialogs_.showInfo(QStringLiteral("Skipped ") + source +
                                  QStringLiteral(": its result would replace the original."));
            });
            continue;
        }
        bool converted = false;
        trap.run(164, [&] { converted = encode(encoder, source, output); });
        // An output from an earlier run may already be there, so the file alone proves nothing;
        // encode must have reported success too.
        if (trap.test(166, [&] { return !converted || !fileSystem_.isExistingFile(output); }))
            trap.run(168, [&] {
                dialogs_.showInfo(QStringLiteral("Failed to convert ") + source +
                                  QStringLiteral("."));
            });
    }  // [170]

    trap.run(172, [&] { parts_.pointer.showDefault(); });
    trap.run(174, [&] { bar.setValue(0); });
    trap.run(176, [&] { bar.setText(QStringLiteral("Progress Bar")); });
    // Failed and skipped rows lead here as well: the list has been gone through, whatever became
    // of each file.
    trap.run(178, [&] { dialogs_.showInfo(QStringLiteral("Done.")); });
}

bool ConversionRun::encode(const QString& encoder, const QString& source, const QString& output) {
    // A fresh name beside the output for the encoder to write; it takes the output's name
    // only when the encoder succeeded, so an earlier result is never half overwritten.
    QString partialPath;
    {
        // "clip.avi" gets a name like ".clip.avi.AbCdEf.part". No separator is added, so
        // GetParentFolder has to return its folder with one at the end.
        QTemporaryFile reserve(GetParentFolder(output) + u'.' + GetFileNamePart(output) +
                               QStringLiteral(".XXXXXX.part"));
        if (!reserve.open()) return false;  // the output folder takes no files
        // The unique name is settled only once open() has succeeded.
        partialPath = reserve.fileName();
    }  // removed again: the encoder creates it, so a file there is the encoder's own work
    TextProgressBar& bar = parts_.progressBar;
    const int exitCode =
        RunAndWait(processes_, encoder, EncoderArguments(source, partialPath), 0, &bar, bar.text(),
                   bar.value(), parts_.list.RowCount(), ResultFile{partialPath, output});
    return exitCode == 0;
}
