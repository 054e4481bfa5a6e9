#pragma once

#include "platform/screenshots/ScreenshotTool.h"

namespace pegwillow {

// scrot saves into its working folder, which for a key binding or a menu entry is the home folder. It has
// no settings.
class Scrot : public ScreenshotTool {
public:
    QString id() const override { return QStringLiteral("scrot"); }
    QString name() const override { return QStringLiteral("scrot"); }
    bool isInstalled() const override;
    std::optional<QString> screenshotFolder() const override;
};

} // namespace pegwillow
