#pragma once

#include "platform/HotKeyService.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <map>

namespace pegwillow {

// The global shortcut through KDE's own service (org.kde.kglobalaccel on the session bus), which sees the
// keys over every window, Wayland ones included, where an X key grab through XWayland does not. Takes
// letters, digits and Space; other keys and every failure of the service are refusals.
class KdeGlobalAccel final : public QObject, public HotKeyService {
    Q_OBJECT
public:
    static constexpr const char* serviceName = "org.kde.kglobalaccel";

    // `service` empty: a peer connection (the tests' stand-in). Key names without modifiers come from
    // `keyboard` (the X keyboard map), which this service does not know.
    KdeGlobalAccel(QDBusConnection connection, QString service, HotKeyService& keyboard);
    ~KdeGlobalAccel() override;

    // Whether the service is on the session bus.
    static bool available();

    std::optional<Registration> registerHotKey(int keyCode, std::uint32_t carbonModifiers) override;
    void unregisterHotKey(Registration registration) override;
    std::optional<std::uint32_t> unmodifiedKeysym(std::uint32_t nativeScanCode) override;

    // The Qt key code with modifiers that stands for a stored shortcut, or 0 when there is none.
    static int qtKeyFor(int keyCode, std::uint32_t carbonModifiers);

private slots:
    void pressed(const QString& component, const QString& action, qlonglong timestamp);

private:
    bool setKeys(const QList<int>& keys, QList<int>* granted);
    bool call(const QString& method, const QList<QVariant>& arguments, QList<QVariant>* reply = nullptr);

    QDBusConnection connection_;
    QString service_;
    HotKeyService& keyboard_;
    bool listening_ = false;
    std::map<Registration, int> keys_;
    Registration next_ = 1;
};

} // namespace pegwillow
