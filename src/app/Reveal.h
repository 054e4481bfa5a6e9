#pragma once

#include "platform/Screens.h"
#include "platform/Time.h"

#include <QMetaObject>
#include <QPointF>
#include <QRectF>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace pegwillow {

class Line;
class LinePanel;

// Whether the line is slid down into view, and the pointer tracking that decides it: the line comes down
// while the pointer rests in the top bar and goes up once the pointer has stayed away from it; the panel
// takes the mouse only over the cards. A step runs when the pointer moves (at most 30 a second) and when a
// wait it started runs out, so a still pointer wakes nothing; where the window system cannot tell about
// movement the pointer is looked at 30 times a second.
class Reveal {
public:
    // What the tracking asks of the controller.
    struct Controller {
        // Whether the panel is on screen at all; the line slides only then.
        std::function<bool()> isPresent;
        // The pointer rested in the top bar of `screen`: place the panel there and decide whether it shows.
        std::function<void(const Screen& screen)> hotZoneEntered;
    };

    Reveal(Line& line, LinePanel& panel, Controller controller);
    ~Reveal();
    Reveal(const Reveal&) = delete;
    Reveal& operator=(const Reveal&) = delete;

    void setRevealed(bool revealed);
    // Slides the line down when the panel is present; `pinned` keeps it until the pointer has been over it,
    // `peekFor` keeps it that long whatever the pointer does.
    void reveal(bool pinned, Seconds peekFor);
    void startMouseTracking();
    void stopMouseTracking();
    void tick();
    void updateMousePassThrough(QPointF point);
    // A click in a top bar sends the line up and keeps it up until the pointer has left the bar.
    void watchMenuBarClicks();
    static QRectF menuBarBand(const Screen& screen);

    bool isRevealed() const { return isRevealed_; }
    bool isTracking() const { return tracking_; }
    bool pinned() const { return pinned_; }
    Seconds peekUntil() const { return peekUntil_; }

private:
    // One tracking step, then the next one booked: at the next movement, or when a wait runs out.
    void step();
    void stepAt(Seconds due);
    void stepSoon();
    void pointerMoved();
    // When the tick's decision can next change with the pointer still; none when only a movement can.
    std::optional<Seconds> nextDecision(Seconds now) const;

    Line& line_;
    LinePanel& panel_;
    Controller controller_;
    bool isRevealed_ = false;
    bool pinned_ = false;
    Seconds peekUntil_ = distantPast;
    std::optional<Seconds> awaySince_;
    std::optional<Seconds> hotZoneSince_;
    bool menuBarSuppressed_ = false;
    bool tracking_ = false;
    std::unique_ptr<Timer> mouseTimer_; // only where the pointer is looked at
    Cancellable nextStep_;
    std::vector<QMetaObject::Connection> lineChanges_;
    Seconds nextStepDue_ = 0;
    Seconds lastStep_ = distantPast;
    // Cancels the delayed steps of a controller that is gone.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace pegwillow
