#pragma once

#include "items/TrimWindow.h"
#include "platform/FileSnapshot.h"
#include "platform/WorkQueue.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace pegwillow {

// The recording trimmer: one window at a time in which a screen recording plays with trimming controls;
// the confirmed range is copied without re-encoding into a working file beside the recording, which then
// replaces it.
class Trim : public QObject {
public:
    static Trim& shared();
    static void setShared(Trim* trim); // nullptr: the process's own

    // Told after a recording's file was replaced by its trimmed version.
    std::function<void(const QString& url)> onSaved;

    TrimWindow* window() const { return window_; }

    // `size` gives only the window's proportions (the card thumbnail's size). Main thread.
    void edit(const QString& url, QSize size);
    // The window's delegate; `closing` is null for a notification without a window.
    void windowWillClose(TrimWindow* closing);
    // Copies the item's range of the recording at `url` into a working file and puts it in its place.
    void save(const TrimItem& item, const QString& url);

    // The window's content size for a thumbnail size: within 720 × 520 with the same proportions.
    static QSize contentSize(QSizeF size);
    // ".trimming-<UUID>.<extension>" beside the recording.
    static QString workingURL(const QString& url);

    // Where exports run; tests drain it.
    WorkQueue& exportQueue() { return exportQueue_; }

private:
    // The observation of the player's status; dropping it disconnects it and drops a delivery under way.
    class Subscription {
    public:
        explicit Subscription(std::vector<QMetaObject::Connection> connections, std::shared_ptr<bool> live)
            : connections_(std::move(connections))
            , live_(std::move(live)) {}
        Subscription(const Subscription&) = delete;
        Subscription& operator=(const Subscription&) = delete;
        ~Subscription() {
            *live_ = false;
            for (const QMetaObject::Connection& c : connections_)
                QObject::disconnect(c);
        }

    private:
        std::vector<QMetaObject::Connection> connections_;
        std::shared_ptr<bool> live_;
    };

    void observeReadiness(const QString& url);
    void finishExport(const QString& url, const QString& working, bool completed, QString error,
                      std::optional<FileSnapshot> before);

    QPointer<TrimWindow> window_;
    std::optional<Subscription> ready_;
    WorkQueue exportQueue_{"app.pegwillow.trim"};
};

} // namespace pegwillow
