#include "app/AppDelegate.h"
#include "platform/TerminationSignals.h"

#include <QApplication>
#include <QCommandLineParser>

#include <cstdio>

using namespace pegwillow;

namespace {

const char* helpText =
    "Usage: pegwillow [--help] [--version]\n"
    "\n"
    "Pegwillow keeps your recent screenshots, screen recordings and copied images within reach:\n"
    "each new capture hangs as a small card on a line just below the top of the screen.\n"
    "It runs in the background with an icon in the system tray.\n"
    "\n"
    "Options:\n"
    "  -h, --help     Show this help and exit.\n"
    "  -v, --version  Show the version and exit.\n"
    "\n"
    "Files:\n"
    "  $XDG_CONFIG_HOME/Pegwillow/defaults.json   settings and the hung captures\n"
    "  $XDG_CONFIG_HOME/Pegwillow/domains/com.apple.screencapture.json\n"
    "                                             where the screenshot tool saves (key \"location\")\n"
    "  $XDG_DATA_HOME/Pegwillow/Screenshots       the inbox folder\n"
    "\n"
    "Termination by SIGTERM, SIGINT or SIGHUP exits with status 0.\n";

bool hasDisplay() {
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (!platform.isEmpty() && !platform.startsWith("xcb"))
        return true;
    return !qEnvironmentVariableIsEmpty("DISPLAY");
}

} // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        if (arg == "-h" || arg == "--help") {
            std::fputs(helpText, stdout);
            return 0;
        }
        if (arg == "-v" || arg == "--version") {
            std::puts("pegwillow " PEGWILLOW_VERSION);
            return 0;
        }
        std::fprintf(stderr, "pegwillow: unknown option %s (try --help)\n", argv[i]);
        return 2;
    }
    if (!hasDisplay()) {
        std::fputs("pegwillow needs an X11 display, and DISPLAY is not set; to try it headless, run "
                   "\"Xvfb :5 &\" and then \"DISPLAY=:5 pegwillow\".\n",
                   stderr);
        return 1;
    }
    // Before any thread exists, so that the signals reach only the signalfd on the main loop.
    TerminationSignals::block();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "xcb");
    // Qt's GStreamer media backend crashes in QMediaPlayer when no GStreamer plugins are installed; the
    // FFmpeg backend ships in the same package and FFmpeg is a dependency anyway.
    if (qEnvironmentVariableIsEmpty("QT_MEDIA_BACKEND"))
        qputenv("QT_MEDIA_BACKEND", "ffmpeg");

    QApplication app(argc, argv);
    QApplication::setApplicationName("Pegwillow");
    QApplication::setApplicationVersion(PEGWILLOW_VERSION);
    QApplication::setQuitOnLastWindowClosed(false);

    AppDelegate delegate;
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &delegate, &AppDelegate::applicationWillTerminate);
    delegate.applicationDidFinishLaunching();
    return app.exec();
}
