#pragma once

#include "platform/screenshots/ScreenshotTool.h"

#include <memory>
#include <optional>
#include <vector>

namespace pegwillow {

// Every desktop screenshot tool the program knows, in the order their folders are preferred when one folder
// has to stand for all (the desktop's own tool first).
namespace ScreenshotTools {

const std::vector<std::unique_ptr<ScreenshotTool>>& all();
// The installed ones, the desktop's own tool first (XDG_CURRENT_DESKTOP).
std::vector<const ScreenshotTool*> installed();
const ScreenshotTool* find(const QString& id);
// Tests decide which tools count as installed (GNOME Shell always does); absent: the tools look for
// themselves on PATH.
void setInstalled(std::optional<QStringList> ids);

} // namespace ScreenshotTools

} // namespace pegwillow
