#pragma once

#include "platform/screenshots/SettingsFileTool.h"

namespace pegwillow {

// Xfce's screenshooter: xfce4/xfce4-screenshooter, screenshot_dir, a file URI.
class XfceScreenshooter : public SettingsFileTool {
public:
    XfceScreenshooter();

protected:
    std::optional<QString> folderFrom(const QString& value) const override;
    QString valueFor(const QString& folder) const override;
    QString defaultFolder() const override;
};

} // namespace pegwillow
