#include "app/CommandClient.h"

#include "app/ControlAdaptor.h"
#include "line/Line.h"
#include "line/MovieFile.h"
#include "platform/SingleInstance.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusReply>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace pegwillow::CommandClient {

namespace {

const QString interfaceName = QStringLiteral("app.pegwillow.Line");
// Long enough for a hang, which decodes the image on the instance's main thread.
constexpr int callTimeoutMs = 30000;

void say(std::FILE* stream, const QString& line) {
    std::fputs(qPrintable(line + '\n'), stream);
}

} // namespace

bool show() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    QDBusInterface line(SingleInstance::serviceName, ControlAdaptor::objectPath, interfaceName, bus);
    return QDBusReply<void>(line.call(QStringLiteral("Show"))).isValid();
}

int run(const Command& command, std::FILE* out, std::FILE* err) {
    if (command.kind == Command::Kind::hang) {
        // Checked here as well, so that the message names the file as the user wrote it, before any is hung.
        for (const QString& file : command.files)
            if (const std::optional<QString> why = Commands::checkHangFile(file)) {
                say(err, *why);
                return 1;
            }
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        say(err, QStringLiteral("Pegwillow's commands need a session bus, and none is reachable "
                                "(DBUS_SESSION_BUS_ADDRESS)."));
        return 1;
    }
    if (!bus.interface()->isServiceRegistered(SingleInstance::serviceName).value()) {
        say(err, QStringLiteral("Pegwillow is not running."));
        return 1;
    }
    QDBusInterface line(SingleInstance::serviceName, ControlAdaptor::objectPath, interfaceName, bus);
    line.setTimeout(callTimeoutMs);
    QDBusMessage reply;
    switch (command.kind) {
    case Command::Kind::toggle:
        reply = line.call(QStringLiteral("Toggle"));
        break;
    case Command::Kind::show:
        reply = line.call(QStringLiteral("Show"));
        break;
    case Command::Kind::hide:
        reply = line.call(QStringLiteral("Hide"));
        break;
    case Command::Kind::clear:
        reply = line.call(QStringLiteral("Clear"));
        break;
    case Command::Kind::quit:
        reply = line.call(QStringLiteral("Quit"));
        break;
    case Command::Kind::hang:
        reply = line.call(QStringLiteral("Hang"), command.files);
        break;
    case Command::Kind::list:
        reply = line.call(QStringLiteral("List"));
        break;
    case Command::Kind::copy:
        reply = line.call(QStringLiteral("Copy"), command.index);
        break;
    default:
        return 2;
    }
    if (reply.type() == QDBusMessage::ErrorMessage) {
        if (reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown"))
            say(err, QStringLiteral("Pegwillow is not running."));
        else
            say(err, QStringLiteral("Pegwillow did not do it: %1").arg(reply.errorMessage()));
        return 1;
    }
    const QVariantList values = reply.arguments();
    switch (command.kind) {
    case Command::Kind::hang:
        if (values.size() < 2 || !values[0].toBool()) {
            say(err, values.size() >= 2 ? values[1].toString() : QStringLiteral("Pegwillow gave no answer."));
            return 1;
        }
        return 0;
    case Command::Kind::copy:
        if (values.isEmpty() || !values[0].toBool()) {
            say(err, QStringLiteral("There is no capture %1 on the line.").arg(command.index));
            return 1;
        }
        return 0;
    case Command::Kind::list: {
        const QStringList paths = values.isEmpty() ? QStringList() : values[0].toStringList();
        if (!command.json) {
            for (const QString& path : paths)
                say(out, path);
            return 0;
        }
        QJsonArray items;
        for (const QString& path : paths)
            items.append(QJsonObject{{"path", path},
                                     {"kind", isMovieFile(path) ? "movie" : "image"},
                                     {"inbox", Line::isInInbox(path)}});
        std::fputs(QJsonDocument(items).toJson(QJsonDocument::Compact).append('\n').constData(), out);
        return 0;
    }
    default:
        return 0;
    }
}

} // namespace pegwillow::CommandClient
