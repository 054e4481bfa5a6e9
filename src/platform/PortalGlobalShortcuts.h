#pragma once

#include "platform/HotKeyService.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <map>

class QTimer;

namespace pegwillow {

// The global shortcut through the desktop portal's GlobalShortcuts interface, which sees the keys over
// every window of a Wayland session. Each registration is a portal session of its own with one shortcut.
// The portal answers later (it may ask the user first), so a registration is granted at once and a
// refusal, a portal that stays silent or one that leaves the bus arrives through onFailed.
class PortalGlobalShortcuts final : public QObject, public HotKeyService, protected QDBusContext {
    Q_OBJECT
public:
    static constexpr const char* serviceName = "org.freedesktop.portal.Desktop";

    // `service` empty: a peer connection. Key names come from `keyboard`, which the portal does not know.
    PortalGlobalShortcuts(QDBusConnection connection, QString service, HotKeyService& keyboard);
    ~PortalGlobalShortcuts() override;

    // Whether the portal on the session bus offers global shortcuts.
    static bool available();

    std::optional<Registration> registerHotKey(int keyCode, std::uint32_t carbonModifiers) override;
    void unregisterHotKey(Registration registration) override;
    std::optional<std::uint32_t> unmodifiedKeysym(std::uint32_t nativeScanCode) override;

    // The trigger in the portal's notation ("CTRL+ALT+SHIFT+t"), or empty when the key has none.
    static QString triggerFor(int keyCode, std::uint32_t carbonModifiers);

    // How long an answer may take; tests shorten it.
    void setPatience(int createMs, int bindMs);

private slots:
    void response(uint code, const QVariantMap& results);
    void activated(const QDBusMessage& signal);
    void sessionClosed();
    void serviceGone();

private:
    enum class Step { creating, binding, bound };
    struct Binding {
        QString trigger;
        Step step = Step::creating;
        QString request; // the Request object whose Response is awaited
        QString session;
        QTimer* timer = nullptr;
    };

    void create(Registration registration);
    void bind(Registration registration);
    // Calls `method` on the portal; its answer comes as a Response on the request object, whose path is
    // known before the call so that no answer is missed.
    void request(Registration registration, const QString& method, const QList<QVariant>& arguments,
                 const QString& token);
    void listenAt(Registration registration, const QString& path);
    void wait(Registration registration, int milliseconds);
    void fail(Registration registration, Refusal why);
    void forget(const Binding& binding);
    void closeSession(const Binding& binding);
    QString requestPath(const QString& token) const;
    Binding* find(Registration registration);

    QDBusConnection connection_;
    QString service_;
    HotKeyService& keyboard_;
    std::map<Registration, Binding> bindings_;
    Registration next_ = 1;
    int createMs_;
    int bindMs_;
};

} // namespace pegwillow
