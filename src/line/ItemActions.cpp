// What a user does with one card: copy, open, reveal, hand to a viewer or editor, move to the Desktop or
// to the Trash.

#include "line/Line.h"

#include "media/ImageData.h"
#include "media/ImageLimits.h"
#include "media/MovieFile.h"
#include "platform/Log.h"
#include "platform/Pasteboard.h"
#include "platform/Paths.h"
#include "platform/SafeFile.h"
#include "platform/Sounds.h"
#include "platform/Workspace.h"

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace pegwillow {

namespace {

const Pegged* firstWithID(const std::vector<Pegged>& items, const QUuid& id, bool notFalling = false) {
    for (const Pegged& item : items)
        if (item.id == id && !(notFalling && item.falling))
            return &item;
    return nullptr;
}

QString describe(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

QString quoted(const QString& name) {
    return QStringLiteral("\u201C%1\u201D").arg(name);
}

QByteArray encodePath(const QString& path) {
    return QFile::encodeName(path);
}

// ---- moving to the Desktop ------------------------------------------------------------------------------

// Moves without ever replacing a file; the name is chosen again when another file took it meanwhile. Returns
// 0 or the errno of the last attempt.
int moveToUniqueName(int fromDirFd, const QByteArray& from, const QString& folder, const QString& fileName,
                     QString* landed) {
    try {
        *landed =
            SafeFile::moveToFreeName(fromDirFd, from, [&] { return Line::uniqueURL(folder, fileName); });
        return 0;
    } catch (const SafeFileFailure& failure) {
        return failure.error();
    }
}

QString moveFailure(int error, const QString& name) {
    return quoted(name) + " could not be moved: " + describe(error);
}

void copyExtendedAttributes(int from, int to) {
    const ssize_t length = ::flistxattr(from, nullptr, 0);
    if (length <= 0)
        return;
    std::vector<char> names(std::size_t(length) + 1, '\0');
    if (::flistxattr(from, names.data(), names.size()) < 0)
        return;
    for (const char* name = names.data(); *name; name += std::strlen(name) + 1) {
        const ssize_t size = ::fgetxattr(from, name, nullptr, 0);
        if (size < 0)
            continue;
        std::vector<char> value(std::size_t(size) + 1);
        const ssize_t got = ::fgetxattr(from, name, value.data(), value.size());
        if (got >= 0)
            ::fsetxattr(to, name, value.data(), std::size_t(got), 0); // where the Desktop takes it
    }
}

// The move across file systems: a hidden copy in the Desktop, flushed, moved to its name; only then is the
// source removed. On any failure the copy goes and the source stays.
bool copyAcross(const QString& source, const QString& desktop, const QString& fileName, QString* landed,
                QString* reason) {
    using Step = SafeFileFailure::Step;
    const QByteArray sourcePath = encodePath(source);
    FileDescriptor in(
        ::open(sourcePath.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW));
    struct stat before {};
    if (in.get() < 0 || ::fstat(in.get(), &before) != 0) {
        *reason = quoted(fileName) + " could not be read: " + describe(errno);
        return false;
    }
    if (!S_ISREG(before.st_mode)) {
        *reason = quoted(fileName) + " is not a regular file";
        return false;
    }
    std::optional<SafeFile::StagedFile> out;
    try {
        out.emplace(desktop, QByteArrayLiteral(".pegwillow-move-XXXXXX"));
        const std::int64_t copied = SafeFile::copyAll(in.get(), out->fd(), before.st_size);
        struct stat after {};
        if (::fstat(in.get(), &after) != 0 || copied != before.st_size || after.st_size != before.st_size ||
            after.st_mtim.tv_sec != before.st_mtim.tv_sec ||
            after.st_mtim.tv_nsec != before.st_mtim.tv_nsec) {
            *reason = quoted(fileName) + " changed while it was copied";
            return false;
        }
        copyExtendedAttributes(in.get(), out->fd()); // the screen-capture markers travel with the file
        const struct timespec times[2] = {before.st_atim, before.st_mtim};
        if (!out->setMode(before.st_mode & 07777) || ::futimens(out->fd(), times) != 0)
            throw SafeFileFailure(Step::write, errno);
        out->finish();
    } catch (const SafeFileFailure& failure) {
        if (failure.step() == Step::openFolder || failure.step() == Step::create)
            *reason = "a file could not be made on the Desktop: " + failure.description();
        else if (failure.step() == Step::read)
            *reason = quoted(fileName) + " could not be read: " + failure.description();
        else
            *reason = "the copy on the Desktop could not be written: " + failure.description();
        return false;
    }

    // The source must still be the file that was copied before it is removed.
    struct stat now {};
    if (::lstat(sourcePath.constData(), &now) != 0 || now.st_dev != before.st_dev ||
        now.st_ino != before.st_ino) {
        *reason = quoted(fileName) + " changed while it was copied";
        return false;
    }
    try {
        *landed = out->moveToFreeName([&] { return Line::uniqueURL(desktop, fileName); });
        // The new name is on disk before the old file goes.
        SafeFile::flush(out->folder());
    } catch (const SafeFileFailure& failure) {
        if (failure.step() == Step::move) {
            *reason = moveFailure(failure.error(), fileName);
            return false;
        }
        // A folder that cannot be flushed still holds the new name.
    }
    if (::unlink(sourcePath.constData()) != 0) {
        const int error = errno;
        ::unlink(encodePath(*landed).constData());
        *reason = quoted(fileName) + " could not be removed from its folder: " + describe(error);
        return false;
    }
    return true;
}

// Moves the file into the Desktop folder under a free name; false with the reason when it stays.
bool moveToDesktop(const QString& source, QString* reason) {
    const QString fileName = QFileInfo(source).fileName();
    struct stat status {};
    if (::lstat(encodePath(source).constData(), &status) != 0) {
        *reason = quoted(fileName) + " could not be moved: " + describe(errno);
        return false;
    }
    if (S_ISDIR(status.st_mode)) {
        *reason = quoted(fileName) + " is a folder, not a capture";
        return false;
    }
    // A missing Desktop is made, as a user saving "to the Desktop" would expect (its parent, the home
    // folder, must exist).
    const QString desktop = Paths::desktop();
    if (!Paths::isDirectory(desktop) && ::mkdir(encodePath(desktop).constData(), 0755) != 0 &&
        errno != EEXIST) {
        *reason = "the Desktop folder could not be made: " + describe(errno);
        return false;
    }
    if (!Paths::isDirectory(desktop)) {
        *reason = "the Desktop is not a folder";
        return false;
    }
    QString landed;
    const int error = moveToUniqueName(AT_FDCWD, encodePath(source), desktop, fileName, &landed);
    if (error == EXDEV)
        return copyAcross(source, desktop, fileName, &landed, reason);
    if (error) {
        *reason = moveFailure(error, fileName);
        return false;
    }
    return true;
}

// Qt (6.4) falls back to the home Trash when a file's own volume has none, and when it cannot make that
// either it "trashes" into files/ of the current folder. So the home Trash must exist before Qt is asked.
bool homeTrashUsable() {
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (data.isEmpty() || !Paths::isDirectory(data))
        return false;
    const QString trash = data + "/Trash";
    if (::mkdir(encodePath(trash).constData(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat status {};
    return ::lstat(encodePath(trash).constData(), &status) == 0 && S_ISDIR(status.st_mode);
}

} // namespace

void Line::copy(const QUuid& id) {
    const Pegged* item = firstWithID(items_, id);
    if (!item)
        return;
    const QString url = item->url;
    PasteboardItem clip;
    // A PNG goes as it is, undecoded: the card's own capture, checked on its header.
    if (const std::optional<QByteArray> data = isMovieFile(url) ? std::nullopt : ImageLimits::readFile(url))
        if (const std::optional<QByteArray> png = pngData(*data, KeptPNG::headerOnly))
            clip.setData(Pasteboard::png, *png);
    clip.setFileURL(url);
    if (!Pasteboard::shared().write(clip)) {
        Log::error("Could not copy " + url + " to the clipboard");
        return; // no "Copied" for a copy that did not happen
    }
    showCopiedFeedback(id);
}

void Line::open(const QUuid& id) {
    if (const Pegged* item = firstWithID(items_, id))
        Workspace::shared().open(item->url);
}

void Line::reveal(const QUuid& id) {
    if (const Pegged* item = firstWithID(items_, id))
        Workspace::shared().reveal(item->url);
}

void Line::quickLook(const QUuid& id) {
    QStringList urls;
    int index = -1;
    for (const Pegged& item : items_) {
        if (item.falling)
            continue;
        if (item.id == id)
            index = int(urls.size());
        urls << item.url;
    }
    const auto handOff = handOffs.quickLook;
    if (index >= 0 && handOff)
        handOff(urls, index);
}

void Line::markup(const QUuid& id) {
    const Pegged* item = firstWithID(items_, id);
    if (!item)
        return;
    const QString url = item->url;
    if (isMovieFile(url)) {
        const QSize size = item->thumb ? item->thumb->size() : QSize();
        if (const auto handOff = handOffs.trim)
            handOff(url, size);
    } else if (const auto handOff = handOffs.markup) {
        handOff(url);
    }
}

void Line::edit(const QUuid& id) {
    const Pegged* item = firstWithID(items_, id, true);
    if (!item || isMovieFile(item->url))
        return;
    if (const auto handOff = handOffs.edit)
        handOff(item->url);
}

void Line::exportCopy(const QUuid& id) {
    const Pegged* item = firstWithID(items_, id, true);
    if (!item || isMovieFile(item->url))
        return;
    if (const auto handOff = handOffs.exportCopy)
        handOff(item->url);
}

void Line::saveToDesktop(const QUuid& id) {
    const Pegged* item = firstWithID(items_, id);
    if (!item)
        return;
    QString reason;
    if (moveToDesktop(item->url, &reason)) {
        drop(id, true);
        return;
    }
    Log::error("Could not save to Desktop: " + reason);
    Sounds::shared().beep();
}

bool Line::trash(const QUuid& id, bool quietly) {
    const Pegged* item = firstWithID(items_, id);
    if (!item)
        return false;
    const QString path = item->url;
    QString reason;
    struct stat status {};
    if (::lstat(encodePath(path).constData(), &status) == 0 && S_ISDIR(status.st_mode)) {
        // A folder put in the capture's place is not the card's to throw away.
        reason = "It is a folder, not a capture.";
    } else if (!homeTrashUsable()) {
        reason = "No Trash folder could be used.";
    } else {
        QFile file(path);
        if (file.moveToTrash()) {
            Log::notice("Trashed " + QFileInfo(path).fileName());
            if (!quietly)
                play(Sounds::trash, 1.0);
            drop(id, true);
            return true;
        }
        reason = file.errorString();
        if (reason.isEmpty() || reason == u"Unknown error") // Qt found no Trash folder to use
            reason = "No Trash folder could be used.";
    }
    Log::error(QStringLiteral("Could not trash %1: %2").arg(path, reason));
    if (!quietly)
        Sounds::shared().beep();
    return false;
}

bool Line::isInInbox(const QUuid& id) const {
    const Pegged* item = firstWithID(items_, id);
    return item && isInInbox(item->url);
}

bool Line::isInInbox(const QString& path) {
    if (path.isEmpty())
        return false;
    return Paths::standardized(path).startsWith(Paths::standardized(Paths::inbox()) + "/");
}

} // namespace pegwillow
