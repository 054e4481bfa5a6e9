#include "app/AppDelegate.h"
#include "app/CommandClient.h"
#include "app/Commands.h"
#include "app/ControlAdaptor.h"
#include "media/DecodePool.h"
#include "platform/DesktopSession.h"
#include "platform/Localization.h"
#include "platform/Log.h"
#include "platform/SingleInstance.h"
#include "platform/TerminationSignals.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDir>
#include <QIcon>
#include <QLocale>

#include <cstdio>

using namespace pegwillow;

namespace {

bool hasDisplay() {
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (!platform.isEmpty() && !platform.startsWith("xcb"))
        return true;
    return !qEnvironmentVariableIsEmpty("DISPLAY");
}

} // namespace

int main(int argc, char** argv) {
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const Commands::Parsed parsed = Commands::parse(arguments, QDir::currentPath());
    if (!parsed.command) {
        std::fprintf(stderr, "pegwillow: %s\n", qPrintable(parsed.error));
        return 2;
    }
    const Command& command = *parsed.command;
    switch (command.kind) {
    case Command::Kind::help:
        std::fputs(Commands::helpText, stdout);
        return 0;
    case Command::Kind::version:
        std::puts("pegwillow " PEGWILLOW_VERSION);
        return 0;
    case Command::Kind::launch:
        break;
    default: {
        // A command needs no display: it only talks to the running instance.
        QCoreApplication client(argc, argv);
        return CommandClient::run(command, stdout, stderr);
    }
    }
    if (!hasDisplay()) {
        std::fputs("pegwillow needs an X11 display, and DISPLAY is not set; to try it headless, run "
                   "\"Xvfb :5 &\" and then \"DISPLAY=:5 pegwillow\".\n",
                   stderr);
        return 1;
    }
    // Before any thread exists, so that the signals reach only the signalfd on the main loop.
    TerminationSignals::block();
    // Also in Wayland sessions: placing the line needs what only X offers there through XWayland.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "xcb");
    if (DesktopSession::isWayland())
        Log::notice(
            QStringLiteral("A Wayland session: Pegwillow runs through XWayland, where it sees the pointer "
                           "and the keys only over other X windows; the tray, \"pegwillow toggle\" and "
                           "a desktop shortcut running it show the line"));
    // Qt's GStreamer media backend crashes in QMediaPlayer when no GStreamer plugins are installed; the
    // FFmpeg backend ships in the same package and FFmpeg is a dependency anyway.
    if (qEnvironmentVariableIsEmpty("QT_MEDIA_BACKEND"))
        qputenv("QT_MEDIA_BACKEND", "ffmpeg");

    QApplication app(argc, argv);
    QApplication::setApplicationName("Pegwillow");
    QApplication::setApplicationVersion(PEGWILLOW_VERSION);
    // Ties the windows to the installed menu entry and its icon (a null icon when not installed).
    QGuiApplication::setDesktopFileName(QStringLiteral("app.pegwillow"));
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("app.pegwillow")));
    QApplication::setQuitOnLastWindowClosed(false);
    Localization::show(Localization::choose(QLocale::system().uiLanguages()));

    // Exported before the name is taken: a caller that finds the name finds the object, and its calls wait
    // in the queue until the event loop runs after the launch.
    ControlAdaptor control;
    if (QDBusConnection::sessionBus().isConnected() && !control.exportOnSessionBus())
        Log::error(QStringLiteral("The commands could not be offered on the session bus"));
    const std::unique_ptr<SingleInstance> instance = SingleInstance::claim();
    if (!instance) {
        if (QDBusConnection::sessionBus().isConnected()) {
            QDBusConnection::sessionBus().unregisterObject(ControlAdaptor::objectPath);
            if (!CommandClient::show())
                std::fputs("Pegwillow is already running, but did not answer.\n", stderr);
            return 0;
        }
        std::fputs("Pegwillow is already running. Without a session bus it cannot be asked to do anything; "
                   "the commands (pegwillow --help) need one.\n",
                   stderr);
        return 0;
    }

    AppDelegate delegate;
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &delegate, &AppDelegate::applicationWillTerminate);
    delegate.applicationDidFinishLaunching();
    control.setDelegate(&delegate);
    const int status = app.exec();
    DecodePool::stopShared();
    return status;
}
