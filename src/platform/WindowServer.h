#pragma once

#include "platform/Screens.h"

#include <functional>

namespace pegwillow {

// What the program learns from the window system beyond its own windows: presses anywhere on the desktop,
// changes of the active window or workspace, and whether a screen shows a full-screen window.
class WindowServer {
public:
    virtual ~WindowServer() = default;

    // A mouse button went down anywhere, in this program or another.
    std::function<void()> onGlobalPress;
    // The active window or the current workspace changed.
    std::function<void()> onActivityChanged;

    // The active window is full screen and lies on that screen.
    virtual bool isFullScreenActive(const Screen& screen) = 0;

    static WindowServer& shared();
    static void setShared(WindowServer* server); // nullptr: the real one
};

} // namespace pegwillow
