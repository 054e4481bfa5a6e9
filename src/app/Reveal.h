#pragma once

#include "platform/Screens.h"
#include "platform/Time.h"

#include <QPointF>
#include <QRectF>

#include <functional>
#include <memory>
#include <optional>

namespace pegwillow {

class Line;
class LinePanel;

// Whether the line is slid down into view, and the 30 Hz pointer tracking that decides it: the line comes
// down while the pointer rests in the top bar and goes up once the pointer has stayed away from it; the
// panel takes the mouse only over the cards.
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
    bool isTracking() const { return mouseTimer_ != nullptr; }
    bool pinned() const { return pinned_; }
    Seconds peekUntil() const { return peekUntil_; }

private:
    Line& line_;
    LinePanel& panel_;
    Controller controller_;
    bool isRevealed_ = false;
    bool pinned_ = false;
    Seconds peekUntil_ = distantPast;
    std::optional<Seconds> awaySince_;
    std::optional<Seconds> hotZoneSince_;
    bool menuBarSuppressed_ = false;
    std::unique_ptr<Timer> mouseTimer_;
    // Cancels the delayed steps of a controller that is gone.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace pegwillow
