#include "platform/SingleInstance.h"

#include "platform/Log.h"
#include "platform/Paths.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace pegwillow {

SingleInstance::~SingleInstance() {
    if (onBus_)
        QDBusConnection::sessionBus().unregisterService(serviceName);
    if (fd_ >= 0)
        ::close(fd_); // releases the flock
}

QString SingleInstance::lockPath() {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && Paths::isDirectory(runtime))
        return runtime + QStringLiteral("/pegwillow.lock");
    return Paths::configHome() + QStringLiteral("/Pegwillow/instance.lock");
}

std::unique_ptr<SingleInstance> SingleInstance::claimLock(const QString& path) {
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder))
        Log::error(QStringLiteral("Could not create %1 for the instance lock").arg(folder));
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    std::unique_ptr<SingleInstance> instance(new SingleInstance);
    if (fd < 0) {
        // Running twice is better than not running at all.
        Log::error(QStringLiteral("Could not open the instance lock %1: %2")
                       .arg(path, QString::fromLocal8Bit(std::strerror(errno))));
        return instance;
    }
    int result;
    do
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    while (result < 0 && errno == EINTR);
    if (result < 0) {
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK)
            return nullptr;
        Log::error(
            QStringLiteral("Could not lock %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(error))));
        return instance;
    }
    instance->fd_ = fd;
    return instance;
}

std::unique_ptr<SingleInstance> SingleInstance::claim() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return claimLock(lockPath());
    QDBusConnectionInterface* busInterface = bus.interface();
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply =
        busInterface->registerService(serviceName, QDBusConnectionInterface::DontQueueService,
                                      QDBusConnectionInterface::DontAllowReplacement);
    std::unique_ptr<SingleInstance> instance(new SingleInstance);
    if (reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered) {
        instance->onBus_ = true;
        return instance;
    }
    if (busInterface->isServiceRegistered(serviceName).value())
        return nullptr;
    Log::error(QStringLiteral("Could not take the name %1 on the session bus: %2")
                   .arg(serviceName, reply.error().message()));
    return instance;
}

} // namespace pegwillow
