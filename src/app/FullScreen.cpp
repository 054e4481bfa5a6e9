#include "app/FullScreen.h"

#include "platform/WindowServer.h"

namespace pegwillow::FullScreen {

// The desktop's notion of a full-screen space: the active window is full screen on that screen.
bool isActive(const Screen& screen) {
    return WindowServer::shared().isFullScreenActive(screen);
}

} // namespace pegwillow::FullScreen
