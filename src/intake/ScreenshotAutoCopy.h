#pragma once

#include "platform/FileSnapshot.h"
#include "platform/Pasteboard.h"
#include "platform/Time.h"
#include "platform/WorkQueue.h"

#include <QByteArray>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_set>
#include <variant>

namespace pegwillow {

// Why an automatic copy failed; `description` is the text the log shows.
struct AutoCopyError {
    QString domain;
    int code = 0;
    QString description;

    // A file too large, empty, changed while read or not decodable.
    static AutoCopyError verification();
    // The clipboard could not be written.
    static AutoCopyError writeFailed();
    // A file that could not be examined (errno from lstat).
    static AutoCopyError posix(int error);
    // Not a regular file.
    static AutoCopyError notRegular();

    bool operator==(const AutoCopyError&) const = default;
};

// Puts each new screenshot the system saved on the clipboard, as PNG together with its file URL, unless
// anything changed while it was converted: the clipboard, the file, its card, or a newer screenshot came.
// Main thread only; the conversion runs on a serial queue of its own.
class ScreenshotAutoCopy {
public:
    // One file version: compared and hashed on all three fields.
    struct Identity {
        std::int32_t device = 0;
        std::uint64_t inode = 0;
        Seconds created = 0;
        bool operator==(const Identity&) const = default;
    };
    struct IdentityHash {
        std::size_t operator()(const Identity& identity) const;
    };

    // A file's identity and version as lstat gives it; equal snapshots mean the same, unchanged file.
    struct FileSnapshot : pegwillow::FileSnapshot {
        bool operator==(const FileSnapshot&) const = default;

        // Absent when nothing is at the path; the error for anything else that is not a regular file.
        static std::variant<std::optional<FileSnapshot>, AutoCopyError> read(const QString& path);
    };

    using Result = std::variant<QByteArray, AutoCopyError>;
    using Completion = std::function<void(Result)>; // may be called on any thread
    using Prepare = std::function<void(const QString& url, Completion)>;

    // `prepare` empty: `preparePNG` on this instance's queue.
    explicit ScreenshotAutoCopy(Pasteboard& pasteboard = Pasteboard::shared(),
                                Seconds launchedAt = Clock::shared().now(), Prepare prepare = {});
    ~ScreenshotAutoCopy();
    ScreenshotAutoCopy(const ScreenshotAutoCopy&) = delete;
    ScreenshotAutoCopy& operator=(const ScreenshotAutoCopy&) = delete;

    // Starts a copy of the capture at `url` (an absolute path) if it qualifies; true when it was started.
    // `stillValid` is asked just before the clipboard is written; `onCopied` runs after a successful write.
    bool request(const QString& url, bool fromSystemFolder, std::function<bool()> stillValid,
                 std::function<void()> onCopied);

    // The PNG bytes of an image file: a PNG file as it is, other images encoded. Any thread.
    static Result preparePNG(const QString& url);

    // Told when a wanted copy fails. May be replaced at any time.
    std::function<void(const AutoCopyError&)> onFailure = [](const AutoCopyError&) {};

    Seconds launchedAt() const { return launchedAt_; }
    Seconds latestDate() const { return latestDate_; }
    // The queue the default preparation runs on (tests drain it).
    WorkQueue& queue() { return queue_; }

private:
    struct Pending {
        QUuid token;
        std::int64_t changeCount;
        FileSnapshot snapshot;
        std::function<bool()> stillValid;
        std::function<void()> onCopied;
        QString url;
    };
    void deliver(const Pending& pending, const Result& result);

    Pasteboard& pasteboard_;
    const Seconds launchedAt_;
    WorkQueue queue_;
    const Prepare prepare_;
    Seconds latestDate_ = distantPast;
    std::optional<QUuid> latestRequest_;
    std::unordered_set<Identity, IdentityHash> seen_;
    // Deliveries hold this weakly, so a result that arrives after the instance is gone is dropped.
    std::shared_ptr<ScreenshotAutoCopy*> self_;
};

} // namespace pegwillow
