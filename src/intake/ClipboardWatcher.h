#pragma once

#include "platform/Pasteboard.h"
#include "platform/Time.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace pegwillow {

// Saves each image the user copies (not a file, not text) as a PNG file in the inbox folder and reports the
// file. Polls only the clipboard's change count; the contents are read, off the main thread, only when it
// moved. A newer clipboard change always wins over a conversion still running.
class ClipboardWatcher : public std::enable_shared_from_this<ClipboardWatcher> {
public:
    // Records the clipboard's current change count, so only later copies count. Does not start polling.
    static std::shared_ptr<ClipboardWatcher> create(std::function<void(const QString& url)> onImage);
    ~ClipboardWatcher();
    ClipboardWatcher(const ClipboardWatcher&) = delete;
    ClipboardWatcher& operator=(const ClipboardWatcher&) = delete;

    // Polls every 0.5 s. Whatever is on the clipboard at this moment is never taken.
    void start();
    // Also drops a read or conversion still under way.
    void stop();
    bool isRunning() const { return timer_ != nullptr; }

    // Told, with the reason, when a copied image could not be kept: once per run of failures, since the
    // user believes every copy was kept; the next image that is kept tells again at the next failure.
    std::function<void(const QString& reason)> onSaveFailed;

    // One poll, as the timer runs it (public for the benchmark).
    void check();

    // A clipboard that carries any of these on any item is never taken.
    static const QStringList& ignoredTypes();
    static QString stamp(); // the local time of Clock::shared(), as "yyyy-MM-dd 'at' HH.mm.ss"

    // The PNG for clipboard data of `type` (PNG or TIFF): PNG data as it came, other images encoded.
    // Absent for data that does not decode or lies outside the image limits, which are checked on the
    // header before decoding. Any thread.
    static std::optional<QByteArray> png(const QByteArray& data, const QString& type);
    // Whether png() would take the data, without encoding it. Any thread.
    static bool isImage(const QByteArray& data);

    // A PNG written and flushed to a hidden file in the inbox folder, waiting for its name. The file is
    // removed when this is destroyed unless it was given its name.
    class Staged;
    // The background half of saving (public for the benchmark): the PNG, staged in `folder`, which is made
    // when missing. Any thread.
    struct Prepared {
        QByteArray png;
        std::shared_ptr<Staged> staged; // absent when `error` says why it could not be written
        QString error;
    };
    static std::optional<Prepared> prepare(const QByteArray& data, const QString& type,
                                           const QString& folder);
    // The main-thread half: names the staged file, or drops it when the same image was saved last and its
    // file is still there.
    void save(Prepared prepared);

    // Saves image data as a copied image is saved, at once: a PNG named "Clipboard <stamp>.png" in
    // `folder`, through the same hidden staging file. Absent when the data is no image within the limits;
    // otherwise the file's path, or why it could not be written. Any thread.
    struct Stored {
        QString url;
        QString error;
    };
    static std::optional<Stored> store(const QByteArray& data, const QString& folder);

private:
    explicit ClipboardWatcher(std::function<void(const QString&)> onImage);
    void examine(const std::optional<PasteboardContents>& contents, std::int64_t count,
                 std::uint64_t session);
    void finish(std::optional<Prepared> prepared, std::int64_t count, std::uint64_t session);
    // Gives the staged file its name; false with `error` set when it was not written or could not be named.
    static bool land(const Prepared& prepared, QString* url, QString* error);

    const std::function<void(const QString&)> onImage_;
    std::unique_ptr<Timer> timer_;
    std::int64_t lastCount_;
    struct Last {
        QByteArray png;
        QString url;
    };
    std::optional<Last> last_;
    bool failing_ = false; // the last save failed and the user has been told
    // Moves at every start and stop, so that work begun before is dropped.
    std::uint64_t session_ = 0;
};

} // namespace pegwillow
