#pragma once

#include "platform/Defaults.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace pegwillow {

// Chooses the folder a save panel opens in: the folder of the last successful save, else the first usable
// fallback (the Pictures folder, then home).
struct SaveDirectoryMemory {
    // Read at each use, so a test's or the user's change of the settings file takes effect at once.
    std::function<Defaults&()> defaults = &Defaults::standard;
    QStringList fallbackFolders;

    // The standard settings, the Pictures folder and the home folder.
    static SaveDirectoryMemory standard();

    // The remembered folder, when there is one, followed by the fallback folders.
    QStringList candidates() const;
    // The first candidate that is a folder this user can read and write, or nothing. Touches the disk, so it
    // runs off the main thread.
    static std::optional<QString> resolve(const QStringList& candidates);
    // Stores the folder of a successful save, with symbolic links resolved.
    void remember(const QString& destination) const;
};

} // namespace pegwillow
