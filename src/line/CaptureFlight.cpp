#include "line/CaptureFlight.h"

#include "line/Glass.h"
#include "platform/Compositor.h"
#include "platform/OverlayWindow.h"
#include "platform/WindowShape.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QLinearGradient>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QTransform>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <utility>

namespace pegwillow {

namespace {

double midX(const QRectF& r) {
    return r.x() + r.width() / 2;
}
// The top edge: y grows upward.
double maxY(const QRectF& r) {
    return r.y() + r.height();
}

constexpr double arcHeight = 30;
constexpr double fallDistance = 520;
constexpr double cardRadius = Glass::CardShape{}.radius;
constexpr double photoInset = Glass::CardShape{}.inset;

// The flight casts the resting card's shadow, straight down on screen whatever the turn.
const Glass::ShadowStyle shadowStyle = Glass::cardShadowStyle(false);
// How far the blurred shadow reaches past its rectangle, in points.
const double shadowSpread = Glass::shadowReach(shadowStyle.blur);

// A blurred rounded rectangle whose corners and edges are cut out and stretched around any card: the
// shadow changes size every frame, and a fresh blur per frame would cost more than the whole frame may.
struct ShadowTile {
    QImage image;
    int margin; // device pixels from the tile's edge to its flat middle
};

const ShadowTile& shadowTile(int radius, double scale) {
    static std::map<std::pair<int, double>, ShadowTile> tiles;
    const auto key = std::make_pair(radius, scale);
    if (auto it = tiles.find(key); it != tiles.end())
        return it->second;
    // A square with room beside each corner for the blur to flatten out, and one device pixel of flat middle.
    const double side = (2 * std::ceil((shadowSpread + radius) * scale) + 1) / scale;
    QPainterPath square;
    square.addRoundedRect(QRectF(0, 0, side, side), radius, radius);
    Glass::Sprite blurred = Glass::shadow(square, shadowStyle.blur, {0, 0}, shadowStyle.opacity, scale);
    blurred.image.setDevicePixelRatio(1); // the pieces below are cut in device pixels
    const int margin = blurred.image.width() / 2;
    return tiles.emplace(key, ShadowTile{std::move(blurred.image), margin}).first->second;
}

// Screenshots often come in formats with an alpha channel that they never use.
bool isOpaque(const QImage& image) {
    if (!image.hasAlphaChannel())
        return true;
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x)
            if (qAlpha(row[x]) != 255)
                return false;
    }
    return true;
}

// The top-level window of one flight; it repaints only where the card was and is. The fade at the end is
// painted too, so it needs no window-opacity support from the window manager.
class FlightOverlay final : public QWidget {
public:
    FlightOverlay(const QImage& image, double scale, QRect screen)
        : painter_(image, scale)
        , height_(screen.height())
        , screen_(screen) {}

    void showFrame(const FlightFrame& frame) {
        frame_ = frame;
        const QRect now = painter_.bounds(frame, height_);
        // Unblended, a screen-sized translucent window would black out the screen: the window then only
        // covers the card, and its shape cuts away the corners.
        const QPoint offset = Compositor::shared().isActive() ? QPoint() : now.topLeft();
        const QRect geometry =
            offset.isNull() ? screen_ : QRect(screen_.topLeft() + now.topLeft(), now.size());
        if (geometry != this->geometry() || offset != offset_) {
            offset_ = offset;
            setGeometry(geometry);
            update();
        } else {
            update(shown_.united(now).translated(-offset_));
        }
        shown_ = now;
    }
    void setAlpha(double alpha) {
        alpha_ = alpha;
        update(shown_);
    }
    double alpha() const { return alpha_; }
    int framesPainted = 0;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
        FlightFrame faded = frame_;
        faded.opacity *= alpha_;
        p.translate(-offset_);
        painter_.paint(p, faded, height_);
        ++framesPainted;
    }

private:
    FlightPainter painter_;
    double height_;
    QRect screen_; // Qt's space
    FlightFrame frame_;
    QRect shown_;
    QPoint offset_; // of the window's top left from the screen's
    double alpha_ = 1;
};

std::vector<std::shared_ptr<CaptureFlight>>& flights() {
    static std::vector<std::shared_ptr<CaptureFlight>> list;
    return list;
}

void removeFromCurrent(const CaptureFlight* flight) {
    std::erase_if(flights(), [flight](const auto& f) { return f.get() == flight; });
}

} // namespace

// --- the course --------------------------------------------------------------------------------------

double FlightCourse::eased(double p) {
    p = std::clamp(p, 0.0, 1.0);
    if (p < 0.5)
        return 4 * p * p * p;
    const double q = 2 - 2 * p;
    return 1 - q * q * q / 2;
}

FlightFrame FlightCourse::update(double p) const {
    const double e = eased(p);
    const double g = std::clamp((e - 0.35) / 0.65, 0.0, 1.0);
    FlightFrame f;
    f.chrome = g * g * (3 - 2 * g);
    f.size = QSizeF(from.width() + (to.width() - from.width()) * e,
                    from.height() + (to.height() - from.height()) * e);
    f.topCenter = QPointF(midX(from) + (midX(to) - midX(from)) * e - origin.x(),
                          maxY(from) + (maxY(to) - maxY(from)) * e - origin.y() +
                              arcHeight * std::sin(std::numbers::pi * e));
    f.rotation = tilt * e;
    f.radius = cardRadius * e;
    f.inset = photoInset * e;
    f.opacity = 1;
    return f;
}

FlightFrame FlightCourse::updateFall(double p) const {
    const double c = std::pow(std::clamp(p, 0.0, 1.0), 3);
    FlightFrame f = update(1);
    f.topCenter = QPointF(midX(to) - origin.x(), maxY(to) - origin.y() - fallDistance * c);
    f.rotation = tilt + (7 * tilt + 20) * c;
    f.opacity = 1 - c;
    return f;
}

// --- painting ----------------------------------------------------------------------------------------

FlightPainter::FlightPainter(const QImage& image, double scale)
    : photo_(
          image.convertToFormat(isOpaque(image) ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied))
    , scale_(scale > 0 ? scale : 1)
    , appearance_(Glass::Appearance::from(QGuiApplication::palette()))
    , pin_(Glass::pin(scale_)) {
    // The photo's own pixels are the unit of the crop below, whatever the screen's scale.
    photo_.setDevicePixelRatio(1);
    opaque_ = !photo_.isNull() && !photo_.hasAlphaChannel();
}

namespace {

// The clothespin's top centre, from the container's top centre.
constexpr QPointF pinAnchor(0, -Layout::cardBelowPin);

// The container in its own unturned space, origin at its top centre: shadow and pin included.
QRectF containerArea(QSizeF size) {
    const QRectF shadow =
        QRectF(-size.width() / 2, 0, size.width(), size.height())
            .adjusted(-shadowSpread, -shadowSpread, shadowSpread, shadowSpread + shadowStyle.offset);
    return (shadow | Glass::Cache::pinArea().translated(pinAnchor)).adjusted(-1, -1, 1, 1);
}

} // namespace

QRect FlightPainter::bounds(const FlightFrame& frame, double height) const {
    QTransform t;
    t.translate(frame.topCenter.x(), height - frame.topCenter.y());
    t.rotate(frame.rotation);
    // The shadow's offset is straight down on screen, whatever the turn.
    return t.mapRect(containerArea(frame.size)).adjusted(0, 0, 0, shadowStyle.offset).toAlignedRect();
}

void FlightPainter::paint(QPainter& painter, const FlightFrame& frame, double height) const {
    if (frame.opacity <= 0 || frame.size.width() <= 0 || frame.size.height() <= 0)
        return;
    const QPointF anchor(frame.topCenter.x(), height - frame.topCenter.y());
    // A card that keeps its look from one frame to the next (all of a fall, the fade after a flight) is drawn
    // once and then only moved, turned and faded. Its shadow then turns with it, by at most a point or two.
    const Look look{frame.size, frame.radius, frame.inset, frame.chrome};
    const bool repeated = lastLook_ && *lastLook_ == look;
    lastLook_ = look;
    if (repeated) {
        if (!cardLook_ || !(*cardLook_ == look)) {
            FlightFrame upright = frame;
            upright.rotation = 0;
            upright.opacity = 1;
            const QRectF area = containerArea(frame.size);
            card_ = QImage((area.size() * scale_).toSize(), QImage::Format_ARGB32_Premultiplied);
            card_.setDevicePixelRatio(scale_);
            card_.fill(Qt::transparent);
            QPainter p(&card_);
            p.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
            p.translate(-area.topLeft());
            paintContainer(p, upright, QPointF(0, 0));
            cardArea_ = area;
            cardLook_ = look;
        }
        painter.save();
        painter.translate(anchor);
        painter.rotate(frame.rotation);
        painter.setOpacity(painter.opacity() * frame.opacity);
        painter.drawImage(cardArea_, card_);
        painter.restore();
        return;
    }
    if (frame.opacity >= 1) {
        paintContainer(painter, frame, anchor);
        return;
    }
    // A fading card fades as one picture: layer by layer, the glass would show through the photo.
    const QRect area = bounds(frame, height);
    QImage layer((QSizeF(area.size()) * scale_).toSize(), QImage::Format_ARGB32_Premultiplied);
    layer.setDevicePixelRatio(scale_);
    layer.fill(Qt::transparent);
    {
        QPainter p(&layer);
        p.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
        p.translate(-area.topLeft());
        paintContainer(p, frame, anchor);
    }
    painter.save();
    painter.setOpacity(painter.opacity() * frame.opacity);
    painter.drawImage(area.topLeft(), layer);
    painter.restore();
}

void FlightPainter::paintContainer(QPainter& painter, const FlightFrame& f, QPointF anchor) const {
    const QRectF box(-f.size.width() / 2, 0, f.size.width(), f.size.height());
    const double r = std::max(0.0, f.radius);
    const double k = std::max(0.0, f.inset);
    // A turn that moves no corner by half a device pixel is drawn upright, where images blit instead of
    // being resampled: the first frames of a flight are the largest and barely turned.
    const double halfDiagonal = std::hypot(box.width(), box.height()) / 2;
    const bool upright = std::abs(f.rotation) * std::numbers::pi / 180 * halfDiagonal * scale_ < 0.5;
    const double rotation = upright ? 0 : f.rotation;
    // What lies under an opaque photo is never seen, so only the ring around it is painted.
    const bool covered = opaque_ && box.width() > 2 * k && box.height() > 2 * k;

    painter.save();
    painter.translate(anchor + QPointF(0, shadowStyle.offset));
    painter.rotate(rotation);
    // The shadow sits lower than the photo, so more of it shows at the bottom.
    paintShadow(painter, box, r, covered ? k + r + shadowStyle.offset : -1);
    painter.restore();

    painter.save();
    painter.translate(anchor);
    painter.rotate(rotation);
    painter.setPen(Qt::NoPen);
    Glass::paintCard(
        painter, box, {r, k, f.chrome}, false, appearance_,
        [this](QPainter& p, const QRectF& target, double radius) { paintPhoto(p, target, radius); }, covered);
    if (f.chrome > 0) {
        painter.setOpacity(painter.opacity() * f.chrome);
        Glass::draw(painter, pin_, pinAnchor);
    }
    painter.restore();
}

void FlightPainter::paintShadow(QPainter& painter, const QRectF& box, double radius,
                                double hiddenBeyond) const {
    const ShadowTile& tile = shadowTile(int(std::lround(radius)), scale_);
    const double spread = shadowSpread;
    const QRectF outer = box.adjusted(-spread, -spread, spread, spread);
    const double side = tile.image.width();
    const double mid = tile.margin; // the tile's flat middle row and column
    // Corners reach the flat middle so that the stretched edges meet them seamlessly; a card smaller than
    // two corners keeps only their outer parts.
    const double mx = std::min(tile.margin / scale_, outer.width() / 2);
    const double my = std::min(tile.margin / scale_, outer.height() / 2);
    // The edges need only reach as deep as shows past the photo.
    const double depth = hiddenBeyond >= 0 ? spread + hiddenBeyond + 1 : tile.margin / scale_;
    const double dx = std::min(depth, mx);
    const double dy = std::min(depth, my);
    const double l = outer.left();
    const double t = outer.top();
    const double r = outer.right();
    const double b = outer.bottom();
    const double cx = mx * scale_;
    const double cy = my * scale_;
    struct Piece {
        QRectF target, source;
    };
    const Piece pieces[] = {
        {{QPointF(l, t), QPointF(l + mx, t + my)}, {QPointF(0, 0), QPointF(cx, cy)}},
        {{QPointF(r - mx, t), QPointF(r, t + my)}, {QPointF(side - cx, 0), QPointF(side, cy)}},
        {{QPointF(l, b - my), QPointF(l + mx, b)}, {QPointF(0, side - cy), QPointF(cx, side)}},
        {{QPointF(r - mx, b - my), QPointF(r, b)}, {QPointF(side - cx, side - cy), QPointF(side, side)}},
        {{QPointF(l + mx, t), QPointF(r - mx, t + dy)}, {QPointF(mid, 0), QPointF(mid + 1, dy * scale_)}},
        {{QPointF(l + mx, b - dy), QPointF(r - mx, b)},
         {QPointF(mid, side - dy * scale_), QPointF(mid + 1, side)}},
        {{QPointF(l, t + my), QPointF(l + dx, b - my)}, {QPointF(0, mid), QPointF(dx * scale_, mid + 1)}},
        {{QPointF(r - dx, t + my), QPointF(r, b - my)},
         {QPointF(side - dx * scale_, mid), QPointF(side, mid + 1)}},
        {{QPointF(l + mx, t + my), QPointF(r - mx, b - my)}, {QPointF(mid, mid), QPointF(mid + 1, mid + 1)}},
    };
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    for (std::size_t i = 0; i < std::size(pieces); ++i) {
        // The middle lies under the photo unless the photo lets it show.
        if (i == 8 && hiddenBeyond >= 0)
            break;
        const Piece& piece = pieces[i];
        if (piece.target.width() > 0 && piece.target.height() > 0 && piece.source.width() > 0 &&
            piece.source.height() > 0)
            painter.drawImage(piece.target, tile.image, piece.source);
    }
    painter.restore();
}

void FlightPainter::paintPhoto(QPainter& painter, const QRectF& target, double radius) const {
    if (photo_.isNull() || target.width() <= 0 || target.height() <= 0)
        return;
    // Fill the frame keeping the aspect ratio: crop the overflow, centred.
    const double iw = photo_.width();
    const double ih = photo_.height();
    const double aspect = target.width() / target.height();
    QRectF source(0, 0, iw, ih);
    if (iw / ih > aspect)
        source = QRectF((iw - ih * aspect) / 2, 0, ih * aspect, ih);
    else
        source = QRectF(0, (ih - iw / aspect) / 2, iw, iw / aspect);
    if (radius * scale_ < 0.5) {
        painter.drawImage(target, photo_, source);
        return;
    }
    QTransform t;
    t.translate(target.x(), target.y());
    t.scale(target.width() / source.width(), target.height() / source.height());
    t.translate(-source.x(), -source.y());
    QBrush brush(photo_);
    brush.setTransform(t);
    const double overlap = 1;
    if (target.height() < 2 * (radius + overlap) + 1) {
        painter.setBrush(brush);
        painter.drawRoundedRect(target, radius, radius);
        return;
    }
    // A textured path is several times slower than an image blit: only the bands with the rounded corners
    // take it, overlapping the blitted middle so that no seam shows.
    const QRectF middle = target.adjusted(0, radius, 0, -radius);
    const double sy = source.height() / target.height();
    painter.drawImage(middle, photo_,
                      QRectF(source.x(), source.y() + radius * sy, source.width(), middle.height() * sy));
    const double l = target.left();
    const double r = target.right();
    const double top = target.top();
    const double bottom = target.bottom();
    const double d = 2 * radius;
    QPainterPath bands;
    bands.moveTo(l, top + radius + overlap);
    bands.lineTo(l, top + radius);
    bands.arcTo(QRectF(l, top, d, d), 180, -90);
    bands.lineTo(r - radius, top);
    bands.arcTo(QRectF(r - d, top, d, d), 90, -90);
    bands.lineTo(r, top + radius + overlap);
    bands.closeSubpath();
    bands.moveTo(r, bottom - radius - overlap);
    bands.lineTo(r, bottom - radius);
    bands.arcTo(QRectF(r - d, bottom - d, d, d), 0, -90);
    bands.lineTo(l + radius, bottom);
    bands.arcTo(QRectF(l, bottom - d, d, d), 270, -90);
    bands.lineTo(l, bottom - radius - overlap);
    bands.closeSubpath();
    painter.setPen(Qt::NoPen);
    painter.setBrush(brush);
    painter.drawPath(bands);
}

// --- the flight --------------------------------------------------------------------------------------

CaptureFlight::CaptureFlight(const QImage& image, QRectF from, QRectF to, double tilt, const Screen& screen)
    : course_{from, to, tilt, QPointF(screen.frame.x(), screen.frame.y())} {
    // Only the screen's rectangle is kept: a screen unplugged mid-flight leaves a window that just finishes.
    const QRect area = Screens::toQt(screen.frame).toAlignedRect();
    auto* overlay = new FlightOverlay(image, screen.backingScale, area);
    overlay->setWindowTitle(QStringLiteral("Pegwillow Flight"));
    OverlayWindow::configure(overlay, OverlayWindow::Level::aboveFloating);
    OverlayWindow::setIgnoresMouseEvents(overlay, true);
    overlay->setGeometry(area);
    new WindowShape(overlay);
    window_ = overlay;
}

CaptureFlight::~CaptureFlight() {
    fadeEnd_.cancel();
    // Widgets may only be deleted while the application object exists; at exit the process takes them.
    if (window_ && QCoreApplication::instance())
        delete window_.data();
}

std::shared_ptr<CaptureFlight> CaptureFlight::fly(const QImage& image, QRectF from, QRectF to, double tilt,
                                                  const Screen& on, std::function<void()> completion) {
    auto flight = std::make_shared<CaptureFlight>(image, from, to, tilt, on);
    // The flight owns this callback, so the plain pointer never outlives it; it only names the entry.
    flight->completion_ = [self = flight.get(), completion = std::move(completion)] {
        if (completion)
            completion();
        removeFromCurrent(self);
    };
    flights().push_back(flight);
    flight->run();
    return flight;
}

std::shared_ptr<CaptureFlight> CaptureFlight::fall(const QImage& image, QRectF card, double tilt,
                                                   const Screen& on) {
    auto flight = std::make_shared<CaptureFlight>(image, card, card, tilt, on);
    flight->falling_ = true;
    flight->duration_ = fallDuration;
    flight->completion_ = [self = flight.get()] { removeFromCurrent(self); };
    flights().push_back(flight);
    flight->run();
    return flight;
}

const std::vector<std::shared_ptr<CaptureFlight>>& CaptureFlight::current() {
    return flights();
}

int CaptureFlight::arrivingCount() {
    return int(
        std::count_if(flights().begin(), flights().end(), [](const auto& f) { return !f->isFalling(); }));
}

bool CaptureFlight::isWindowVisible() const {
    return window_ && window_->isVisible();
}
double CaptureFlight::windowAlpha() const {
    return window_ ? static_cast<const FlightOverlay*>(window_.data())->alpha() : 0;
}
int CaptureFlight::framesPainted() const {
    return window_ ? static_cast<const FlightOverlay*>(window_.data())->framesPainted : 0;
}
QWidget* CaptureFlight::window() const {
    return window_;
}

void CaptureFlight::run() {
    if (falling_) {
        update(1);
        updateFall(0);
    } else {
        update(0);
    }
    if (window_)
        OverlayWindow::orderFrontRegardless(window_);
    start_ = Clock::shared().mediaTime();
    timer_ = MainQueue::shared().repeating(
        frameInterval,
        [weak = weak_from_this()] {
            if (auto flight = weak.lock())
                flight->tick();
        },
        /*precise*/ true);
}

void CaptureFlight::tick() {
    if (ended_)
        return;
    const Seconds elapsed = Clock::shared().mediaTime() - start_;
    // A tick within a microsecond of the end is the end: rounding in the tick times must not cost a frame.
    const double p = elapsed >= duration_ - 1e-6 ? 1.0 : std::max(0.0, elapsed / duration_);
    if (falling_)
        updateFall(p);
    else
        update(p);
    if (p < 1)
        return;
    ended_ = true;
    // Stopped here, destroyed with the flight: this runs inside the timer's own callback.
    timer_->invalidate();
    // Leaving `current` may drop the last other reference; the window still has to go.
    keepAlive_ = shared_from_this();
    if (auto completion = std::exchange(completion_, nullptr))
        completion();
    if (falling_) {
        if (window_)
            window_->hide();
        release();
    } else {
        fadeOut();
    }
}

void CaptureFlight::update(double p) {
    show(course_.update(p));
}
void CaptureFlight::updateFall(double p) {
    show(course_.updateFall(p));
}

void CaptureFlight::show(const FlightFrame& frame) {
    frame_ = frame;
    if (window_)
        static_cast<FlightOverlay*>(window_.data())->showFrame(frame);
}

void CaptureFlight::fadeOut() {
    fadeStart_ = Clock::shared().mediaTime();
    auto weak = weak_from_this();
    fadeTimer_ = MainQueue::shared().repeating(
        frameInterval,
        [weak] {
            if (auto flight = weak.lock())
                flight->fadeStep();
        },
        /*precise*/ true);
    fadeEnd_ = MainQueue::shared().after(fadeDuration, [weak] {
        if (auto flight = weak.lock())
            flight->finishFade();
    });
}

void CaptureFlight::fadeStep() {
    const double alpha = std::clamp(1 - (Clock::shared().mediaTime() - fadeStart_) / fadeDuration, 0.0, 1.0);
    if (window_)
        static_cast<FlightOverlay*>(window_.data())->setAlpha(alpha);
}

void CaptureFlight::finishFade() {
    if (fadeTimer_)
        fadeTimer_->invalidate();
    if (window_)
        window_->hide();
    release();
}

void CaptureFlight::release() {
    // Destroyed on the next turn of the main queue, outside the timer callback that got here.
    MainQueue::shared().async([keep = std::move(keepAlive_)] {});
}

} // namespace pegwillow
