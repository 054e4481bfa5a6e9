#pragma once

#include "platform/Screens.h"

namespace pegwillow {

// Whether a screen is showing a full-screen window, over which the line stays away unless allowed.
namespace FullScreen {

bool isActive(const Screen& screen);

} // namespace FullScreen

} // namespace pegwillow
