#include "export/ExportCaptureFilter.h"

#include "platform/Paths.h"

#include <QFile>

#include <sys/stat.h>

namespace pegwillow {

namespace {

bool existsAt(const QString& path) {
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

} // namespace

namespace {
ExportCaptureFilter* installedFilter = nullptr;
} // namespace

ExportCaptureFilter& ExportCaptureFilter::standard() {
    static ExportCaptureFilter filter;
    return filter;
}
ExportCaptureFilter& ExportCaptureFilter::shared() {
    return installedFilter ? *installedFilter : standard();
}
void ExportCaptureFilter::setShared(ExportCaptureFilter* filter) {
    installedFilter = filter;
}

QString ExportCaptureFilter::key(const QString& url) {
    return Paths::canonicalLocation(url);
}

void ExportCaptureFilter::begin(const QString& url) {
    pending.insert(key(url));
}

bool ExportCaptureFilter::shouldIgnore(const QString& url) {
    const QString k = key(url);
    if (pending.contains(k)) {
        deferred.insert(url);
        return true;
    }
    const auto entry = saved.constFind(k);
    if (entry == saved.constEnd())
        return false;
    std::optional<ExportFileSnapshot> now;
    try {
        now = ExportFileSnapshot::read(url);
    } catch (const ImageCopyFailure&) {
        // Something other than a regular file is there now: not the file written.
    }
    if (now && *now == *entry)
        return true;
    saved.remove(k);
    return false;
}

QStringList ExportCaptureFilter::finish(const QString& url, const std::optional<ImageCopyResult>& result) {
    const QString k = key(url);
    pending.remove(k);
    if (result)
        saved.insert(k, result->snapshot);
    else
        saved.remove(k);

    QStringList held;
    for (auto it = deferred.begin(); it != deferred.end();) {
        if (key(*it) == k) {
            held.append(*it);
            it = deferred.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = saved.begin(); it != saved.end();) {
        if (existsAt(it.key()))
            ++it;
        else
            it = saved.erase(it);
    }

    QStringList toHang;
    for (const QString& capture : held) {
        if (existsAt(capture) && !shouldIgnore(capture))
            toHang.append(capture);
    }
    return toHang;
}

} // namespace pegwillow
