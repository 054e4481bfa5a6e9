#include "line/Line.h"

#include "line/Layout.h"
#include "media/Thumbnail.h"
#include "platform/Defaults.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/Sounds.h"
#include "platform/Time.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QPointer>

#include <algorithm>
#include <cmath>
#include <iterator>

namespace pegwillow {

namespace {

int currentThumbnailPixels() {
    return Layout::thumbnailPixels(Layout::size());
}

// A falling item stays in the list until its card has fallen out of sight (the fall takes 0.55 s).
constexpr Seconds fallRemovalDelay = 0.6;
// The cards of one take-down leave one after another rather than all in the same frame.
constexpr Seconds takeDownStagger = 0.06;
// How long the "Copied" tag hangs below a card.
constexpr Seconds copiedFeedbackDuration = 1.2;
// Changes to the stored list within this long of each other are written together, but none waits
// longer than `saveLatest`.
constexpr Seconds saveSettle = 0.3, saveLatest = 1.0;
// A breeze comes now and then, never on a beat: between 7 and 16 s after the last.
constexpr Seconds gustDelayMin = 7, gustDelayMax = 16;

} // namespace

Line::Line()
    : random_(std::random_device{}()) {
    restore();
    scheduleGust();
}

Line::~Line() {
    flushSave();
    for (const auto& job : decodes_)
        job->cancel();
    for (const Reload& reload : reloads_)
        reload.job->cancel();
}

std::shared_ptr<const QImage> Line::cardPicture(const QString& url, int maxPixels, bool* tooLarge) {
    if (std::optional<QImage> image = makeThumbnail(url, maxPixels))
        return std::make_shared<const QImage>(std::move(*image));
    if (maxPixels <= 0 || !exceedsImageLimits(url))
        return nullptr;
    if (tooLarge)
        *tooLarge = true;
    return std::make_shared<const QImage>(tooLargeThumbnail(url, maxPixels));
}

std::optional<int> Line::keepOnLine() {
    const std::optional<std::int64_t> n = Defaults::standard().integer("keepOnLine");
    if (n && (*n == 25 || *n == 50 || *n == 100))
        return int(*n);
    return std::nullopt;
}

QString Line::uniqueURL(const QString& folder, const QString& fileName) {
    const QString first = folder + "/" + fileName;
    if (!QFileInfo::exists(first) && !QFileInfo(first).isSymLink())
        return first;
    const int dot = fileName.lastIndexOf('.');
    const QString stem = dot > 0 ? fileName.left(dot) : fileName;
    const QString ext = dot > 0 ? fileName.mid(dot) : QString();
    for (int counter = 2;; ++counter) {
        const QString candidate = folder + "/" + stem + " " + QString::number(counter) + ext;
        if (!QFileInfo::exists(candidate) && !QFileInfo(candidate).isSymLink())
            return candidate;
    }
}

void Line::setItems(std::vector<Pegged> items) {
    items_ = std::move(items);
    emit itemsChanged();
}

void Line::setScroll(double value) {
    scroll_ = value;
    emit scrollChanged();
}

void Line::setDraggingID(std::optional<QUuid> id) {
    draggingID_ = id;
    emit draggingIDChanged();
}

void Line::setPressedID(std::optional<QUuid> id) {
    pressedID_ = id;
    emit pressedIDChanged();
}

void Line::setRevealed(bool revealed) {
    revealed_ = revealed;
    emit revealedChanged();
}

double Line::randomTilt() {
    std::uniform_real_distribution<double> tilt(-2.5, std::nextafter(2.5, 3.0));
    return tilt(random_);
}

std::optional<QUuid> Line::hang(const QString& url, bool quietly, bool flying,
                                std::shared_ptr<const QImage> thumbnail) {
    for (const Pegged& item : items_)
        if (!item.falling && item.url == url)
            return std::nullopt;
    bool tooLarge = false;
    auto thumb = thumbnail && !thumbnail->isNull() ? std::move(thumbnail)
                                                   : cardPicture(url, currentThumbnailPixels(), &tooLarge);
    if (!thumb)
        return std::nullopt;
    if (tooLarge)
        Log::notice(QStringLiteral("Too large to preview, hung without a thumbnail: %1").arg(url));
    Pegged item{QUuid::createUuid(), url, std::move(thumb), randomTilt(), false, flying};
    const QUuid id = item.id;
    std::vector<Pegged> next = items_;
    next.push_back(std::move(item));
    setItems(std::move(next));
    setScroll(0);
    if (liveCount() > maxItems)
        removeOldestLive();
    save();
    if (!quietly)
        play("Tink", 0.35);
    return id;
}

void Line::removeOldestLive() {
    for (const Pegged& item : items_) {
        if (item.falling)
            continue;
        const QUuid id = item.id;
        if (!(isInInbox(id) && trash(id, true)))
            drop(id, true);
        return;
    }
}

void Line::land(const QUuid& id) {
    for (std::size_t i = 0; i < items_.size(); ++i) {
        if (items_[i].id == id) {
            std::vector<Pegged> next = items_;
            next[i].flying = false;
            setItems(std::move(next));
            return;
        }
    }
}

int Line::liveCount() const {
    return int(std::count_if(items_.begin(), items_.end(), [](const Pegged& p) { return !p.falling; }));
}

void Line::prune() {
    std::vector<QUuid> gone;
    for (const Pegged& item : items_)
        if (!item.falling && !Paths::exists(item.url))
            gone.push_back(item.id);
    for (const QUuid& id : gone)
        drop(id, true);
}

void Line::trim() {
    while (liveCount() > maxItems) {
        const int before = liveCount();
        removeOldestLive();
        if (liveCount() == before)
            break; // nothing could leave
    }
    setScroll(0);
}

void Line::clear() {
    std::vector<Pegged> live;
    for (const Pegged& item : items_)
        if (!item.falling)
            live.push_back(item);
    takeDown(live);
}

void Line::drop(const QUuid& id, bool quietly) {
    auto it = std::find_if(items_.begin(), items_.end(), [&](const Pegged& p) { return p.id == id; });
    if (it == items_.end() || it->falling)
        return;
    if (onFall)
        onFall(*it);
    // onFall may have changed the list; look the item up again.
    it = std::find_if(items_.begin(), items_.end(), [&](const Pegged& p) { return p.id == id; });
    if (it == items_.end() || it->falling)
        return;
    std::vector<Pegged> next = items_;
    next[std::size_t(it - items_.begin())].falling = true;
    setItems(std::move(next));
    hitRects.remove(id);
    save();
    if (!quietly)
        play("Pop", 0.25);
    QPointer<Line> self(this);
    MainQueue::shared().after(fallRemovalDelay, [self, id] {
        if (!self)
            return;
        std::vector<Pegged> next = self->items_;
        std::erase_if(next, [&](const Pegged& p) { return p.id == id; });
        self->setItems(std::move(next));
    });
}

void Line::takeDown(const std::vector<Pegged>& list) {
    QPointer<Line> self(this);
    for (std::size_t k = 0; k < list.size(); ++k) {
        const QUuid id = list[k].id;
        const bool quietly = k > 0;
        MainQueue::shared().after(double(k) * takeDownStagger, [self, id, quietly] {
            if (!self)
                return;
            if (self->isInInbox(id))
                self->trash(id, quietly);
            else
                self->drop(id, quietly);
        });
    }
}

std::vector<Pegged> Line::neighbours(const QUuid& of, bool toTheLeft) const {
    std::vector<Pegged> live;
    for (const Pegged& item : items_)
        if (!item.falling)
            live.push_back(item);
    auto it = std::find_if(live.begin(), live.end(), [&](const Pegged& p) { return p.id == of; });
    if (it == live.end())
        return {};
    return toTheLeft ? std::vector<Pegged>(live.begin(), it) : std::vector<Pegged>(it + 1, live.end());
}

void Line::scroll(double by) {
    const double step = Layout::pitch(Layout::size());
    const double limit = step * std::max(0, int(items_.size()) - visibleCount);
    const double next = std::min(std::max(scroll_ + by, 0.0), limit);
    if (next != scroll_)
        setScroll(next);
}

void Line::reloadThumbnail(const QString& url) {
    for (const Pegged& item : items_)
        if (!item.falling && item.url == url)
            return reload({item}, true);
}

void Line::reloadThumbnails() {
    std::vector<Pegged> live;
    std::copy_if(items_.begin(), items_.end(), std::back_inserter(live),
                 [](const Pegged& p) { return !p.falling; });
    reload(live, false);
}

void Line::reload(const std::vector<Pegged>& items, bool sayWhenUnreadable) {
    const int pixels = currentThumbnailPixels();
    for (const Pegged& item : items) {
        const quint64 serial = ++reloadSerial_;
        Reload& pending = reloads_[item.id];
        if (pending.job)
            pending.job->cancel(); // not started yet: the newer one reads the file anyway
        pending = {serial, decode(item.url, pixels,
                                  [id = item.id, serial, sayWhenUnreadable](Line& line, auto thumb) {
                                      line.reloaded(id, serial, std::move(thumb), sayWhenUnreadable);
                                  })};
    }
}

void Line::reloaded(const QUuid& id, quint64 serial, std::shared_ptr<const QImage> thumb,
                    bool sayWhenUnreadable) {
    const auto pending = reloads_.constFind(id);
    if (pending == reloads_.cend() || pending->serial != serial)
        return;
    reloads_.erase(pending);
    const auto it = std::find_if(items_.begin(), items_.end(), [&](const Pegged& p) { return p.id == id; });
    if (it == items_.end() || it->falling)
        return;
    if (!thumb) {
        // The card keeps the picture it had; say why it no longer matches the file.
        if (sayWhenUnreadable)
            Log::notice(QStringLiteral("Could not read %1 again after it changed").arg(it->url));
        return;
    }
    std::vector<Pegged> next = items_;
    next[std::size_t(it - items_.begin())].thumb = std::move(thumb);
    setItems(std::move(next));
}

std::shared_ptr<DecodePool::Job>
Line::decode(const QString& url, int pixels, std::function<void(Line&, std::shared_ptr<const QImage>)> done) {
    QPointer<Line> self(this);
    return DecodePool::shared().submit(
        DecodePool::decodedCost(url), [self, url, pixels, done = std::move(done)]() mutable {
            auto thumb = cardPicture(url, pixels);
            MainQueue::shared().async([self, thumb = std::move(thumb), done = std::move(done)]() mutable {
                if (self)
                    done(*self, std::move(thumb));
            });
        });
}

void Line::showCopiedFeedback(const QUuid& id) {
    copiedID_ = id;
    emit copiedIDChanged();
    QPointer<Line> self(this);
    MainQueue::shared().after(copiedFeedbackDuration, [self, id] {
        if (self && self->copiedID_ == id) {
            self->copiedID_.reset();
            emit self->copiedIDChanged();
        }
    });
}

void Line::play(const QString& sound, double volume) {
    if (Defaults::standard().boolean("soundOff"))
        return;
    Sounds::shared().play(sound, volume);
}

void Line::save() {
    const Seconds now = Clock::shared().now();
    if (!saveDue_)
        firstUnsaved_ = now;
    saveDue_ = true;
    pendingSave_.cancel();
    if (now - firstUnsaved_ >= saveLatest)
        return flushSave();
    QPointer<Line> self(this);
    pendingSave_ = MainQueue::shared().after(saveSettle, [self] {
        if (self)
            self->flushSave();
    });
}

void Line::flushSave() {
    if (!saveDue_)
        return;
    saveDue_ = false;
    pendingSave_.cancel();
    QJsonArray paths;
    for (const Pegged& item : items_)
        if (!item.falling)
            paths.append(item.url);
    Defaults::standard().set(storeKey, paths);
}

void Line::restore() {
    QStringList paths = Defaults::standard().stringArray(storeKey).value_or(QStringList());
    // Only the newest that any panel could keep are read: a list grown far past the capacity (by hand, or
    // saved on a wider screen) would otherwise decode every file at start-up. The controller trims the rest
    // to the panel's capacity once it knows it.
    constexpr double widestPanel = 100'000; // points: wider than any row of screens
    const int most = Layout::capacity(widestPanel, Layout::size(), keepOnLine()).maxItems;
    if (paths.size() > most)
        paths = paths.mid(paths.size() - most);
    const int pixels = currentThumbnailPixels();
    std::vector<Pegged> next = items_;
    for (const QString& path : paths) {
        if (!path.startsWith('/') || !Paths::exists(path))
            continue;
        const QString url = Paths::standardized(path);
        if (std::any_of(next.begin(), next.end(), [&](const Pegged& p) { return p.url == url; }))
            continue;
        const QUuid id = QUuid::createUuid();
        next.push_back({id, url, nullptr, randomTilt(), false, false});
        ++unfilled_;
        decodes_.push_back(
            decode(url, pixels, [id](Line& line, auto thumb) { line.fill(id, std::move(thumb)); }));
    }
    if (next.size() != items_.size())
        setItems(std::move(next));
}

void Line::fill(const QUuid& id, std::shared_ptr<const QImage> thumb) {
    std::erase_if(decodes_, [](const auto& job) { return job.use_count() == 1; });
    if (--unfilled_ == 0)
        Log::info(QStringLiteral("Restored cards have their pictures"));
    const auto it = std::find_if(items_.begin(), items_.end(), [&](const Pegged& p) { return p.id == id; });
    if (it == items_.end() || it->thumb)
        return;
    std::vector<Pegged> next = items_;
    if (thumb)
        next[std::size_t(it - items_.begin())].thumb = std::move(thumb);
    else // unreadable now: gone, as if never restored; the store is rewritten at the next change
        next.erase(next.begin() + (it - items_.begin()));
    setItems(std::move(next));
}

void Line::scheduleGust() {
    std::uniform_real_distribution<double> delay(gustDelayMin,
                                                 std::nextafter(gustDelayMax, gustDelayMax + 1));
    QPointer<Line> self(this);
    MainQueue::shared().after(delay(random_), [self] {
        if (!self)
            return;
        if (!self->items_.empty() && !self->draggingID_) {
            ++self->gust_;
            emit self->gustChanged();
        }
        self->scheduleGust();
    });
}

} // namespace pegwillow
