#pragma once

#include "platform/WindowServer.h"

#include <QString>
#include <QStringList>

namespace pegwillow::testing {

// A window system whose full-screen state and presses the test sets; shared while it lives.
class FakeWindowServer final : public WindowServer {
public:
    FakeWindowServer() { WindowServer::setShared(this); }
    ~FakeWindowServer() override { WindowServer::setShared(nullptr); }
    bool isFullScreenActive(const Screen& screen) override { return fullScreen.contains(screen.name); }
    void press() {
        if (onGlobalPress)
            onGlobalPress();
    }
    QStringList fullScreen; // names of screens showing a full-screen window
};

} // namespace pegwillow::testing
