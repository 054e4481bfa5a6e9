#pragma once

#include "platform/FolderEvents.h"
#include "platform/Time.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>

namespace pegwillow {

// Tells when any of a few files changes: written, replaced, created or removed, also when a folder on the
// way to one of them is made or removed later. Programs save settings by renaming a new file into place, so
// the folders are watched, not the files. Bursts are folded into one call. Main thread.
class FileChanges {
public:
    FileChanges(QStringList files, std::function<void()> onChange);
    ~FileChanges();
    FileChanges(const FileChanges&) = delete;
    FileChanges& operator=(const FileChanges&) = delete;

    // Programs write their settings in several steps; a quarter second folds them into one change.
    static constexpr Seconds settle = 0.25;

private:
    void arm();
    void handle(const QString& folder, const FolderEvents::Event& event);

    QStringList files_;
    std::function<void()> onChange_;
    // Folder → the names in it that lead to a watched file.
    std::map<QString, std::unique_ptr<FolderEvents>> sources_;
    std::map<QString, QStringList> interesting_;
    Cancellable pending_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace pegwillow
