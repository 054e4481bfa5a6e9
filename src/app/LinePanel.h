#pragma once

#include "platform/Screens.h"

#include <QWidget>

#include <functional>
#include <optional>

class QWheelEvent;

namespace pegwillow {

// The borderless, never-focused, transparent strip that carries the line, spanning the usable width of a
// screen just below its top bar. It shows on every workspace and lets the mouse through unless told not to.
class LinePanel : public QWidget {
    Q_OBJECT
public:
    explicit LinePanel(QWidget* content);

    // Every wheel event over the panel; the event is not passed on.
    std::function<void(QWheelEvent*)> onScroll;

    static std::optional<Screen> screenUnderPointer();
    static QRectF frameOn(const Screen& screen); // in the global space
    void placeOnScreen(std::optional<Screen> screen);

    // The panel's frame in the global space, and the screen it was last placed on.
    QRectF frame() const { return frame_; }
    std::optional<Screen> screen() const { return screen_; }
    // Whether a screen of that name still exists.
    bool hasScreen() const;

    void setIgnoresMouseEvents(bool ignores);
    bool ignoresMouseEvents() const { return ignoresMouse_; }
    void orderFrontRegardless();
    void orderOut();
    bool isOrderedIn() const { return isVisible(); }
    void setAlpha(double alpha) { setWindowOpacity(alpha); }

protected:
    void wheelEvent(QWheelEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* content_;
    QRectF frame_;
    std::optional<Screen> screen_;
    bool ignoresMouse_ = true;
};

} // namespace pegwillow
