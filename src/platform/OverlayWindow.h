#pragma once

class QWidget;

namespace pegwillow {

// Frameless, translucent, always-on-top tool windows that never take focus, have no taskbar or pager
// entry and show on every workspace: the line's panel and the flight overlay.
namespace OverlayWindow {

enum class Level {
    floating,      // the line panel
    aboveFloating, // the capture flight, one level above the panel
};

// Sets the window flags and attributes; call before the widget is first shown.
void configure(QWidget* widget, Level level);
// Whether the window lets every mouse event through to what lies below.
void setIgnoresMouseEvents(QWidget* widget, bool ignores);
// Shows the window without activating it or the program.
void orderFrontRegardless(QWidget* widget);

} // namespace OverlayWindow

} // namespace pegwillow
