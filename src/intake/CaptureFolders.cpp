#include "intake/CaptureFolders.h"

#include "platform/Defaults.h"
#include "platform/Paths.h"
#include "platform/screenshots/ScreenshotTools.h"

#include <QFileInfo>

#include <algorithm>
#include <optional>

namespace pegwillow::CaptureFolders {

namespace {

const QString domainName = QStringLiteral("com.apple.screencapture");

// The user's own "location" keys, as a folder path (not checked for existence).
std::optional<QString> domainFolder(PreferencesDomain& domain, std::initializer_list<const char*> keys) {
    for (const char* key : keys) {
        const std::optional<QString> value = domain.string(QString::fromLatin1(key));
        if (!value)
            continue;
        if (value->isEmpty())
            return std::nullopt;
        const QString path = Paths::expandTilde(*value);
        return path.startsWith('/') ? std::optional<QString>(Paths::standardized(path)) : std::nullopt;
    }
    return std::nullopt;
}

class Collector {
public:
    void add(const QString& folder, bool recordings, const QString& source) {
        const QString path = Paths::standardized(folder);
        auto found =
            std::find_if(out_.begin(), out_.end(), [&](const CaptureFolder& f) { return f.path == path; });
        if (found == out_.end()) {
            out_.push_back({path, !Paths::isSharedFolder(path), false, {}});
            found = out_.end() - 1;
        }
        found->acceptsRecordings = found->acceptsRecordings || recordings;
        if (!found->sources.contains(source))
            found->sources << source;
    }
    std::vector<CaptureFolder> take() { return std::move(out_); }

private:
    std::vector<CaptureFolder> out_;
};

} // namespace

std::vector<CaptureFolder> current() {
    Collector folders;
    const QString inbox = Paths::standardized(Paths::inbox());
    PreferencesDomain domain(domainName);
    domain.synchronize();
    if (const auto folder = domainFolder(domain, {"location-screenshot", "location"}))
        folders.add(*folder, *folder == inbox, QStringLiteral("location"));
    if (const auto folder = domainFolder(domain, {"location-screenrecording"}))
        folders.add(*folder, true, QStringLiteral("location"));
    for (const ScreenshotTool* tool : ScreenshotTools::installed()) {
        if (const std::optional<QString> folder = tool->screenshotFolder())
            folders.add(*folder, *folder == inbox, tool->name());
        if (const std::optional<QString> folder = tool->recordingFolder())
            folders.add(*folder, true, tool->name());
    }
    // Where captures land when nothing says otherwise; only marked ones count there.
    folders.add(Paths::desktop(), false, QStringLiteral("Desktop"));
    return folders.take();
}

QString primary() {
    PreferencesDomain domain(domainName);
    domain.synchronize();
    if (const auto folder = domainFolder(domain, {"location-screenshot", "location"}))
        if (Paths::isDirectory(*folder))
            return *folder;
    std::optional<QString> shared;
    for (const ScreenshotTool* tool : ScreenshotTools::installed()) {
        const std::optional<QString> folder = tool->screenshotFolder();
        if (!folder || !Paths::isDirectory(*folder))
            continue;
        if (!Paths::isSharedFolder(*folder))
            return *folder;
        if (!shared)
            shared = folder;
    }
    return shared.value_or(Paths::standardized(Paths::desktop()));
}

bool isInCaptureOnlyFolder(const QString& path) {
    const QString parent = Paths::standardized(QFileInfo(path).absolutePath());
    const std::vector<CaptureFolder> folders = current();
    return std::any_of(folders.begin(), folders.end(),
                       [&](const CaptureFolder& f) { return f.anyImage && f.path == parent; });
}

} // namespace pegwillow::CaptureFolders
