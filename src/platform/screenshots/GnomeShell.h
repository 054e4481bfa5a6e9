#pragma once

#include "platform/screenshots/ScreenshotTool.h"

namespace pegwillow {

// GNOME Shell's screenshot UI and screen recorder. Not configurable: screenshots go to
// $XDG_PICTURES_DIR/Screenshots and recordings to $XDG_VIDEOS_DIR/Screencasts, both folder names in the
// desktop's language. Other tools and people's own scripts keep captures there too, so the folders are
// watched whether or not GNOME Shell is installed.
class GnomeShell : public ScreenshotTool {
public:
    QString id() const override { return QStringLiteral("gnome-shell"); }
    QString name() const override { return QStringLiteral("GNOME Shell"); }
    bool isInstalled() const override { return true; }
    std::optional<QString> screenshotFolder() const override;
    std::optional<QString> recordingFolder() const override;
    QStringList settingsFiles() const override;

    // The folder `parent`/`english` as GNOME Shell names it: translated with its own catalog for the
    // current language; the English name when only that one exists.
    static QString localizedFolder(const QString& parent, const char* english);
};

} // namespace pegwillow
