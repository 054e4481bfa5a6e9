#pragma once

#include "platform/screenshots/SettingsFileTool.h"

namespace pegwillow {

// KDE's screenshot tool, Spectacle: spectaclerc, [Save] defaultSaveLocation, a file URI.
class KdeScreenshooter : public SettingsFileTool {
public:
    KdeScreenshooter();

protected:
    std::optional<QString> folderFrom(const QString& value) const override;
    QString valueFor(const QString& folder) const override;
    QString defaultFolder() const override;
};

} // namespace pegwillow
