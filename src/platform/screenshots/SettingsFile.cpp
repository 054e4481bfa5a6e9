#include "platform/screenshots/SettingsFile.h"

#include "platform/FileDescriptor.h"
#include "platform/FileSnapshot.h"
#include "platform/Log.h"
#include "platform/SafeFile.h"
#include "platform/screenshots/SettingsDocument.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace pegwillow {

using State = SettingsFile::State;

namespace {

// Settings files are small; a file past this is something else.
constexpr qsizetype maximumSize = 8 * 1024 * 1024;

QString describe(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// The file as one read found it: its bytes and its status from just before they were read.
struct Loaded {
    State state = State::missing;
    QString why; // for any state but ok
    bool hasBytes = false;
    QByteArray bytes;
    struct stat info {};
};

bool readAll(int fd, QByteArray& bytes) {
    try {
        bytes = SafeFile::readAll(fd, maximumSize);
        return true;
    } catch (const SafeFileFailure& failure) {
        errno = failure.error();
        return false;
    }
}

// A symbolic link is read through when reading, as the tool itself reads it, but never written: replacing it
// would cut the link, and writing through it would change a file elsewhere.
Loaded load(const QString& path, bool throughLink) {
    Loaded result;
    const QByteArray name = QFile::encodeName(path);
    if (::lstat(name.constData(), &result.info) != 0) {
        const int error = errno;
        result.state = error == ENOENT || error == ENOTDIR ? State::missing : State::unreadable;
        result.why = result.state == State::missing ? QStringLiteral("it does not exist")
                                                    : QStringLiteral("it cannot be read: ") + describe(error);
        return result;
    }
    const bool link = S_ISLNK(result.info.st_mode);
    if (link && !throughLink) {
        result.state = State::symbolicLink;
        result.why = QStringLiteral("it is a symbolic link");
        return result;
    }
    if (!link && !S_ISREG(result.info.st_mode)) {
        result.state = State::notRegular;
        result.why = QStringLiteral("it is not a regular file");
        return result;
    }
    // Not blocking: what the path names may change into a FIFO between lstat and open.
    FileDescriptor fd(
        ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (link ? 0 : O_NOFOLLOW)));
    if (fd.get() < 0) {
        const int error = errno;
        result.state = link || error == ELOOP ? State::symbolicLink
                       : error == ENOENT      ? State::missing
                                              : State::unreadable;
        result.why = QStringLiteral("it cannot be read: ") + describe(error);
        return result;
    }
    if (::fstat(fd.get(), &result.info) != 0) {
        result.state = link ? State::symbolicLink : State::unreadable;
        result.why = QStringLiteral("it cannot be read: ") + describe(errno);
        return result;
    }
    result.state = link ? State::symbolicLink : State::ok;
    if (!S_ISREG(result.info.st_mode)) {
        result.state = link ? State::symbolicLink : State::notRegular;
        result.why = QStringLiteral("it is not a regular file");
        return result;
    }
    if (!readAll(fd.get(), result.bytes)) {
        const int error = errno;
        result.state = link ? State::symbolicLink : error == EFBIG ? State::malformed : State::unreadable;
        result.why = error == EFBIG ? QStringLiteral("it is too large to be a settings file")
                                    : QStringLiteral("it cannot be read: ") + describe(error);
        result.bytes.clear();
        return result;
    }
    result.hasBytes = true;
    return result;
}

bool inGroup(gid_t group) {
    if (group == ::getegid())
        return true;
    std::vector<gid_t> groups(size_t(std::max(::getgroups(0, nullptr), 0)));
    groups.resize(size_t(std::max(::getgroups(int(groups.size()), groups.data()), 0)));
    return std::find(groups.begin(), groups.end(), group) != groups.end();
}

// Whether this process may replace the file. Its folder must let us create and rename; the file's own write
// bits count even for root, so a file made read-only is left alone; and only root replaces a file it does
// not own, since only root can give the new copy the same owner.
std::optional<QString> refusal(const QString& path, const struct stat& file) {
    const uid_t me = ::geteuid();
    if (me != 0 && file.st_uid != me)
        return QStringLiteral("it belongs to another user");
    if (me != 0 && !inGroup(file.st_gid))
        return QStringLiteral("it belongs to a group this user is not in");
    if ((file.st_mode & (me == 0 ? 0222 : S_IWUSR)) == 0)
        return QStringLiteral("it is read-only");
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    struct stat info {};
    if (::stat(folder.constData(), &info) != 0)
        return QStringLiteral("its folder cannot be examined: ") + describe(errno);
    if (::faccessat(AT_FDCWD, folder.constData(), W_OK | X_OK, AT_EACCESS) != 0 ||
        (me == 0 && (info.st_mode & 0222) == 0))
        return QStringLiteral("its folder is read-only");
    return std::nullopt;
}

// Whether the file now at name is still the one that was read. The exchange changes its status time, so
// identity, size, modification time and the bytes themselves are compared.
bool sameAsRead(int dirFd, const QByteArray& name, const Loaded& loaded) {
    FileDescriptor fd(
        ::openat(dirFd, name.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW));
    struct stat info {};
    if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    const struct stat& read = loaded.info;
    if (info.st_dev != read.st_dev || info.st_ino != read.st_ino || info.st_size != read.st_size ||
        info.st_mtim.tv_sec != read.st_mtim.tv_sec || info.st_mtim.tv_nsec != read.st_mtim.tv_nsec)
        return false;
    QByteArray bytes;
    return readAll(fd.get(), bytes) && bytes == loaded.bytes;
}

enum class Outcome { done, changed, failed };

// Stages the new text next to the file and exchanges the two, so that no moment exists without the file;
// the old one then lies at the temporary name and is checked to be the one that was read. A file changed
// since the read is put back as it was.
Outcome replace(const QString& path, const Loaded& loaded, const QByteArray& text, QString* why) {
    using Step = SafeFileFailure::Step;
    const QFileInfo info(path);
    const QByteArray name = QFile::encodeName(info.fileName());
    std::optional<SafeFile::StagedFile> staged;
    try {
        staged.emplace(info.absolutePath(), '.' + name + ".pegwillow-XXXXXX");
    } catch (const SafeFileFailure& failure) {
        *why = (failure.step() == Step::openFolder
                    ? QStringLiteral("its folder cannot be opened: ")
                    : QStringLiteral("no temporary file can be made next to it: ")) +
               failure.description();
        return Outcome::failed;
    }
    const int dir = staged->folder();
    const struct stat& old = loaded.info;
    // The owner first: changing it clears set-id bits, which the mode then puts back.
    if ((old.st_uid != ::geteuid() || old.st_gid != ::getegid()) &&
        ::fchown(staged->fd(), old.st_uid, old.st_gid) != 0) {
        *why = QStringLiteral("its owner cannot be kept: ") + describe(errno);
        return Outcome::failed;
    }
    if (!staged->setMode(old.st_mode & 07777)) {
        *why = QStringLiteral("its permissions cannot be kept: ") + describe(errno);
        return Outcome::failed;
    }
    try {
        staged->write(text);
        staged->finish();
    } catch (const SafeFileFailure& failure) {
        *why = QStringLiteral("the new contents cannot be written: ") + failure.description();
        return Outcome::failed;
    }
    struct stat now {};
    if (::fstatat(dir, name.constData(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
        !(FileSnapshot::of(now) == FileSnapshot::of(old)))
        return Outcome::changed;
    try {
        switch (staged->replace(
            name, [&](int dirFd, const QByteArray& aside) { return sameAsRead(dirFd, aside, loaded); })) {
        case SafeFile::Replacement::replaced:
            ::fsync(dir);
            return Outcome::done;
        case SafeFile::Replacement::changed:
            return Outcome::changed;
        case SafeFile::Replacement::changedAndKept:
            *why = QStringLiteral(
                       "it changed while being replaced and could not be put back; the other version is "
                       "kept at %1")
                       .arg(QFile::decodeName(staged->name()));
            return Outcome::failed;
        }
    } catch (const SafeFileFailure& failure) {
        const int error = failure.error();
        if (error != EINVAL && error != ENOSYS && error != EOPNOTSUPP) {
            *why = QStringLiteral("it cannot be replaced: ") + failure.description();
            return Outcome::failed;
        }
    }
    // File systems without RENAME_EXCHANGE (NFS, older overlayfs): a plain rename right after the check.
    if (SafeFile::systemCalls().renameat2(dir, staged->name().constData(), dir, name.constData(), 0) != 0) {
        *why = QStringLiteral("it cannot be replaced: ") + describe(errno);
        return Outcome::failed;
    }
    staged->keep();
    ::fsync(dir);
    return Outcome::done;
}

} // namespace

SettingsFile::SettingsFile(QString path, Dialect dialect)
    : path_(std::move(path))
    , dialect_(dialect) {}

SettingsFile::Entry SettingsFile::read(const QString& group, const QString& key) const {
    const Loaded loaded = load(path_, true);
    if (!loaded.hasBytes)
        return {loaded.state, std::nullopt, false};
    const SettingsDocument document(loaded.bytes, dialect_);
    if (!document.problem().isEmpty())
        return {loaded.state == State::ok ? State::malformed : loaded.state, std::nullopt, false};
    const SettingsDocument::Key found = document.find(group, key);
    if (found.undecodable)
        return {loaded.state == State::ok ? State::malformed : loaded.state, std::nullopt, false};
    const bool writable =
        loaded.state == State::ok && !found.immutable && found.string && !refusal(path_, loaded.info);
    return {loaded.state, found.value, writable};
}

bool SettingsFile::write(const QString& group, const QString& key,
                         const std::optional<QString>& value) const {
    auto failure = [&](const QString& why) {
        Log::error(QStringLiteral("Settings file %1 was not written: %2").arg(path_, why));
        return false;
    };
    if (value && value->contains(QChar(0)))
        return failure(QStringLiteral("the value contains a NUL character"));
    for (int attempt = 0; attempt < 2; ++attempt) {
        const Loaded loaded = load(path_, false);
        if (loaded.state != State::ok)
            return failure(loaded.why);
        const SettingsDocument document(loaded.bytes, dialect_);
        if (!document.problem().isEmpty())
            return failure(QStringLiteral("it is not a valid %1 file (%2)")
                               .arg(SettingsLayout::dialectName(dialect_), document.problem()));
        QString why;
        const std::optional<QByteArray> text = document.edited(group, key, value, &why);
        if (!text)
            return failure(why);
        if (const auto refused = refusal(path_, loaded.info))
            return failure(*refused);
        if (*text == loaded.bytes)
            return true;
        switch (replace(path_, loaded, *text, &why)) {
        case Outcome::done:
            return true;
        case Outcome::failed:
            return failure(why);
        case Outcome::changed:
            break; // read it again
        }
    }
    return failure(QStringLiteral("it changed on disk while being written, twice; it was left as it is"));
}

} // namespace pegwillow
