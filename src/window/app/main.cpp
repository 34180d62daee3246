#include "Form1.h"
#include "StartArguments.h"
#include "engine/base/PrintableText.h"
#include "engine/base/ProductInfo.h"
#include "engine/base/ProgramNames.h"
#include "engine/base/SettingsStore.h"
#include "engine/desktop/BusProbe.h"
#include "engine/system/MachineLimits.h"
#include "window/platform/Platform.h"
#include "window/platform/QtDialogs.h"

#include <QApplication>
#include <QDir>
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
    // A file-size limit then fails the write that passes it (EFBIG), which is reported,
    // instead of killing the program without a word.
    std::signal(SIGXFSZ, SIG_IGN);
    RaiseOpenFileLimit();
    // Help and version answer on the terminal, with or without a display.
    switch (StartArguments::textOnlyAction(argc, argv)) {
        case StartArguments::Action::Version:
            std::printf("veltrano %s\n", qPrintable(ProductInfo::Version));
            return 0;
        case StartArguments::Action::Help:
            std::fputs(qPrintable(StartUsageText()), stdout);
            return 0;
        default:
            break;
    }
    if (!displayAvailable()) {
        std::fprintf(stderr,
                     "veltrano: no display found; run it inside a virtual one with: "
                     "xvfb-run -a %s\n",
                     qPrintable(PrintableText(QString::fromLocal8Bit(argv[0]))));
        return 1;
    }
    // Qt's own start speaks to the session bus (theme, menus, accessibility) and would wait
    // for ever on one that accepts and never answers: such a bus is done without.
    if (!BusAnswers(QDBusConnection::SessionBus, BusAnswerMilliseconds))
        qputenv("DBUS_SESSION_BUS_ADDRESS", "disabled:");
    QApplication app(argc, argv);
    // Wayland's app_id: the menu entry's id, so the desktop ties this window to its entry.
    QGuiApplication::setDesktopFileName(ProductInfo::DesktopFileId);
    const StartArguments start =
        StartArguments::parse(QCoreApplication::arguments().mid(1), QDir::currentPath());
    if (start.action == StartArguments::Action::UsageError) {
        // The reason quotes an argument, which anyone who names files can choose.
        std::fprintf(stderr, "veltrano: %s\nTry 'veltrano --help' for more information.\n",
                     qPrintable(PrintableText(start.usageError)));
        return 2;
    }

    QtDialogs dialogs;
    QtShell shell;
    FileSystem fileSystem;
    SystemEnvironment environment;
    SystemRandom random;
    PosixProcessLauncher processes(QCoreApplication::applicationDirPath() + u'/' +
                                   ProgramNames::Runner);
    Platform platform{dialogs, shell, fileSystem, environment, random, processes};
    SettingsStore settings(SettingsStore::defaultFilePath());

    Form1 window(platform, settings, QCoreApplication::applicationDirPath());
    dialogs.setOwner(&window);
    shell.setWindow(&window);
    window.Form_Load();
    window.show();
    // Paths from a file manager or a terminal arrive once the window is on the screen.
    if (!start.paths.isEmpty())
        QMetaObject::invokeMethod(
            &window, [&window, paths = start.paths] { window.AddPaths(paths); },
            Qt::QueuedConnection);
    return app.exec();
}
