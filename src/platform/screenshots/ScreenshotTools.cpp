#include "platform/screenshots/ScreenshotTools.h"

#include "platform/screenshots/Flameshot.h"
#include "platform/screenshots/GnomeScreenshot.h"
#include "platform/screenshots/GnomeShell.h"
#include "platform/screenshots/KdeScreenshooter.h"
#include "platform/screenshots/Ksnip.h"
#include "platform/screenshots/Scrot.h"
#include "platform/screenshots/XfceScreenshooter.h"

#include <QByteArray>

#include <algorithm>

namespace pegwillow::ScreenshotTools {

namespace {

// The tool each desktop ships, by the names XDG_CURRENT_DESKTOP uses.
const char* desktopTool() {
    const QByteArray desktops = qgetenv("XDG_CURRENT_DESKTOP").toUpper();
    for (const QByteArray& desktop : desktops.split(':')) {
        if (desktop == "GNOME" || desktop == "UNITY" || desktop == "BUDGIE")
            return "gnome-shell";
        if (desktop == "KDE")
            return "spectacle";
        if (desktop == "XFCE")
            return "xfce4-screenshooter";
        if (desktop == "MATE" || desktop == "X-CINNAMON" || desktop == "CINNAMON")
            return "gnome-screenshot";
    }
    return nullptr;
}

std::optional<QStringList>& installedOverride() {
    static std::optional<QStringList> ids;
    return ids;
}

} // namespace

void setInstalled(std::optional<QStringList> ids) {
    installedOverride() = std::move(ids);
}

const std::vector<std::unique_ptr<ScreenshotTool>>& all() {
    static const std::vector<std::unique_ptr<ScreenshotTool>> tools = [] {
        std::vector<std::unique_ptr<ScreenshotTool>> list;
        list.push_back(std::make_unique<GnomeShell>());
        list.push_back(std::make_unique<KdeScreenshooter>());
        list.push_back(std::make_unique<GnomeScreenshot>());
        list.push_back(std::make_unique<XfceScreenshooter>());
        list.push_back(std::make_unique<Flameshot>());
        list.push_back(std::make_unique<Ksnip>());
        list.push_back(std::make_unique<Scrot>());
        return list;
    }();
    return tools;
}

std::vector<const ScreenshotTool*> installed() {
    std::vector<const ScreenshotTool*> out;
    const std::optional<QStringList>& only = installedOverride();
    for (const auto& tool : all())
        if (only ? tool->id() == QLatin1String("gnome-shell") || only->contains(tool->id())
                 : tool->isInstalled())
            out.push_back(tool.get());
    // GNOME Shell counts as present everywhere for its folders; first only on GNOME itself.
    const char* own = desktopTool();
    const auto first = std::find_if(out.begin(), out.end(), [own](const ScreenshotTool* tool) {
        return own ? tool->id() == QLatin1String(own) : tool->id() != QLatin1String("gnome-shell");
    });
    if (first != out.end())
        std::rotate(out.begin(), first, first + 1);
    return out;
}

const ScreenshotTool* find(const QString& id) {
    for (const auto& tool : all())
        if (tool->id() == id)
            return tool.get();
    return nullptr;
}

} // namespace pegwillow::ScreenshotTools
