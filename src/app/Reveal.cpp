#include "app/Reveal.h"

#include "app/FullScreen.h"
#include "app/LinePanel.h"
#include "items/GrabArea.h"
#include "line/Line.h"
#include "platform/Defaults.h"
#include "platform/WindowServer.h"

#include <algorithm>

namespace pegwillow {

namespace {

// The panel leaves the screen once the line has slid up out of sight (0.22 s).
constexpr Seconds orderOutDelay = 0.3;
// The most often the pointer is looked at while the line is wanted.
constexpr Seconds trackingInterval = 1.0 / 30;
// The line slides up once the pointer has stayed away from it this long: a brief slip off keeps it.
constexpr Seconds awayBeforeHiding = 0.5;
// The pointer must rest in the top bar this long to bring the line down; passing through does not.
constexpr Seconds hotZoneDwell = 0.25;

} // namespace

QRectF Reveal::menuBarBand(const Screen& screen) {
    const double top = screen.frame.y() + screen.frame.height();
    double h = top - (screen.visibleFrame.y() + screen.visibleFrame.height());
    if (h < 1)
        h = Screens::statusBarThickness; // no top panel on that screen: the status bar's thickness
    return {screen.frame.x(), top - h, screen.frame.width(), h};
}

Reveal::Reveal(Line& line, LinePanel& panel, Controller controller)
    : line_(line)
    , panel_(panel)
    , controller_(std::move(controller)) {
    // A press or drag that ends with the pointer still (or only warped) changes the decision too.
    for (auto signal : {&Line::pressedIDChanged, &Line::draggingIDChanged})
        lineChanges_.push_back(QObject::connect(&line_, signal, [this, alive = std::weak_ptr<bool>(alive_)] {
            if (alive.lock())
                stepSoon();
        }));
}

Reveal::~Reveal() {
    for (const QMetaObject::Connection& c : lineChanges_)
        QObject::disconnect(c);
    if (mouseTimer_)
        mouseTimer_->invalidate();
    nextStep_.cancel();
    if (tracking_ && !mouseTimer_)
        WindowServer::shared().stopFollowingPointer();
}

void Reveal::setRevealed(bool revealed) {
    if (revealed == isRevealed_)
        return;
    isRevealed_ = revealed;
    line_.setRevealed(revealed);
    if (revealed) {
        line_.setScroll(0);
        if (controller_.isPresent())
            panel_.orderFrontRegardless();
        return;
    }
    MainQueue::shared().after(orderOutDelay, [this, alive = std::weak_ptr<bool>(alive_)] {
        if (alive.lock() && !isRevealed_)
            panel_.orderOut();
    });
    pinned_ = false;
    peekUntil_ = distantPast;
    panel_.setIgnoresMouseEvents(true);
}

void Reveal::reveal(bool pinned, Seconds peekFor) {
    if (!controller_.isPresent())
        return;
    if (pinned)
        pinned_ = true;
    if (peekFor > 0)
        peekUntil_ = Clock::shared().now() + peekFor;
    awaySince_.reset();
    setRevealed(true);
    stepSoon();
}

void Reveal::startMouseTracking() {
    if (tracking_) {
        // Called when something else changed (the items, the active window): decide again with it.
        stepSoon();
        return;
    }
    tracking_ = true;
    WindowServer& server = WindowServer::shared();
    server.onPointerMoved = [this, alive = std::weak_ptr<bool>(alive_)] {
        if (alive.lock())
            pointerMoved();
    };
    if (server.followPointer()) {
        stepSoon();
        return;
    }
    mouseTimer_ =
        MainQueue::shared().repeating(trackingInterval, [this, alive = std::weak_ptr<bool>(alive_)] {
            if (alive.lock())
                tick();
        });
}

void Reveal::stopMouseTracking() {
    if (mouseTimer_) {
        mouseTimer_->invalidate();
        mouseTimer_.reset();
    } else if (tracking_) {
        WindowServer::shared().stopFollowingPointer();
    }
    tracking_ = false;
    nextStep_.cancel();
    panel_.setIgnoresMouseEvents(true);
}

void Reveal::step() {
    nextStep_.cancel();
    const Seconds now = Clock::shared().now();
    lastStep_ = now;
    tick();
    if (!tracking_ || mouseTimer_)
        return;
    WindowServer::shared().followPointer();
    if (const std::optional<Seconds> due = nextDecision(now))
        stepAt(*due);
}

void Reveal::stepAt(Seconds due) {
    if (!tracking_ || mouseTimer_ || (nextStep_.isPending() && nextStepDue_ <= due))
        return;
    nextStep_.cancel();
    nextStepDue_ = due;
    // A timer that fires a little early finds the wait not over and books the rest of it.
    const Seconds delay = std::clamp(due - Clock::shared().now(), 0.0, 3600.0);
    nextStep_ = MainQueue::shared().after(delay, [this, alive = std::weak_ptr<bool>(alive_)] {
        if (alive.lock())
            step();
    });
}

void Reveal::stepSoon() {
    stepAt(Clock::shared().now() + trackingInterval);
}

void Reveal::pointerMoved() {
    // No sooner than one interval after the last step: a moving pointer costs at most 30 steps a second.
    const Seconds now = Clock::shared().now();
    stepAt(std::clamp(lastStep_ + trackingInterval, now, now + trackingInterval));
}

std::optional<Seconds> Reveal::nextDecision(Seconds now) const {
    constexpr Seconds soonest = 0.002;
    if (isRevealed_) {
        // A press, drag or menu ends without telling: look until it has.
        if (GrabView::isDragging || GrabView::isShowingMenu || line_.pressedID())
            return now + trackingInterval;
        if (awaySince_)
            return std::max(*awaySince_ + awayBeforeHiding, now + soonest);
        if (now < peekUntil_)
            return std::max(peekUntil_, now + soonest);
        return std::nullopt;
    }
    if (hotZoneSince_)
        return std::max(*hotZoneSince_ + hotZoneDwell, now + soonest);
    return std::nullopt;
}

void Reveal::tick() {
    const QPointF position = Pointer::shared().location();
    const Seconds now = Clock::shared().now();
    const std::vector<Screen> screens = Screens::shared().all();
    const Screen* under = nullptr;
    for (const Screen& s : screens) {
        if (mouseInRect(position, s.frame)) {
            under = &s;
            break;
        }
    }
    const bool inBand = under && mouseInRect(position, menuBarBand(*under));
    if (!inBand)
        menuBarSuppressed_ = false;

    if (isRevealed_) {
        updateMousePassThrough(position);
        const QRectF panel = panel_.frame();
        QRectF reach = panel;
        if (panel_.screen())
            reach.setHeight(panel_.screen()->frame.y() + panel_.screen()->frame.height() - panel.y());
        const bool overPanel = mouseInRect(position, reach);
        if (overPanel && pinned_)
            pinned_ = false;
        if (!pinned_ && !GrabView::isDragging && !GrabView::isShowingMenu && !line_.pressedID() &&
            !overPanel && !(now < peekUntil_)) {
            if (!awaySince_)
                awaySince_ = now;
            if (now - *awaySince_ >= awayBeforeHiding) {
                awaySince_.reset();
                setRevealed(false);
            }
            return;
        }
        awaySince_.reset();
        return;
    }

    // The cheap tests first: the setting costs a look at the settings file.
    if (!under || !inBand || menuBarSuppressed_ || Defaults::standard().boolean("menuBarRevealOff")) {
        hotZoneSince_.reset();
        return;
    }
    if (!Defaults::standard().boolean("showOverFullScreen") && FullScreen::isActive(*under)) {
        hotZoneSince_.reset();
        return;
    }
    if (!hotZoneSince_)
        hotZoneSince_ = now;
    if (now - *hotZoneSince_ < hotZoneDwell)
        return;
    hotZoneSince_.reset();
    controller_.hotZoneEntered(*under);
    if (controller_.isPresent()) {
        awaySince_.reset();
        setRevealed(true);
    }
}

void Reveal::updateMousePassThrough(QPointF point) {
    if (GrabView::isDragging)
        return;
    const QRectF panel = panel_.frame();
    // Panel coordinates with the origin at the top left.
    const QPointF p(point.x() - panel.x(), panel.height() - (point.y() - panel.y()));
    bool interactive = false;
    for (const QRectF& r : std::as_const(line_.hitRects)) {
        if (r.adjusted(-4, -4, 4, 4).contains(p)) {
            interactive = true;
            break;
        }
    }
    if (!interactive && line_.visibleCount < int(line_.items().size()) && Line::keepOnLine()) {
        QRectF strip;
        for (const QRectF& r : std::as_const(line_.hitRects))
            strip = strip.united(r);
        interactive = !strip.isEmpty() && p.y() >= strip.top() - 4 && p.y() <= strip.bottom() + 4;
    }
    if (panel_.ignoresMouseEvents() != !interactive)
        panel_.setIgnoresMouseEvents(!interactive);
}

void Reveal::watchMenuBarClicks() {
    WindowServer::shared().onGlobalPress = [this, alive = std::weak_ptr<bool>(alive_)] {
        if (!alive.lock())
            return;
        const QPointF position = Pointer::shared().location();
        for (const Screen& s : Screens::shared().all()) {
            if (!mouseInRect(position, menuBarBand(s)))
                continue;
            menuBarSuppressed_ = true;
            hotZoneSince_.reset();
            if (isRevealed_) {
                pinned_ = false;
                setRevealed(false);
            }
            return;
        }
    };
}

} // namespace pegwillow
