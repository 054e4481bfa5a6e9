#pragma once

#include "platform/screenshots/SettingsFileTool.h"

namespace pegwillow {

// ksnip/ksnip.conf, [Application] SaveDirectory, a plain path.
class Ksnip : public SettingsFileTool {
public:
    Ksnip();

protected:
    std::optional<QString> folderFrom(const QString& value) const override;
    QString valueFor(const QString& folder) const override;
    QString defaultFolder() const override;
};

} // namespace pegwillow
