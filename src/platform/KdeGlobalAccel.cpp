#include "platform/KdeGlobalAccel.h"

#include "platform/Log.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusServiceWatcher>
#include <QStringList>

#include <utility>

namespace pegwillow {

namespace {

const QString globalAccelPath = QStringLiteral("/kglobalaccel");
const QString globalAccelInterface = QStringLiteral("org.kde.KGlobalAccel");
const QString componentInterface = QStringLiteral("org.kde.kglobalaccel.Component");
const QString component = QStringLiteral("pegwillow");
const QString action = QStringLiteral("toggle-line");
// kglobalaccel's flags: the keys are the ones to use now, not defaults to load from its own settings.
constexpr uint setPresent = 2, noAutoloading = 4;
// A service that does not answer within this time counts as refusing, so start-up never hangs on it.
constexpr int replyTimeoutMs = 2000;

QStringList actionId() {
    return {component, action, QStringLiteral("Pegwillow"),
            QCoreApplication::translate("Shortcut", "Show or hide the line")};
}

} // namespace

KdeGlobalAccel::KdeGlobalAccel(QDBusConnection connection, QString service, HotKeyService& keyboard)
    : connection_(std::move(connection))
    , service_(std::move(service))
    , keyboard_(keyboard) {
    if (!service_.isEmpty()) {
        auto* watcher =
            new QDBusServiceWatcher(service_, connection_, QDBusServiceWatcher::WatchForUnregistration, this);
        connect(watcher, &QDBusServiceWatcher::serviceUnregistered, this, [this] {
            Log::error(QStringLiteral("KDE's global shortcut service left the session bus"));
            listening_ = false;
            const auto lost = std::exchange(keys_, {});
            for (const auto& [registration, key] : lost)
                if (onFailed)
                    onFailed(registration, Refusal::gone);
        });
    }
}

KdeGlobalAccel::~KdeGlobalAccel() = default;

bool KdeGlobalAccel::available() {
    QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
    return bus && bus->isServiceRegistered(QString::fromLatin1(serviceName));
}

int KdeGlobalAccel::qtKeyFor(int keyCode, std::uint32_t carbonModifiers) {
    const std::optional<std::uint32_t> keysym = KeyCodes::keysymFor(keyCode);
    if (!keysym)
        return 0;
    int key = 0;
    if (*keysym >= 'a' && *keysym <= 'z')
        key = int(*keysym) - 'a' + Qt::Key_A;
    else if ((*keysym >= '0' && *keysym <= '9') || *keysym == ' ')
        key = int(*keysym); // Qt's codes for digits and Space are their characters
    if (!key)
        return 0;
    if (carbonModifiers & controlMask)
        key |= Qt::CTRL;
    if (carbonModifiers & optionMask)
        key |= Qt::ALT;
    if (carbonModifiers & shiftMask)
        key |= Qt::SHIFT;
    if (carbonModifiers & commandMask)
        key |= Qt::META;
    return key;
}

bool KdeGlobalAccel::call(const QString& method, const QList<QVariant>& arguments, QList<QVariant>* reply) {
    QDBusMessage message =
        QDBusMessage::createMethodCall(service_, globalAccelPath, globalAccelInterface, method);
    message.setArguments(arguments);
    const QDBusMessage answer = connection_.call(message, QDBus::Block, replyTimeoutMs);
    if (answer.type() != QDBusMessage::ReplyMessage) {
        refusal_ = answer.errorName() == QLatin1String("org.freedesktop.DBus.Error.NoReply") ||
                           answer.errorName() == QLatin1String("org.freedesktop.DBus.Error.Timeout")
                       ? Refusal::noAnswer
                   : answer.errorName() == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
                           answer.errorName() == QLatin1String("org.freedesktop.DBus.Error.Disconnected")
                       ? Refusal::gone
                       : Refusal::refused;
        Log::error(QStringLiteral("KDE's global shortcut service did not take %1: %2")
                       .arg(method, answer.errorMessage()));
        return false;
    }
    if (reply)
        *reply = answer.arguments();
    return true;
}

bool KdeGlobalAccel::setKeys(const QList<int>& keys, QList<int>* granted) {
    QList<QVariant> reply;
    if (!call(QStringLiteral("setShortcut"),
              {actionId(), QVariant::fromValue(keys), QVariant::fromValue(setPresent | noAutoloading)},
              &reply))
        return false;
    if (granted)
        *granted = reply.isEmpty() ? QList<int>() : qdbus_cast<QList<int>>(reply.first());
    return true;
}

std::optional<HotKeyService::Registration> KdeGlobalAccel::registerHotKey(int keyCode,
                                                                          std::uint32_t carbonModifiers) {
    const int key = qtKeyFor(keyCode, carbonModifiers);
    if (!key) {
        refusal_ = Refusal::refused;
        Log::notice(QStringLiteral("KDE's global shortcut service is given only letters, digits and Space"));
        return std::nullopt;
    }
    if (!call(QStringLiteral("doRegister"), {actionId()}))
        return std::nullopt;
    QList<int> granted;
    if (!setKeys({key}, &granted))
        return std::nullopt;
    // The service gives back what it assigned: nothing when another action already has the keys.
    if (!granted.contains(key)) {
        refusal_ = Refusal::heldElsewhere;
        Log::notice(QStringLiteral("Another program holds the global shortcut in KDE's shortcut service"));
        return std::nullopt;
    }
    if (!listening_) {
        QList<QVariant> path;
        if (call(QStringLiteral("getComponent"), {component}, &path) && !path.isEmpty())
            listening_ = connection_.connect(service_, qdbus_cast<QDBusObjectPath>(path.first()).path(),
                                             componentInterface, QStringLiteral("globalShortcutPressed"),
                                             this, SLOT(pressed(QString, QString, qlonglong)));
        if (!listening_) {
            refusal_ = Refusal::refused;
            Log::error(QStringLiteral("Could not listen to KDE's global shortcut service"));
            setKeys({}, nullptr);
            return std::nullopt;
        }
    }
    const Registration registration = next_++;
    keys_[registration] = key;
    return registration;
}

void KdeGlobalAccel::unregisterHotKey(Registration registration) {
    if (keys_.erase(registration) && keys_.empty())
        setKeys({}, nullptr);
}

std::optional<std::uint32_t> KdeGlobalAccel::unmodifiedKeysym(std::uint32_t nativeScanCode) {
    return keyboard_.unmodifiedKeysym(nativeScanCode);
}

void KdeGlobalAccel::pressed(const QString& from, const QString& name, qlonglong) {
    if (from == component && name == action && !keys_.empty() && onPressed)
        onPressed();
}

} // namespace pegwillow
