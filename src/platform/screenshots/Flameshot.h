#pragma once

#include "platform/screenshots/SettingsFileTool.h"

namespace pegwillow {

// flameshot/flameshot.ini, [General] savePath (a plain path) with savePathFixed (save there without asking).
class Flameshot : public SettingsFileTool {
public:
    Flameshot();

protected:
    std::optional<QString> folderFrom(const QString& value) const override;
    QString valueFor(const QString& folder) const override;
    QJsonObject companionValues() const override;
    QString defaultFolder() const override;
};

} // namespace pegwillow
