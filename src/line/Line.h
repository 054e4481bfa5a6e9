#pragma once

#include "line/Pegged.h"
#include "media/DecodePool.h"
#include "platform/Time.h"

#include <QHash>
#include <QObject>
#include <QRectF>

#include <functional>
#include <optional>
#include <random>
#include <vector>

namespace pegwillow {

// The model of everything hanging on the line, oldest first. Removal is two-phase: an item taken down is
// marked falling at once and leaves `items` 0.6 s later. Observable fields notify on every assignment.
class Line : public QObject {
    Q_OBJECT
public:
    static inline const QString storeKey = QStringLiteral("pegged");

    Line(); // restores the stored items and starts the gust chain
    ~Line() override;

    const std::vector<Pegged>& items() const { return items_; }
    int gust() const { return gust_; }
    std::optional<QUuid> copiedID() const { return copiedID_; }
    std::optional<QUuid> draggingID() const { return draggingID_; }
    std::optional<QUuid> pressedID() const { return pressedID_; }
    bool revealed() const { return revealed_; }
    double scroll() const { return scroll_; }
    void setDraggingID(std::optional<QUuid> id);
    void setPressedID(std::optional<QUuid> id);
    void setRevealed(bool revealed);
    void setScroll(double value); // an assignment; notifies even when unchanged

    // Frames of the live cards in panel coordinates; written by the line view, not observable.
    QHash<QUuid, QRectF> hitRects;
    int maxItems = 8;
    int visibleCount = 8;
    std::function<void(const Pegged&)> onFall;

    // The "keepOnLine" setting when it is 25, 50 or 100.
    static std::optional<int> keepOnLine();
    // The first of name, "name 2.ext", "name 3.ext"… that does not exist in the folder.
    static QString uniqueURL(const QString& folder, const QString& fileName);

    // The card's picture of a file at `maxPixels`; for a capture too large to decode, one drawn by us
    // (`tooLarge` then set). Null when the file cannot be read. Safe on any thread.
    static std::shared_ptr<const QImage> cardPicture(const QString& url, int maxPixels,
                                                     bool* tooLarge = nullptr);

    // `thumbnail`, when given, was already made from the file at the current size (saves a second decode).
    std::optional<QUuid> hang(const QString& url, bool quietly, bool flying,
                              std::shared_ptr<const QImage> thumbnail = nullptr);
    void land(const QUuid& id);
    int liveCount() const;
    void prune();
    void trim();
    void clear();
    void drop(const QUuid& id, bool quietly);
    void takeDown(const std::vector<Pegged>& items);
    std::vector<Pegged> neighbours(const QUuid& of, bool toTheLeft) const;
    void scroll(double by);
    // The card's picture made again from its file (changed, or the card size changed), decoded off the main
    // thread; the card keeps its old picture until the new one is there, and when the file cannot be read.
    void reloadThumbnail(const QString& url);
    void reloadThumbnails();
    void showCopiedFeedback(const QUuid& id);
    // Writes the stored list now if a change is still waiting to be written (a burst's changes are
    // written together, a moment after the last).
    void flushSave();

    // What a user does with one card. Each looks the item up by id and does nothing when it is not there.
    void copy(const QUuid& id);
    void open(const QUuid& id);
    void reveal(const QUuid& id);
    void quickLook(const QUuid& id);
    void markup(const QUuid& id);
    void edit(const QUuid& id);
    void exportCopy(const QUuid& id);
    void saveToDesktop(const QUuid& id);
    bool trash(const QUuid& id, bool quietly);
    // Whether the item's file lies in the inbox folder (whose cards are trashed, not just taken down).
    bool isInInbox(const QUuid& id) const;
    static bool isInInbox(const QString& path);

    // The viewers and editors a card is handed to; they live above the line and are set by the controller.
    struct HandOffs {
        std::function<void(const QStringList& urls, int index)> quickLook;
        std::function<void(const QString& url)> markup;
        std::function<void(const QString& url, QSize thumbnailSize)> trim;
        std::function<void(const QString& url)> edit;
        std::function<void(const QString& url)> exportCopy;
    };
    HandOffs handOffs;

    static void play(const QString& sound, double volume);

signals:
    void itemsChanged();
    void gustChanged();
    void copiedIDChanged();
    void draggingIDChanged();
    void pressedIDChanged();
    void revealedChanged();
    void scrollChanged();

private:
    void setItems(std::vector<Pegged> items);
    void removeOldestLive();
    void save();
    void restore();
    // Restored cards show at once; each gets its picture when its decode is done, or leaves if none can be
    // made.
    void fill(const QUuid& id, std::shared_ptr<const QImage> thumb);
    // Decodes the card's picture of a file on the pool and hands it to `done` on the main thread, while the
    // line lives.
    std::shared_ptr<DecodePool::Job> decode(const QString& url, int pixels,
                                            std::function<void(Line&, std::shared_ptr<const QImage>)> done);
    void reload(const std::vector<Pegged>& items, bool sayWhenUnreadable);
    void reloaded(const QUuid& id, quint64 serial, std::shared_ptr<const QImage> thumb,
                  bool sayWhenUnreadable);
    void scheduleGust();
    double randomTilt();

    std::vector<Pegged> items_;
    int gust_ = 0;
    std::optional<QUuid> copiedID_, draggingID_, pressedID_;
    bool revealed_ = false;
    double scroll_ = 0;
    std::mt19937_64 random_;
    Cancellable pendingSave_;
    bool saveDue_ = false;
    Seconds firstUnsaved_ = 0;
    std::vector<std::shared_ptr<DecodePool::Job>> decodes_; // restore's, cancelled with the line
    int unfilled_ = 0;                                      // restored cards still without a picture
    // The newest reload of each card; an older one that arrives later is dropped.
    struct Reload {
        quint64 serial = 0;
        std::shared_ptr<DecodePool::Job> job;
    };
    QHash<QUuid, Reload> reloads_;
    quint64 reloadSerial_ = 0;
};

} // namespace pegwillow
