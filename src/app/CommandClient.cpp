#include "app/CommandClient.h"

#include "app/ControlAdaptor.h"
#include "intake/ClipboardWatcher.h"
#include "line/Line.h"
#include "media/ImageLimits.h"
#include "media/MovieFile.h"
#include "platform/SingleInstance.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace pegwillow::CommandClient {

namespace {

const QString interfaceName = QStringLiteral("app.pegwillow.Line");
// Long enough for a hang, which decodes the image on the instance's main thread.
constexpr int callTimeoutMs = 30000;
// A pipe whose writer never finishes must not keep the command waiting for ever.
constexpr int standardInputTimeoutMs = 10000;

void say(std::FILE* stream, const QString& line) {
    std::fputs(qPrintable(line + '\n'), stream);
}

} // namespace

Input readImage(int fd, int timeoutMs) {
    if (::isatty(fd))
        return {{}, QStringLiteral("Standard input is a terminal; pipe an image into pegwillow hang -.")};
    const QDeadlineTimer deadline(timeoutMs);
    QByteArray data;
    char chunk[65536];
    // One byte past the limit is enough to know the image is too large, without reading the rest.
    while (data.size() <= ImageLimits::maxBytes) {
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, int(deadline.remainingTime()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return {{},
                    QStringLiteral("Standard input could not be read: %1.")
                        .arg(QString::fromLocal8Bit(std::strerror(errno)))};
        if (ready == 0)
            return {{},
                    QStringLiteral("Standard input did not end within %1 seconds; pipe a finished image "
                                   "into pegwillow hang -.")
                        .arg(timeoutMs / 1000)};
        const std::size_t room =
            std::size_t(std::min<qint64>(qint64(sizeof chunk), ImageLimits::maxBytes + 1 - data.size()));
        const ssize_t n = ::read(fd, chunk, room);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n < 0)
            return {{},
                    QStringLiteral("Standard input could not be read: %1.")
                        .arg(QString::fromLocal8Bit(std::strerror(errno)))};
        if (n == 0)
            break;
        data.append(chunk, n);
    }
    if (data.size() > ImageLimits::maxBytes)
        return {{}, QStringLiteral("The image on standard input is larger than 64 MiB.")};
    if (data.isEmpty())
        return {{}, QStringLiteral("Standard input was empty; pipe an image into pegwillow hang -.")};
    // Qt's readers warn, and libpng prints its errors, straight on stderr, where the command says one
    // sentence of its own.
    const int savedErr = ::dup(STDERR_FILENO);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    const bool quiet = savedErr >= 0 && null >= 0 && ::dup2(null, STDERR_FILENO) >= 0;
    const bool image = ClipboardWatcher::isImage(data);
    if (quiet)
        ::dup2(savedErr, STDERR_FILENO);
    for (const int fd : {savedErr, null})
        if (fd >= 0)
            ::close(fd);
    if (!image)
        return {{},
                QStringLiteral("What came on standard input is not an image that Pegwillow can read, or "
                               "it has more than 80,000,000 pixels.")};
    return {data, QString()};
}

bool show() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    QDBusInterface line(SingleInstance::serviceName, ControlAdaptor::objectPath, interfaceName, bus);
    return QDBusReply<void>(line.call(QStringLiteral("Show"))).isValid();
}

// The answer of Search: one path a line, or one JSON array. Nothing found is no failure.
static int printFound(const QVariantList& values, bool json, std::FILE* out) {
    const QStringList paths = values.value(0).toStringList();
    const QList<qlonglong> dates = qdbus_cast<QList<qlonglong>>(values.value(1));
    const QStringList lines = values.value(2).toStringList();
    if (!json) {
        for (const QString& path : paths)
            say(out, path);
        return 0;
    }
    QJsonArray found;
    for (qsizetype i = 0; i < paths.size(); ++i)
        found.append(QJsonObject{
            {"path", paths[i]},
            {"date", QDateTime::fromMSecsSinceEpoch(dates.value(i)).toUTC().toString(Qt::ISODateWithMs)},
            {"lines", QJsonArray::fromStringList(lines.value(i).split(u'\n', Qt::SkipEmptyParts))}});
    std::fputs(QJsonDocument(found).toJson(QJsonDocument::Compact).append('\n').constData(), out);
    return 0;
}

int run(const Command& command, std::FILE* out, std::FILE* err) {
    Input input;
    if (command.kind == Command::Kind::hang && command.standardInput) {
        input = readImage(STDIN_FILENO, standardInputTimeoutMs);
        if (!input.error.isEmpty()) {
            say(err, input.error);
            return 1;
        }
    }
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
        reply = command.standardInput ? line.call(QStringLiteral("HangImage"), input.data)
                                      : line.call(QStringLiteral("Hang"), command.files);
        break;
    case Command::Kind::list:
        reply = line.call(QStringLiteral("List"));
        break;
    case Command::Kind::copy:
        reply = line.call(QStringLiteral("Copy"), command.index);
        break;
    case Command::Kind::search:
        reply = line.call(QStringLiteral("Search"), command.words);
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
                                     {"size", QFileInfo(path).size()},
                                     {"inbox", Line::isInInbox(path)}});
        std::fputs(QJsonDocument(items).toJson(QJsonDocument::Compact).append('\n').constData(), out);
        return 0;
    }
    case Command::Kind::search:
        return printFound(values, command.json, out);
    default:
        return 0;
    }
}

} // namespace pegwillow::CommandClient
