// How long the window takes to show itself, against a bare Qt window of the same size:
// each program is started, and timed until its first window is mapped and painted, in
// paired rounds under the X server of $DISPLAY (bench/run.sh starts Xvfb).
#include "BenchSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <xcb/xcb.h>

#include <cstdio>
#include <memory>

namespace {
struct Shown {
    double seconds = 0;
    int width = 0, height = 0;
};

// Whether the pixel in the middle of `window` is no longer what the server showed before
// the program painted it (Xvfb shows a new window black until it is drawn).
bool isPainted(xcb_connection_t* x, xcb_window_t window, int width, int height) {
    xcb_get_image_reply_t* image =
        xcb_get_image_reply(x,
                            xcb_get_image(x, XCB_IMAGE_FORMAT_Z_PIXMAP, window, int16_t(width / 2),
                                          int16_t(height / 2), 1, 1, ~0u),
                            nullptr);
    if (!image) return false;
    const uint8_t* pixel = xcb_get_image_data(image);
    const bool painted =
        xcb_get_image_data_length(image) >= 3 && (pixel[0] != 0 || pixel[1] != 0 || pixel[2] != 0);
    free(image);
    return painted;
}

// Starts `program` and waits until a top-level window of it is mapped and painted.
Shown TimeToShow(xcb_connection_t* x, const QString& program, const QStringList& arguments,
                 const QProcessEnvironment& environment) {
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer timer;
    timer.start();
    process.start(program, arguments);
    Shown shown;
    xcb_window_t window = XCB_NONE;
    while (window == XCB_NONE) {
        std::unique_ptr<xcb_generic_event_t, decltype(&free)> event(xcb_wait_for_event(x), &free);
        if (!event) break;
        if ((event->response_type & 0x7f) != XCB_MAP_NOTIFY) continue;
        const auto* map = reinterpret_cast<xcb_map_notify_event_t*>(event.get());
        if (map->override_redirect) continue;  // menus and tips, not the window
        window = map->window;
    }
    std::unique_ptr<xcb_get_geometry_reply_t, decltype(&free)> geometry(
        xcb_get_geometry_reply(x, xcb_get_geometry(x, window), nullptr), &free);
    if (geometry) {
        shown.width = geometry->width;
        shown.height = geometry->height;
    }
    while (!isPainted(x, window, shown.width, shown.height) && timer.elapsed() < 20000) {
    }
    shown.seconds = timer.nsecsElapsed() / 1e9;
    process.terminate();
    process.waitForFinished(5000);
    // Events of the program's end are not the next program's.
    while (xcb_generic_event_t* late = xcb_poll_for_event(x)) free(late);
    return shown;
}
}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    xcb_connection_t* x = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(x)) {
        std::fprintf(stderr, "bench_startup needs an X display (run it under xvfb-run)\n");
        return 1;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(x)).data->root;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(x, root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(x);

    // A home of its own: the first start finds no settings, as a new user's would; the
    // rounds then start as a returning user's.
    QTemporaryDir home;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", home.path());
    environment.insert("XDG_CONFIG_HOME", home.path() + "/.config");
    environment.insert("XDG_STATE_HOME", home.path() + "/.local/state");
    environment.insert("QT_QPA_PLATFORM", "xcb");
    // A desktop has a session bus: without one, both programs would start one of their own.
    QProcess bus;
    if (!environment.contains("DBUS_SESSION_BUS_ADDRESS")) {
        bus.start("dbus-daemon", {"--session", "--nofork", "--print-address"});
        if (!bus.waitForReadyRead(10000)) {
            std::fprintf(stderr, "bench_startup could not start a session bus\n");
            return 1;
        }
        environment.insert("DBUS_SESSION_BUS_ADDRESS", QString::fromUtf8(bus.readLine().trimmed()));
    }
    const QString folder = QCoreApplication::applicationDirPath();
    const QString window = VELTRANO_PROGRAM_FOLDER "/veltrano", bare = folder + "/bare_window";

    // One start of each first, so both read warm files.
    const Shown first = TimeToShow(x, window, {}, environment);
    const QString size = QStringLiteral("%1x%2").arg(first.width).arg(first.height);
    TimeToShow(x, bare, {size}, environment);
    TimeToShow(x, bare, {size, "text"}, environment);
    // Where the time goes: the second baseline draws one line of text, as the window does;
    // the third line shows what that line of text alone costs a bare window.
    PairedRounds rounds, againstText, textAlone;
    for (int round = 0; round < 8; ++round) {
        const double shown = TimeToShow(x, window, {}, environment).seconds;
        const double bareShown = TimeToShow(x, bare, {size}, environment).seconds;
        const double textShown = TimeToShow(x, bare, {size, "text"}, environment).seconds;
        rounds.add(shown, bareShown);
        againstText.add(shown, textShown);
        textAlone.add(textShown, bareShown);
    }
    std::printf("start-up, window of %s, 8 paired starts\n", qPrintable(size));
    rounds.print("window shown vs bare Qt window", 1.2);
    againstText.print("window shown vs bare window with a line of text", 1.2);
    textAlone.print("bare window with a line of text vs bare Qt window", 1.2);
    xcb_disconnect(x);
    bus.terminate();
    bus.waitForFinished(5000);
    return 0;
}
