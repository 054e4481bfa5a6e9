#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace pegwillow {

// One JSON object in one file, typed the way property-list settings are read: a value of the wrong type
// reads as absent. Re-read whenever the file changed on disk; written atomically. A file that does not
// parse reads as empty (logged once) and is left alone until the next write.
class JsonStore {
public:
    explicit JsonStore(QString path);

    const QString& path() const { return path_; }

    QJsonValue value(const QString& key);
    bool boolean(const QString& key); // absent or not a Boolean: false
    std::optional<std::int64_t> integer(const QString& key);
    std::optional<QString> string(const QString& key);
    std::optional<QStringList> stringArray(const QString& key); // absent unless every element is a string
    std::optional<QJsonObject> dictionary(const QString& key);
    QJsonObject all();

    bool set(const QString& key, const QJsonValue& value); // false when the file cannot be written
    bool remove(const QString& key);
    // Re-reads from disk at once.
    void synchronize();

private:
    void reloadIfChanged();
    bool write();

    QString path_;
    QJsonObject object_;
    struct Stamp {
        bool exists = false;
        std::int64_t size = 0, mtimeNs = 0, ctimeNs = 0, inode = 0;
        bool operator==(const Stamp&) const = default;
    };
    Stamp stamp_;
    bool loaded_ = false;
    Stamp stampOnDisk() const;
};

} // namespace pegwillow
