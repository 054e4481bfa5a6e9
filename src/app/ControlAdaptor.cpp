#include "app/ControlAdaptor.h"

#include "LineBusAdaptor.h"
#include "app/AppDelegate.h"
#include "app/Commands.h"
#include "app/Reveal.h"
#include "intake/ClipboardWatcher.h"
#include "intake/Inbox.h"
#include "media/ImageLimits.h"
#include "platform/Paths.h"
#include "search/CaptureIndexer.h"
#include "search/SearchTerms.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QFile>

#include <optional>

#include <unistd.h>

namespace pegwillow {

namespace {
// More than anyone reads in a terminal; the query stays quick.
constexpr int searchLimit = 1000;
} // namespace

ControlAdaptor::ControlAdaptor(QObject* parent)
    : QObject(parent) {
    new LineBusAdaptor(this);
    quit = [] {
        QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit,
                                  Qt::QueuedConnection);
    };
}

bool ControlAdaptor::exportOnSessionBus() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    return bus.isConnected() && bus.registerObject(objectPath, this, QDBusConnection::ExportAdaptors);
}

void ControlAdaptor::setDelegate(AppDelegate* delegate) {
    disconnect(itemsConnection_);
    delegate_ = delegate;
    if (delegate)
        itemsConnection_ = connect(&delegate->line(), &Line::itemsChanged, this, &ControlAdaptor::Changed);
}

bool ControlAdaptor::accepted() {
    // Outside a bus call (tests, or a direct call in the process) there is no one else to refuse.
    if (!calledFromDBus())
        return delegate_ != nullptr;
    const QDBusReply<uint> uid = connection().interface()->serviceUid(message().service());
    if (!uid.isValid() || uid.value() != ::getuid()) {
        sendErrorReply(QDBusError::AccessDenied,
                       QStringLiteral("Pegwillow takes commands only from its own user."));
        return false;
    }
    if (!delegate_) {
        sendErrorReply(QDBusError::Failed, QStringLiteral("Pegwillow is still starting."));
        return false;
    }
    return true;
}

void ControlAdaptor::Toggle() {
    if (accepted())
        delegate_->toggle();
}

void ControlAdaptor::Show() {
    if (accepted() && !delegate_->reveal().isRevealed())
        delegate_->toggle();
}

void ControlAdaptor::Hide() {
    if (accepted() && delegate_->reveal().isRevealed())
        delegate_->toggle();
}

bool ControlAdaptor::Hang(const QStringList& paths, QString& reason) {
    if (!accepted())
        return false;
    // The pictures are decoded off the main thread: a caller over the bus is answered once every file
    // taken has hung or could not, so that a file that fails to decode is not reported as hung.
    const bool delayed = calledFromDBus();
    if (delayed)
        setDelayedReply(true);
    struct Pending {
        int left = 1; // the files taken, and this call until it has taken them
        QString reason;
    };
    auto pending = std::make_shared<Pending>();
    const QDBusMessage call = delayed ? message() : QDBusMessage();
    // Only a call over the bus has a connection to answer on.
    const std::optional<QDBusConnection> bus = delayed ? std::optional(connection()) : std::nullopt;
    const auto finishOne = [pending, call, bus] {
        if (--pending->left == 0 && bus)
            bus->send(call.createReply(QVariantList{pending->reason.isEmpty(), pending->reason}));
    };
    // Stops at the first file that cannot be hung; the ones before it stay hung.
    for (const QString& path : paths) {
        // The caller checked too, but the file is read here, by this process, and may have changed since.
        if (!path.startsWith('/')) {
            pending->reason = QStringLiteral("%1 is not an absolute path.").arg(path);
            break;
        }
        if (const std::optional<QString> why = Commands::checkHangFile(path)) {
            pending->reason = *why;
            break;
        }
        ++pending->left;
        const bool taken = delegate_->hangCapture(path, false, [pending, path, finishOne](bool dealtWith) {
            if (!dealtWith && pending->reason.isEmpty())
                pending->reason = QStringLiteral("%1 could not be read as an image or a movie.").arg(path);
            finishOne();
        });
        if (!taken)
            break;
    }
    reason = pending->reason;
    finishOne();
    return reason.isEmpty();
}

bool ControlAdaptor::HangImage(const QByteArray& bytes, QString& reason) {
    if (!accepted())
        return false;
    // The caller checked too, but these bytes come from outside this process.
    if (bytes.isEmpty()) {
        reason = QStringLiteral("No image was sent.");
        return false;
    }
    if (bytes.size() > ImageLimits::maxBytes) {
        reason = QStringLiteral("The image is larger than 64 MiB.");
        return false;
    }
    const std::optional<ClipboardWatcher::Stored> stored =
        ClipboardWatcher::store(bytes, Paths::standardized(Inbox::folder()));
    if (!stored) {
        reason = QStringLiteral("The data is not an image that Pegwillow can read, or it has more than "
                                "80,000,000 pixels.");
        return false;
    }
    if (stored->url.isEmpty()) {
        reason = stored->error;
        return false;
    }
    if (!delegate_->hangCapture(stored->url, false)) {
        // No one else knows of the file yet, so it does not outlive the refusal.
        QFile::remove(stored->url);
        reason = QStringLiteral("The image was saved but could not be hung.");
        return false;
    }
    return true;
}

QStringList ControlAdaptor::List() {
    QStringList paths;
    if (!accepted())
        return paths;
    for (const Pegged& item : delegate_->line().items())
        if (!item.falling)
            paths << item.url;
    return paths;
}

QStringList ControlAdaptor::Search(const QStringList& words, QList<qlonglong>& dates, QStringList& lines) {
    QStringList paths;
    if (!accepted())
        return paths;
    CaptureIndexer* indexer = delegate_->search().indexer();
    if (!indexer) {
        if (calledFromDBus())
            sendErrorReply(QDBusError::Failed, QStringLiteral("Searching captures by their text is off."));
        return paths;
    }
    for (const CaptureIndex::Match& match :
         indexer->find(SearchTerms::words(words.join(u' ')), searchLimit)) {
        paths << match.path;
        dates << match.capturedMs;
        lines << match.lines.join(u'\n');
    }
    return paths;
}

bool ControlAdaptor::Copy(int index) {
    if (!accepted())
        return false;
    int n = 0;
    for (const Pegged& item : delegate_->line().items()) {
        if (item.falling)
            continue;
        if (++n == index) {
            delegate_->line().copy(item.id);
            return true;
        }
    }
    return false;
}

void ControlAdaptor::Clear() {
    if (accepted())
        delegate_->line().clear();
}

void ControlAdaptor::Quit() {
    if (accepted() && quit)
        quit();
}

} // namespace pegwillow
