#pragma once

#include <QString>

namespace pegwillow {

// Inbox mode: the system screenshot tool saves every capture straight into the program's inbox folder.
// These operations take over its settings, remember what they were, and put them back. Main thread only.
namespace Inbox {

inline const QString domain = QStringLiteral("com.apple.screencapture");
// The program's own setting that holds the system values from before inbox mode.
inline const QString savedSettingsKey = QStringLiteral("inboxSavedSettings");

inline const QString locationKey = QStringLiteral("location");
inline const QString screenshotLocationKey = QStringLiteral("location-screenshot");
inline const QString recordingLocationKey = QStringLiteral("location-screenrecording");
inline const QString targetKey = QStringLiteral("target");
inline const QString screenshotTargetKey = QStringLiteral("target-screenshot");
inline const QString recordingTargetKey = QStringLiteral("target-screenrecording");
inline const QString thumbnailKey = QStringLiteral("show-thumbnail");

// $XDG_DATA_HOME/Pegwillow/Screenshots; created by whoever writes into it.
QString folder();
// Creates `path` (the inbox folder, as the caller found it) with any missing parents, owner-only as the XDG
// base directory rules ask; existing folders are left as they are. 0, or why it failed (an errno value).
// Any thread.
int createFolder(const QString& path);
// Whether the system currently saves into the inbox folder.
bool isApplied();
// Takes over the system settings. After a crash in inbox mode the settings remembered from before are kept.
void apply();
// Puts the remembered settings back, unless the system no longer saves into the inbox folder.
void restore();

} // namespace Inbox

} // namespace pegwillow
