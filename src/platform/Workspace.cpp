#include "platform/Workspace.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QFileInfo>

namespace pegwillow {

namespace {

class DesktopWorkspace final : public Workspace {
public:
    void open(const QString& path) override { QDesktopServices::openUrl(QUrl::fromLocalFile(path)); }

    void reveal(const QString& path) override {
        const QString folder = QFileInfo(path).absolutePath();
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected()) {
            openFolder(folder);
            return;
        }
        QDBusMessage call =
            QDBusMessage::createMethodCall("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                           "org.freedesktop.FileManager1", "ShowItems");
        call << QStringList{QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded)} << QString();
        // Asynchronous: starting a file manager through the bus can take seconds.
        auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), QCoreApplication::instance());
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [folder](QDBusPendingCallWatcher* w) {
            if (w->isError())
                openFolder(folder);
            w->deleteLater();
        });
    }

    void openURL(const QUrl& url) override { QDesktopServices::openUrl(url); }

private:
    static void openFolder(const QString& folder) { QDesktopServices::openUrl(QUrl::fromLocalFile(folder)); }
};

Workspace* sharedWorkspace = nullptr;

} // namespace

Workspace& Workspace::shared() {
    static DesktopWorkspace desktop;
    return sharedWorkspace ? *sharedWorkspace : desktop;
}

void Workspace::setShared(Workspace* workspace) {
    sharedWorkspace = workspace;
}

} // namespace pegwillow
