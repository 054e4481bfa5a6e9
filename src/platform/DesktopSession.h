#pragma once

#include <QString>

namespace pegwillow {

// The desktop the program runs in, as the session announces it.
namespace DesktopSession {

enum class Desktop { gnome, kde, xfce, cinnamon, mate, other };

// From XDG_CURRENT_DESKTOP (a colon-separated list, "ubuntu:GNOME"), the first one known.
Desktop current();
Desktop fromCurrentDesktop(const QString& value);

// Whether this desktop gives Control-Alt-T to its terminal out of the box.
bool terminalOwnsControlAltT(Desktop desktop);

// A Wayland session (XDG_SESSION_TYPE, or a WAYLAND_DISPLAY to talk to): X clients there see the pointer
// and the keys only while they are over X windows.
bool isWayland();

} // namespace DesktopSession

} // namespace pegwillow
