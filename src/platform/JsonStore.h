#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace pegwillow {

// One JSON object in one file, typed the way property-list settings are read: a value of the wrong type
// reads as absent. Re-read whenever the file changed on disk. A file that cannot be read as an object (bad
// JSON, not a regular file, larger than maxFileSize) reads as empty (logged once) and is left alone until
// the next write, which first keeps its bytes beside it as "<file>.unreadable-<UTC date-time>".
// A write goes to a temporary file that is flushed to disk and renamed over the file only when every step
// succeeded; a failed write is logged, leaves the file as it was, and its change is written again by the
// next write.
class JsonStore {
public:
    static constexpr std::int64_t maxFileSize = 16 * 1024 * 1024;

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
        std::uint32_t mode = 0;
        std::int64_t size = 0, mtimeNs = 0, ctimeNs = 0, inode = 0;
        bool operator==(const Stamp&) const = default;
    };
    Stamp stamp_;
    bool loaded_ = false;
    // The file on disk could not be read; its bytes are kept before it is replaced.
    bool unreadable_ = false;
    Stamp stampOnDisk() const;
};

} // namespace pegwillow
