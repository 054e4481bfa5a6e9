#include "platform/JsonStore.h"

#include "platform/Log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>

#include <sys/stat.h>

namespace pegwillow {

JsonStore::JsonStore(QString path)
    : path_(std::move(path)) {}

JsonStore::Stamp JsonStore::stampOnDisk() const {
    struct stat st {};
    if (::stat(QFile::encodeName(path_).constData(), &st) != 0)
        return {};
    return {true, std::int64_t(st.st_size), std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
            std::int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec, std::int64_t(st.st_ino)};
}

void JsonStore::reloadIfChanged() {
    const Stamp now = stampOnDisk();
    if (loaded_ && now == stamp_)
        return;
    loaded_ = true;
    stamp_ = now;
    object_ = {};
    if (!now.exists)
        return;
    QFile file(path_);
    if (!file.open(QIODevice::ReadOnly)) {
        Log::error(QStringLiteral("Cannot read settings file %1: %2").arg(path_, file.errorString()));
        return;
    }
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        Log::error(QStringLiteral("Settings file %1 is not a JSON object; reading it as empty").arg(path_));
        return;
    }
    object_ = doc.object();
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
    if (d != double(std::int64_t(d)))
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

bool JsonStore::write() {
    QDir().mkpath(QFileInfo(path_).absolutePath());
    QSaveFile file(path_);
    if (!file.open(QIODevice::WriteOnly)) {
        Log::error(QStringLiteral("Cannot write settings file %1: %2").arg(path_, file.errorString()));
        return false;
    }
    file.write(QJsonDocument(object_).toJson(QJsonDocument::Indented));
    if (!file.commit()) {
        Log::error(QStringLiteral("Cannot write settings file %1: %2").arg(path_, file.errorString()));
        return false;
    }
    stamp_ = stampOnDisk();
    return true;
}

} // namespace pegwillow
