#pragma once

#include "platform/screenshots/ScreenshotTool.h"

namespace pegwillow {

// gnome-screenshot: GSettings org.gnome.gnome-screenshot, key auto-save-directory (a file URI; empty means
// the XDG pictures folder). Touched only when the schema is installed.
class GnomeScreenshot : public ScreenshotTool {
public:
    QString id() const override { return QStringLiteral("gnome-screenshot"); }
    QString name() const override { return QStringLiteral("gnome-screenshot"); }
    bool isInstalled() const override;
    std::optional<QString> screenshotFolder() const override;
    // Where dconf and GLib's key-file backend keep the values.
    QStringList settingsFiles() const override;
    std::optional<QJsonObject> saveSettings() const override;
    bool writeSaveSettings(const QJsonObject& settings) const override;
    QJsonObject saveSettingsFor(const QString& folder) const override;
};

} // namespace pegwillow
