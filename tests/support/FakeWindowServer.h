#pragma once

#include "platform/WindowServer.h"

#include <QString>
#include <QStringList>

namespace pegwillow::testing {

// A window system whose full-screen state, presses and pointer movements the test sets; shared while it
// lives. Unless `followsPointer`, it cannot tell about movements and the pointer is looked at instead.
class FakeWindowServer final : public WindowServer {
public:
    FakeWindowServer() { WindowServer::setShared(this); }
    ~FakeWindowServer() override { WindowServer::setShared(nullptr); }
    bool isFullScreenActive(const Screen& screen) override { return fullScreen.contains(screen.name); }
    void press() {
        if (onGlobalPress)
            onGlobalPress();
    }
    bool followPointer() override {
        following = followsPointer;
        return followsPointer;
    }
    void stopFollowingPointer() override { following = false; }
    // Told once per followPointer(), as the real one does.
    void move() {
        if (!following)
            return;
        following = false;
        if (onPointerMoved)
            onPointerMoved();
    }
    QStringList fullScreen; // names of screens showing a full-screen window
    bool followsPointer = false;
    bool following = false;
};

} // namespace pegwillow::testing
