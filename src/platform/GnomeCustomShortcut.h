#pragma once

#include <QString>

#include <cstdint>

namespace pegwillow {

// A custom keyboard shortcut in GNOME's own settings (GSettings, the media keys' custom keybindings),
// which GNOME runs whatever window has the focus, Wayland ones included.
namespace GnomeCustomShortcut {

// Whether GNOME's keyboard settings are installed and keep values for other programs to read.
bool available();
// Whether a custom shortcut of ours is there, or any that runs `command`.
bool exists(const QString& command);
// Adds ours (or updates it, at its own path), leaving the user's others as they are. False when the
// settings did not keep it.
bool add(const QString& name, const QString& command, const QString& binding);
// GNOME's notation of a shortcut ("<Primary><Alt><Shift>t"); empty when the key has none.
QString bindingFor(int keyCode, std::uint32_t carbonModifiers);

} // namespace GnomeCustomShortcut

} // namespace pegwillow
