#include "platform/FileChanges.h"

#include "platform/Paths.h"

#include <QFileInfo>

namespace pegwillow {

FileChanges::FileChanges(QStringList files, std::function<void()> onChange)
    : files_(std::move(files))
    , onChange_(std::move(onChange)) {
    arm();
}

FileChanges::~FileChanges() {
    *alive_ = false;
    pending_.cancel();
}

void FileChanges::arm() {
    // For each file, the nearest folder that exists on its way, and the name there that leads to it.
    std::map<QString, QStringList> wanted;
    for (const QString& file : files_) {
        QString below = Paths::standardized(file);
        QString above = Paths::standardized(QFileInfo(below).path());
        while (!Paths::isDirectory(above) && above != QLatin1String("/")) {
            below = above;
            above = Paths::standardized(QFileInfo(above).path());
        }
        QStringList& names = wanted[above];
        const QString name = QFileInfo(below).fileName();
        if (!names.contains(name))
            names << name;
    }
    for (auto it = sources_.begin(); it != sources_.end();)
        it = wanted.contains(it->first) && !it->second->isCancelled() ? std::next(it) : sources_.erase(it);
    for (const auto& [folder, names] : wanted) {
        if (sources_.contains(folder))
            continue;
        const int fd = FolderEvents::open(folder);
        if (fd < 0)
            continue;
        sources_[folder] =
            std::make_unique<FolderEvents>(fd, [this, alive = std::weak_ptr<bool>(alive_),
                                                folder = folder](const FolderEvents::Event& event) {
                if (!alive.expired())
                    handle(folder, event);
            });
    }
    interesting_ = std::move(wanted);
}

void FileChanges::handle(const QString& folder, const FolderEvents::Event& event) {
    using Kind = FolderEvents::Kind;
    // Data written into a file in place is reported at its close; a modification alone is half a write.
    if (event.kind == Kind::Modified)
        return;
    const auto names = interesting_.find(folder);
    const bool relevant =
        event.kind == Kind::Overflow || event.kind == Kind::FolderGone ||
        (names != interesting_.end() && names->second.contains(QFile::decodeName(event.name)));
    if (!relevant)
        return;
    pending_.cancel();
    pending_ = MainQueue::shared().after(settle, [this, alive = std::weak_ptr<bool>(alive_)] {
        if (alive.expired())
            return;
        arm(); // a folder on the way may have appeared or gone
        onChange_();
    });
}

} // namespace pegwillow
