#include "intake/ScreenshotAutoCopy.h"

#include "intake/ScreenshotWatcher.h"
#include "media/ImageData.h"
#include "media/ImageLimits.h"
#include "platform/FileDates.h"

#include <QCoreApplication>
#include <QFile>
#include <QMimeDatabase>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace pegwillow {

namespace {

// Extension alone, as the type registry looks it up: movies and unknown names do not qualify.
bool namesImageType(const QString& path) {
    static const QMimeDatabase database;
    const QMimeType type = database.mimeTypeForFile(path, QMimeDatabase::MatchExtension);
    if (!type.isValid() || type.isDefault())
        return false;
    if (type.name().startsWith(QLatin1String("image/")))
        return true;
    const QStringList ancestors = type.allAncestors();
    return std::any_of(ancestors.begin(), ancestors.end(),
                       [](const QString& name) { return name.startsWith(QLatin1String("image/")); });
}

// The whole file, read through a descriptor that refuses links; absent unless it holds exactly
// `expected` bytes (the file changed while it was read).
std::optional<QByteArray> readExactly(const QString& path, std::int64_t expected) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return std::nullopt;
    QByteArray data;
    data.resize(qsizetype(expected) + 1); // one more, to see a file that grew
    qsizetype filled = 0;
    while (filled < data.size()) {
        const ssize_t got = ::read(fd, data.data() + filled, size_t(data.size() - filled));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        filled += got;
    }
    ::close(fd);
    if (filled != expected)
        return std::nullopt;
    data.resize(filled);
    return data;
}

} // namespace

AutoCopyError AutoCopyError::verification() {
    return {QStringLiteral("ImageCopyError"), 6,
            QCoreApplication::translate("ImageCopyError", "The saved copy could not be verified.")};
}

AutoCopyError AutoCopyError::writeFailed() {
    return {QStringLiteral("ScreenshotAutoCopy"), 1,
            QCoreApplication::translate(
                "ScreenshotAutoCopy", "The operation couldn’t be completed. (ScreenshotAutoCopy error 1.)")};
}

AutoCopyError AutoCopyError::posix(int error) {
    return {QStringLiteral("POSIX"), error, QString::fromLocal8Bit(std::strerror(error))};
}

AutoCopyError AutoCopyError::notRegular() {
    return {QStringLiteral("ImageCopyError"), 5,
            QCoreApplication::translate("ImageCopyError", "The destination must be a regular file.")};
}

std::size_t ScreenshotAutoCopy::IdentityHash::operator()(const Identity& identity) const {
    std::size_t hash = std::hash<std::int32_t>()(identity.device);
    hash = hash * 1'000'003u ^ std::hash<std::uint64_t>()(identity.inode);
    hash = hash * 1'000'003u ^ std::hash<double>()(identity.created);
    return hash;
}

std::variant<std::optional<ScreenshotAutoCopy::FileSnapshot>, AutoCopyError>
ScreenshotAutoCopy::FileSnapshot::read(const QString& path) {
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0) {
        if (errno == ENOENT)
            return std::optional<FileSnapshot>();
        return AutoCopyError::posix(errno);
    }
    if (!S_ISREG(info.st_mode))
        return AutoCopyError::notRegular();
    return std::optional<FileSnapshot>(FileSnapshot{pegwillow::FileSnapshot::of(info)});
}

ScreenshotAutoCopy::ScreenshotAutoCopy(Pasteboard& pasteboard, Seconds launchedAt, Prepare prepare)
    : pasteboard_(pasteboard)
    , launchedAt_(launchedAt)
    , queue_("app.pegwillow.screenshot-copy")
    , prepare_(prepare ? std::move(prepare) : Prepare([queue = &queue_](const QString& url, Completion done) {
        queue->async([url, done = std::move(done)] { done(preparePNG(url)); });
    }))
    , self_(std::make_shared<ScreenshotAutoCopy*>(this)) {}

ScreenshotAutoCopy::~ScreenshotAutoCopy() {
    self_.reset(); // results still on their way are dropped; the queue finishes its work and joins
}

bool ScreenshotAutoCopy::request(const QString& url, bool fromSystemFolder, std::function<bool()> stillValid,
                                 std::function<void()> onCopied) {
    if (!fromSystemFolder || !isSystemScreenshot(url) || !namesImageType(url))
        return false;
    const std::optional<Seconds> created = creationDate(url);
    if (!created || *created < launchedAt_ || *created < latestDate_)
        return false;
    const auto read = FileSnapshot::read(url);
    const auto* snapshot = std::get_if<std::optional<FileSnapshot>>(&read);
    if (!snapshot || !*snapshot)
        return false;
    const Identity identity{(*snapshot)->device, (*snapshot)->inode, *created};
    if (*created > latestDate_)
        seen_.clear();
    if (seen_.contains(identity))
        return false;

    seen_.insert(identity);
    latestDate_ = *created;
    const QUuid token = QUuid::createUuid();
    latestRequest_ = token;
    Pending pending{token, pasteboard_.changeCount(), **snapshot, std::move(stillValid), std::move(onCopied),
                    url};
    prepare_(url,
             [weak = std::weak_ptr<ScreenshotAutoCopy*>(self_), pending = std::move(pending)](Result result) {
                 MainQueue::shared().async([weak, pending, result = std::move(result)] {
                     if (const std::shared_ptr<ScreenshotAutoCopy*> self = weak.lock())
                         (*self)->deliver(pending, result);
                 });
             });
    return true;
}

void ScreenshotAutoCopy::deliver(const Pending& pending, const Result& result) {
    if (latestRequest_ != pending.token)
        return;
    if (pasteboard_.changeCount() != pending.changeCount)
        return;
    if (!pending.stillValid || !pending.stillValid())
        return;
    const auto now = FileSnapshot::read(pending.url);
    const auto* snapshot = std::get_if<std::optional<FileSnapshot>>(&now);
    if (!snapshot || !*snapshot || **snapshot != pending.snapshot)
        return;
    if (const auto* error = std::get_if<AutoCopyError>(&result)) {
        if (onFailure)
            onFailure(*error);
        return;
    }
    PasteboardItem item;
    if (!item.setData(Pasteboard::png, std::get<QByteArray>(result)) || !item.setFileURL(pending.url))
        return;
    // Asked again after building the item: a copy by the user at any moment before the write wins.
    if (pasteboard_.changeCount() != pending.changeCount)
        return;
    if (!pasteboard_.write(item)) {
        if (onFailure)
            onFailure(AutoCopyError::writeFailed());
        return;
    }
    if (pending.onCopied)
        pending.onCopied();
}

ScreenshotAutoCopy::Result ScreenshotAutoCopy::preparePNG(const QString& url) {
    const auto read = FileSnapshot::read(url);
    if (const auto* error = std::get_if<AutoCopyError>(&read))
        return *error;
    const std::optional<FileSnapshot>& snapshot = std::get<std::optional<FileSnapshot>>(read);
    if (!snapshot || snapshot->size < 1 || snapshot->size > ImageLimits::maxBytes)
        return AutoCopyError::verification();
    const std::optional<QByteArray> data = readExactly(url, snapshot->size);
    if (!data)
        return AutoCopyError::verification();

    // Decoded even when the bytes are kept: a truncated or corrupt PNG is refused here.
    if (std::optional<QByteArray> png = pngData(*data, KeptPNG::decoded))
        return *std::move(png);
    return AutoCopyError::verification();
}

} // namespace pegwillow
