#include "platform/FolderEvents.h"

#include <QFile>
#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <optional>
#include <sys/inotify.h>
#include <unistd.h>

namespace pegwillow {

namespace {

constexpr uint32_t watchedEvents = IN_CREATE | IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE |
                                   IN_ATTRIB | IN_MODIFY | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

std::optional<FolderEvents::Kind> kindOf(uint32_t mask) {
    using Kind = FolderEvents::Kind;
    if (mask & IN_Q_OVERFLOW)
        return Kind::Overflow;
    if (mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT))
        return Kind::FolderGone;
    if (mask & IN_CREATE)
        return Kind::Created;
    if (mask & IN_MODIFY)
        return Kind::Modified;
    if (mask & IN_CLOSE_WRITE)
        return Kind::ClosedWrite;
    if (mask & IN_MOVED_TO)
        return Kind::MovedIn;
    if (mask & IN_MOVED_FROM)
        return Kind::MovedOut;
    if (mask & IN_DELETE)
        return Kind::Deleted;
    if (mask & IN_ATTRIB)
        return Kind::AttributesChanged;
    return std::nullopt;
}

} // namespace

int FolderEvents::open(const QString& folder) {
    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0)
        return -1;
    if (::inotify_add_watch(fd, QFile::encodeName(folder).constData(), watchedEvents) < 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void FolderEvents::discard(int fd) {
    if (fd >= 0)
        ::close(fd);
}

FolderEvents::FolderEvents(int fd, Handler handler)
    : fd_(fd)
    , handler_(std::move(handler)) {
    if (fd_ < 0)
        return;
    notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] { readEvents(); });
}

FolderEvents::~FolderEvents() {
    *alive_ = false;
    cancel();
}

void FolderEvents::cancel() {
    if (notifier_) {
        notifier_->setEnabled(false);
        notifier_->disconnect();
        // Inside the notifier's own signal it cannot be deleted at once.
        if (reading_)
            notifier_.release()->deleteLater();
        else
            notifier_.reset();
    }
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

void FolderEvents::readEvents() {
    const std::shared_ptr<bool> alive = alive_;
    reading_ = true;
    alignas(inotify_event) char buffer[64 * 1024];
    while (fd_ >= 0) {
        const ssize_t length = ::read(fd_, buffer, sizeof buffer);
        if (length < 0 && errno == EINTR)
            continue;
        if (length <= 0)
            break; // drained (EAGAIN)
        for (ssize_t offset = 0; offset < length;) {
            const auto* raw = reinterpret_cast<const inotify_event*>(buffer + offset);
            offset += ssize_t(sizeof(inotify_event) + raw->len);
            const std::optional<Kind> kind = kindOf(raw->mask);
            if (!kind)
                continue;
            // The name is padded with NULs to an aligned length.
            const QByteArray name =
                raw->len ? QByteArray(raw->name, qsizetype(::strnlen(raw->name, raw->len))) : QByteArray();
            handler_(Event{*kind, name, (raw->mask & IN_ISDIR) != 0});
            if (!*alive)
                return; // the handler destroyed this source
            if (fd_ < 0)
                break; // the handler cancelled it
        }
    }
    reading_ = false;
}

} // namespace pegwillow
