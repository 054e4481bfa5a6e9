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
    // The pointer moved or a button came up, once per followPointer(): a moving pointer wakes the program
    // no more often than the one following it asks again. A warp moves no device and goes unheard.
    std::function<void()> onPointerMoved;

    // Asks for one onPointerMoved at the pointer's next movement; false when the window system cannot tell,
    // and the pointer has to be looked at instead.
    virtual bool followPointer() = 0;
    virtual void stopFollowingPointer() = 0;

    // The active window is full screen and lies on that screen.
    virtual bool isFullScreenActive(const Screen& screen) = 0;

    static WindowServer& shared();
    static void setShared(WindowServer* server); // nullptr: the real one
};

} // namespace pegwillow
