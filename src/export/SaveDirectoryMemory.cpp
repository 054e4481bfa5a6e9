#include "export/SaveDirectoryMemory.h"

#include "platform/Paths.h"

#include <QFile>
#include <QFileInfo>

#include <unistd.h>

namespace pegwillow {

namespace {
const QString lastDirectoryKey = QStringLiteral("lastSuccessfulSaveDirectory");
}

SaveDirectoryMemory SaveDirectoryMemory::standard() {
    SaveDirectoryMemory memory;
    memory.fallbackFolders = {Paths::pictures(), Paths::home()};
    return memory;
}

QStringList SaveDirectoryMemory::candidates() const {
    QStringList out;
    // A relative path would name a folder under whatever the working directory happens to be.
    if (const std::optional<QString> last = defaults().string(lastDirectoryKey);
        last && last->startsWith('/'))
        out << *last;
    out << fallbackFolders;
    return out;
}

std::optional<QString> SaveDirectoryMemory::resolve(const QStringList& candidates) {
    for (const QString& folder : candidates) {
        // Searchable too: without it no file can be created in a folder that is otherwise writable.
        if (Paths::isDirectory(folder) &&
            ::access(QFile::encodeName(folder).constData(), R_OK | W_OK | X_OK) == 0)
            return folder;
    }
    return std::nullopt;
}

void SaveDirectoryMemory::remember(const QString& destination) const {
    const QString parent = QFileInfo(destination).absolutePath();
    const QString resolved = QFileInfo(parent).canonicalFilePath();
    defaults().set(lastDirectoryKey, resolved.isEmpty() ? Paths::standardized(parent) : resolved);
}

} // namespace pegwillow
