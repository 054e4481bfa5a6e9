#include "platform/JsonStore.h"

#include "platform/FileDescriptor.h"
#include "platform/Log.h"
#include "platform/SafeFile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pegwillow {

namespace {

QString why(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// The object in `path`, or why it cannot be read. Never blocks and never reads more than maxFileSize: a
// FIFO, a device or an endless file is no settings file.
std::optional<QString> readObject(const QString& path, QJsonObject& object) {
    // O_NONBLOCK: opening a FIFO must not wait for a writer.
    FileDescriptor fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0)
        return why(errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return why(errno);
    if (!S_ISREG(st.st_mode))
        return QStringLiteral("not a regular file");
    const QString tooLarge = QStringLiteral("larger than %1 bytes").arg(JsonStore::maxFileSize);
    if (st.st_size > JsonStore::maxFileSize)
        return tooLarge;
    QByteArray bytes;
    try {
        bytes = SafeFile::readAll(fd.get(), JsonStore::maxFileSize);
    } catch (const SafeFileFailure& failure) {
        return failure.error() == EFBIG ? tooLarge : failure.description();
    }
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError)
        return QStringLiteral("not JSON (%1 at byte %2)").arg(error.errorString()).arg(error.offset);
    if (!doc.isObject())
        return QStringLiteral("not a JSON object");
    object = doc.object();
    return std::nullopt;
}

// Gives the entry at `file` a second name beside it, never replacing another file, so that the bytes
// survive when `file` is replaced. The kept name, or nothing with errno set.
std::optional<QString> keepBeside(const QString& file) {
    const QString stem = file + QStringLiteral(".unreadable-") +
                         QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    for (int attempt = 1; attempt < 100; ++attempt) {
        const QString kept = attempt == 1 ? stem : stem + QStringLiteral("-%1").arg(attempt);
        const QByteArray from = QFile::encodeName(file), to = QFile::encodeName(kept);
        // A second link keeps the file where it is until the new one replaces it; where links are not
        // supported, it is moved aside.
        int result = ::link(from.constData(), to.constData());
        if (result != 0 && errno != EEXIST)
            result = ::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE);
        if (result != 0 && errno == EEXIST)
            continue;
        if (result != 0)
            return std::nullopt;
        // Settings are private; a symbolic link has no mode of its own.
        struct stat st {};
        if (::lstat(to.constData(), &st) == 0 && !S_ISLNK(st.st_mode))
            ::chmod(to.constData(), 0600);
        return kept;
    }
    errno = EEXIST;
    return std::nullopt;
}

} // namespace

JsonStore::JsonStore(QString path)
    : path_(std::move(path)) {}

JsonStore::Stamp JsonStore::stampOnDisk() const {
    struct stat st {};
    if (::stat(QFile::encodeName(path_).constData(), &st) != 0)
        return {};
    return {true,
            std::uint32_t(st.st_mode),
            std::int64_t(st.st_size),
            std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
            std::int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec,
            std::int64_t(st.st_ino)};
}

void JsonStore::reloadIfChanged() {
    const Stamp now = stampOnDisk();
    if (loaded_ && now == stamp_)
        return;
    loaded_ = true;
    stamp_ = now;
    object_ = {};
    unreadable_ = false;
    if (!now.exists)
        return;
    // Opening a device can have effects of its own; only regular files are opened.
    const std::optional<QString> problem =
        S_ISREG(now.mode) ? readObject(path_, object_) : std::optional(QStringLiteral("not a regular file"));
    if (problem) {
        object_ = {};
        unreadable_ = true;
        Log::error(
            QStringLiteral("Cannot read settings file %1: %2; reading it as empty").arg(path_, *problem));
    }
}

void JsonStore::synchronize() {
    loaded_ = false;
    reloadIfChanged();
}

QJsonValue JsonStore::value(const QString& key) {
    reloadIfChanged();
    return object_.value(key);
}

QJsonObject JsonStore::all() {
    reloadIfChanged();
    return object_;
}

bool JsonStore::boolean(const QString& key) {
    return value(key).toBool(false);
}

std::optional<std::int64_t> JsonStore::integer(const QString& key) {
    const QJsonValue v = value(key);
    if (!v.isDouble())
        return std::nullopt;
    const double d = v.toDouble();
    // A number past the 64-bit range has no integer to convert to (the conversion itself is undefined).
    constexpr double limit = 9223372036854775808.0; // 2^63
    if (!(d >= -limit && d < limit) || d != std::trunc(d))
        return std::nullopt;
    return std::int64_t(d);
}

std::optional<QString> JsonStore::string(const QString& key) {
    const QJsonValue v = value(key);
    if (!v.isString())
        return std::nullopt;
    return v.toString();
}

std::optional<QStringList> JsonStore::stringArray(const QString& key) {
    const QJsonValue v = value(key);
    if (!v.isArray())
        return std::nullopt;
    QStringList out;
    for (const QJsonValue& e : v.toArray()) {
        if (!e.isString())
            return std::nullopt;
        out << e.toString();
    }
    return out;
}

std::optional<QJsonObject> JsonStore::dictionary(const QString& key) {
    const QJsonValue v = value(key);
    if (!v.isObject())
        return std::nullopt;
    return v.toObject();
}

bool JsonStore::set(const QString& key, const QJsonValue& v) {
    reloadIfChanged();
    object_.insert(key, v);
    return write();
}

bool JsonStore::remove(const QString& key) {
    reloadIfChanged();
    if (!object_.contains(key))
        return true;
    object_.remove(key);
    return write();
}

// Not QSaveFile: its commit renames the temporary file into place even when the buffered bytes could not be
// written (a full disk), leaving an empty settings file.
bool JsonStore::write() {
    const auto failed = [this](const QString& step, int error) {
        Log::error(QStringLiteral("Cannot write settings file %1: %2: %3").arg(path_, step, why(error)));
        return false;
    };
    QDir().mkpath(QFileInfo(path_).absolutePath());
    // A symbolic link to a settings file elsewhere stays a link: the file it names is replaced.
    QString file = path_;
    struct stat old {};
    const bool oldIsRegular = ::stat(QFile::encodeName(path_).constData(), &old) == 0 && S_ISREG(old.st_mode);
    if (oldIsRegular && QFileInfo(path_).isSymLink()) {
        if (char* resolved = ::realpath(QFile::encodeName(path_).constData(), nullptr)) {
            file = QFile::decodeName(resolved);
            std::free(resolved);
        }
    }
    const QFileInfo info(file);
    std::optional<SafeFile::StagedFile> staged;
    try {
        staged.emplace(info.absolutePath(), QFile::encodeName("." + info.fileName() + ".XXXXXX"));
        // A new file is private; an existing one keeps its permissions.
        if (oldIsRegular)
            staged->setMode(old.st_mode & 07777);
        staged->write(QJsonDocument(object_).toJson(QJsonDocument::Indented));
        staged->finish();
    } catch (const SafeFileFailure& failure) {
        switch (failure.step()) {
        case SafeFileFailure::Step::write:
            return failed(QStringLiteral("cannot write"), failure.error());
        case SafeFileFailure::Step::flush:
            return failed(QStringLiteral("cannot flush to disk"), failure.error());
        case SafeFileFailure::Step::close:
            return failed(QStringLiteral("cannot close"), failure.error());
        default:
            return failed(QStringLiteral("cannot create a temporary file"), failure.error());
        }
    }

    struct stat present {};
    const QByteArray target = QFile::encodeName(file);
    if (unreadable_ && ::lstat(target.constData(), &present) == 0 && !S_ISDIR(present.st_mode)) {
        const std::optional<QString> kept = keepBeside(file);
        if (!kept)
            return failed(QStringLiteral("cannot keep the unreadable file"), errno);
        Log::error(QStringLiteral("Settings file %1 could not be read; its contents are kept in %2")
                       .arg(file, *kept));
    }
    // Our own settings: a plain rename over the file is the replacement.
    if (SafeFile::systemCalls().renameat2(staged->folder(), staged->name().constData(), AT_FDCWD,
                                          target.constData(), 0) != 0)
        return failed(QStringLiteral("cannot replace it"), errno);
    staged->keep();
    // The rename itself reaches the disk with the folder; the file is in place either way.
    ::fsync(staged->folder());
    unreadable_ = false;
    stamp_ = stampOnDisk();
    return true;
}

} // namespace pegwillow
