#include "Form1.h"
#include "Platform.h"
#include "QtDialogs.h"
#include "engine/base/SettingsStore.h"

#include <QApplication>
#include <QGuiApplication>

#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace {
bool displayAvailable() {
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (!platform.isEmpty() && !platform.startsWith("xcb") && !platform.startsWith("wayland"))
        return true;  // offscreen, vnc, …: no desktop display needed
    return !qEnvironmentVariableIsEmpty("DISPLAY") ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}
}  // namespace

int main(int argc, char** argv) {
    // Inherited as ignored, SIGCHLD would hide every encoder's end: each file would fail.
    std::signal(SIGCHLD, SIG_DFL);
    if (!displayAvailable()) {
        std::fprintf(stderr,
                     "veltrano: no display found; run it inside a virtual one with: "
                     "xvfb-run -a %s\n",
                     argv[0]);
        return 1;
    }
    QApplication app(argc, argv);

    QtDialogs dialogs;
    QtShell shell;
    FileSystem fileSystem;
    SystemEnvironment environment;
    SystemRandom random;
    QtCursorPosition cursor;
    PosixProcessLauncher processes(QCoreApplication::applicationDirPath() + "/veltrano-run");
    Platform platform{dialogs, shell, fileSystem, environment, random, cursor, processes};
    SettingsStore settings(SettingsStore::defaultFilePath());

    Form1 window(platform, settings, QCoreApplication::applicationDirPath());
    dialogs.setOwner(&window);
    window.Form_Load();
    window.show();
    return app.exec();
}
