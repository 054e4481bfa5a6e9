#include "platform/PortalGlobalShortcuts.h"

#include "platform/Log.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QTimer>

namespace pegwillow {

namespace {

// One entry of the portal's a(sa{sv}): a shortcut's id and its properties.
struct PortalShortcut {
    QString id;
    QVariantMap properties;
};

QDBusArgument& operator<<(QDBusArgument& argument, const PortalShortcut& shortcut) {
    argument.beginStructure();
    argument << shortcut.id << shortcut.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, PortalShortcut& shortcut) {
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.properties;
    argument.endStructure();
    return argument;
}

} // namespace

} // namespace pegwillow

Q_DECLARE_METATYPE(pegwillow::PortalShortcut)

namespace pegwillow {

namespace {

const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString shortcutsInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString requestInterface = QStringLiteral("org.freedesktop.portal.Request");
const QString sessionInterface = QStringLiteral("org.freedesktop.portal.Session");
const QString shortcutId = QStringLiteral("toggle-line");
// A session is made at once; binding may wait for the user to confirm the shortcut in a window of the
// desktop's own, so it gets a minute.
constexpr int createPatienceMs = 5000;
constexpr int bindPatienceMs = 60'000;
// The method call itself (not the Response that follows) is answered at once by a working portal.
constexpr int callTimeoutMs = 5000;

void registerTypes() {
    static const bool done = [] {
        qDBusRegisterMetaType<PortalShortcut>();
        qDBusRegisterMetaType<QList<PortalShortcut>>();
        return true;
    }();
    (void)done;
}

QString pathOf(const QVariant& value) {
    // The portal's documentation calls the session handle a string; some portals send an object path.
    if (value.canConvert<QDBusObjectPath>() && value.userType() == qMetaTypeId<QDBusObjectPath>())
        return value.value<QDBusObjectPath>().path();
    return value.toString();
}

} // namespace

PortalGlobalShortcuts::PortalGlobalShortcuts(QDBusConnection connection, QString service,
                                             HotKeyService& keyboard)
    : connection_(std::move(connection))
    , service_(std::move(service))
    , keyboard_(keyboard)
    , createMs_(createPatienceMs)
    , bindMs_(bindPatienceMs) {
    registerTypes();
    connection_.connect(service_, portalPath, shortcutsInterface, QStringLiteral("Activated"), this,
                        SLOT(activated(QDBusMessage)));
    if (!service_.isEmpty()) {
        auto* watcher =
            new QDBusServiceWatcher(service_, connection_, QDBusServiceWatcher::WatchForUnregistration, this);
        connect(watcher, &QDBusServiceWatcher::serviceUnregistered, this,
                &PortalGlobalShortcuts::serviceGone);
    }
}

PortalGlobalShortcuts::~PortalGlobalShortcuts() {
    for (const auto& [registration, binding] : bindings_)
        forget(binding);
}

bool PortalGlobalShortcuts::available() {
    QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
    if (!bus || !bus->isServiceRegistered(QString::fromLatin1(serviceName)))
        return false;
    // The portal lists only the interfaces a backend implements; a version says this one is there.
    QDBusMessage get = QDBusMessage::createMethodCall(QString::fromLatin1(serviceName), portalPath,
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << shortcutsInterface << QStringLiteral("version");
    const QDBusMessage answer = QDBusConnection::sessionBus().call(get, QDBus::Block, callTimeoutMs);
    return answer.type() == QDBusMessage::ReplyMessage && !answer.arguments().isEmpty() &&
           answer.arguments().first().value<QDBusVariant>().variant().toUInt() >= 1;
}

QString PortalGlobalShortcuts::triggerFor(int keyCode, std::uint32_t carbonModifiers) {
    const QString key = KeyCodes::textNameFor(keyCode);
    if (key.isEmpty())
        return {};
    QString trigger;
    if (carbonModifiers & controlMask)
        trigger += QStringLiteral("CTRL+");
    if (carbonModifiers & optionMask)
        trigger += QStringLiteral("ALT+");
    if (carbonModifiers & shiftMask)
        trigger += QStringLiteral("SHIFT+");
    if (carbonModifiers & commandMask)
        trigger += QStringLiteral("LOGO+");
    return trigger + key;
}

void PortalGlobalShortcuts::setPatience(int createMs, int bindMs) {
    createMs_ = createMs;
    bindMs_ = bindMs;
}

std::optional<HotKeyService::Registration>
PortalGlobalShortcuts::registerHotKey(int keyCode, std::uint32_t carbonModifiers) {
    const QString trigger = triggerFor(keyCode, carbonModifiers);
    if (trigger.isEmpty()) {
        refusal_ = Refusal::refused;
        Log::notice(
            QStringLiteral("The desktop portal is given only letters, digits and Space as shortcuts"));
        return std::nullopt;
    }
    const Registration registration = next_++;
    Binding& binding = bindings_[registration];
    binding.trigger = trigger;
    binding.timer = new QTimer(this);
    binding.timer->setSingleShot(true);
    connect(binding.timer, &QTimer::timeout, this, [this, registration] {
        Log::error(QStringLiteral("The desktop portal did not answer about the global shortcut"));
        fail(registration, Refusal::noAnswer);
    });
    create(registration);
    return registration;
}

void PortalGlobalShortcuts::unregisterHotKey(Registration registration) {
    const auto it = bindings_.find(registration);
    if (it == bindings_.end())
        return;
    forget(it->second);
    delete it->second.timer;
    bindings_.erase(it);
}

std::optional<std::uint32_t> PortalGlobalShortcuts::unmodifiedKeysym(std::uint32_t nativeScanCode) {
    return keyboard_.unmodifiedKeysym(nativeScanCode);
}

QString PortalGlobalShortcuts::requestPath(const QString& token) const {
    // As the portal names request objects: the caller's unique name without ':' and with '_' for '.'.
    QString sender = connection_.baseService();
    sender.remove(QLatin1Char(':')).replace(QLatin1Char('.'), QLatin1Char('_'));
    return portalPath + QStringLiteral("/request/") + sender + QLatin1Char('/') + token;
}

PortalGlobalShortcuts::Binding* PortalGlobalShortcuts::find(Registration registration) {
    const auto it = bindings_.find(registration);
    return it == bindings_.end() ? nullptr : &it->second;
}

void PortalGlobalShortcuts::create(Registration registration) {
    const QString n = QString::number(registration);
    const QString token = QStringLiteral("pegwillow_create_") + n;
    request(registration, QStringLiteral("CreateSession"),
            {QVariantMap{{QStringLiteral("handle_token"), token},
                         {QStringLiteral("session_handle_token"), QStringLiteral("pegwillow_") + n}}},
            token);
    wait(registration, createMs_);
}

void PortalGlobalShortcuts::bind(Registration registration) {
    Binding* binding = find(registration);
    binding->step = Step::binding;
    const QString token = QStringLiteral("pegwillow_bind_") + QString::number(registration);
    const QList<PortalShortcut> shortcuts{
        {shortcutId,
         {{QStringLiteral("description"), QCoreApplication::translate("Shortcut", "Show or hide the line")},
          {QStringLiteral("preferred_trigger"), binding->trigger}}}};
    request(registration, QStringLiteral("BindShortcuts"),
            {QVariant::fromValue(QDBusObjectPath(binding->session)), QVariant::fromValue(shortcuts),
             QString(), QVariantMap{{QStringLiteral("handle_token"), token}}},
            token);
    wait(registration, bindMs_);
}

void PortalGlobalShortcuts::request(Registration registration, const QString& method,
                                    const QList<QVariant>& arguments, const QString& token) {
    listenAt(registration, requestPath(token));
    QDBusMessage message = QDBusMessage::createMethodCall(service_, portalPath, shortcutsInterface, method);
    message.setArguments(arguments);
    auto* call = new QDBusPendingCallWatcher(connection_.asyncCall(message, callTimeoutMs), this);
    connect(call, &QDBusPendingCallWatcher::finished, this,
            [this, registration, method](QDBusPendingCallWatcher* w) {
                w->deleteLater();
                const QDBusPendingReply<QDBusObjectPath> reply = *w;
                if (!find(registration))
                    return;
                if (reply.isError()) {
                    Log::error(QStringLiteral("The desktop portal did not take %1: %2")
                                   .arg(method, reply.error().message()));
                    const QDBusError::ErrorType type = reply.error().type();
                    fail(registration,
                         type == QDBusError::NoReply || type == QDBusError::Timeout ? Refusal::noAnswer
                         : type == QDBusError::ServiceUnknown || type == QDBusError::Disconnected
                             ? Refusal::gone
                             : Refusal::refused);
                    return;
                }
                // Portals older than the request paths' convention answer at a path of their own choosing.
                if (reply.value().path() != find(registration)->request)
                    listenAt(registration, reply.value().path());
            });
}

void PortalGlobalShortcuts::listenAt(Registration registration, const QString& path) {
    Binding* binding = find(registration);
    if (!binding->request.isEmpty())
        connection_.disconnect(service_, binding->request, requestInterface, QStringLiteral("Response"), this,
                               SLOT(response(uint, QVariantMap)));
    binding->request = path;
    connection_.connect(service_, path, requestInterface, QStringLiteral("Response"), this,
                        SLOT(response(uint, QVariantMap)));
}

void PortalGlobalShortcuts::wait(Registration registration, int milliseconds) {
    find(registration)->timer->start(milliseconds);
}

void PortalGlobalShortcuts::response(uint code, const QVariantMap& results) {
    const QString path = message().path();
    for (auto& [registration, binding] : bindings_) {
        if (binding.request != path || binding.step == Step::bound)
            continue;
        const Registration r = registration; // `binding` does not outlive fail()
        connection_.disconnect(service_, path, requestInterface, QStringLiteral("Response"), this,
                               SLOT(response(uint, QVariantMap)));
        binding.request.clear();
        binding.timer->stop();
        // 1: the user said no; 2: the portal ended it some other way.
        if (code != 0) {
            Log::notice(
                QStringLiteral("The desktop portal refused the global shortcut (answer %1)").arg(code));
            fail(r, Refusal::refused);
            return;
        }
        if (binding.step == Step::creating) {
            binding.session = pathOf(results.value(QStringLiteral("session_handle")));
            if (binding.session.isEmpty()) {
                fail(r, Refusal::refused);
                return;
            }
            connection_.connect(service_, binding.session, sessionInterface, QStringLiteral("Closed"), this,
                                SLOT(sessionClosed()));
            bind(r);
            return;
        }
        // Bound: the portal lists the shortcut with how it is triggered; without a trigger (another
        // program has the combination) it never fires.
        const QList<PortalShortcut> bound =
            qdbus_cast<QList<PortalShortcut>>(results.value(QStringLiteral("shortcuts")));
        for (const PortalShortcut& shortcut : bound)
            if (shortcut.id == shortcutId &&
                !shortcut.properties.value(QStringLiteral("trigger_description")).toString().isEmpty()) {
                binding.step = Step::bound;
                return;
            }
        Log::notice(QStringLiteral("Another program holds the global shortcut in the desktop portal"));
        fail(r, Refusal::heldElsewhere);
        return;
    }
}

void PortalGlobalShortcuts::activated(const QDBusMessage& signal) {
    // (o session_handle, s shortcut_id, t timestamp, a{sv} options), taken whole: a slot naming the
    // types is not matched to it.
    const QList<QVariant> arguments = signal.arguments();
    if (arguments.size() < 2 || arguments.at(1).toString() != shortcutId)
        return;
    const QDBusObjectPath session = arguments.at(0).value<QDBusObjectPath>();
    for (const auto& [registration, binding] : bindings_)
        if (binding.step == Step::bound && binding.session == session.path()) {
            if (onPressed)
                onPressed();
            return;
        }
}

void PortalGlobalShortcuts::sessionClosed() {
    const QString path = message().path();
    for (const auto& [registration, binding] : bindings_)
        if (binding.session == path) {
            Log::notice(QStringLiteral("The desktop portal closed the global shortcut's session"));
            const Registration r = registration;
            fail(r, Refusal::gone);
            return;
        }
}

void PortalGlobalShortcuts::serviceGone() {
    Log::error(QStringLiteral("The desktop portal left the session bus"));
    std::vector<Registration> all;
    for (const auto& [registration, binding] : bindings_)
        all.push_back(registration);
    for (const Registration registration : all)
        fail(registration, Refusal::gone);
}

void PortalGlobalShortcuts::fail(Registration registration, Refusal why) {
    const auto it = bindings_.find(registration);
    if (it == bindings_.end())
        return;
    if (why != Refusal::gone)
        forget(it->second);
    it->second.timer->deleteLater();
    bindings_.erase(it);
    if (onFailed)
        onFailed(registration, why);
}

void PortalGlobalShortcuts::forget(const Binding& binding) {
    // A request still open is ended, so that the portal makes no session nobody would close.
    if (!binding.request.isEmpty()) {
        connection_.disconnect(service_, binding.request, requestInterface, QStringLiteral("Response"), this,
                               SLOT(response(uint, QVariantMap)));
        connection_.call(QDBusMessage::createMethodCall(service_, binding.request, requestInterface,
                                                        QStringLiteral("Close")),
                         QDBus::NoBlock);
    }
    closeSession(binding);
}

void PortalGlobalShortcuts::closeSession(const Binding& binding) {
    if (binding.session.isEmpty())
        return;
    connection_.disconnect(service_, binding.session, sessionInterface, QStringLiteral("Closed"), this,
                           SLOT(sessionClosed()));
    connection_.call(
        QDBusMessage::createMethodCall(service_, binding.session, sessionInterface, QStringLiteral("Close")),
        QDBus::NoBlock);
}

} // namespace pegwillow
