#pragma once

#include "FakeServices.h"
#include "engine/base/SettingsStore.h"
#include "window/app/Form1.h"
#include "window/filelist/FileList.h"

#include <QTemporaryDir>

#include <memory>

// A temporary folder for one test, removed afterwards.
class TestFolder {
public:
    TestFolder();
    QString path(const QString& relative = {}) const;
    QString makeFolder(const QString& relative) const;
    QString makeFile(const QString& relative, const QByteArray& content = "data") const;
    static void writeFile(const QString& path, const QByteArray& content);

private:
    QTemporaryDir dir_;
};

// A program folder below `folder` holding only the named installed files of the build.
QString MakeProgramFolder(const TestFolder& folder, const QStringList& files);

// The texts of every row, in order.
QStringList Rows(const FileList& list);

// A real WMV video (test pattern and tone) of about `seconds` at `path`.
void MakeWmv(const QString& path, int seconds = 1);
QByteArray Sha256(const QString& path);
// ffprobe's view of a file's streams: "codec_name,r_frame_rate" per stream.
QStringList ProbeStreams(const QString& path);

// The smallest complete AVI: a RIFF list holding an empty `movi` list and an index.
QByteArray MinimalAvi();

// A program to start, without descriptors or result file.
LaunchRequest Program(const QString& program, const QStringList& arguments = {});

// A result file in an output folder, as a conversion prepares one, for starting a program
// that writes a result.
struct ResultFixture {
    ResultFixture(const QString& outputFolder, const QString& finalName);
    ~ResultFixture();
    // Where the started program writes its result.
    static QString childPath();
    ResultFile result;
};

// The real window over test doubles, with a private settings file and desktop folder.
struct TestWindow {
    explicit TestWindow(const QString& programFolder = VELTRANO_PROGRAM_FOLDER,
                        bool scriptedProcesses = false);
    void load() { form->Form_Load(); }
    QString settingsFile() const { return folder.path("settings/Quillmere.ini"); }

    TestFolder folder;
    TestPlatform services;
    std::unique_ptr<SettingsStore> settings;
    std::unique_ptr<Form1> form;
    int unloads = 0;
};

// The window ready for conversion runs: a private TEMP to stage the encoder in.
struct RunWindow : TestWindow {
    explicit RunWindow(const QString& programFolder = VELTRANO_PROGRAM_FOLDER,
                       bool scripted = false);
    // Results into a folder, or beside their sources.
    void saveTo(const QString& outputFolder);
    void saveBesideSources();
    void add(const QStringList& paths);
    void start();
    QStringList messages() const { return services.dialogs.messageTexts(); }
};
