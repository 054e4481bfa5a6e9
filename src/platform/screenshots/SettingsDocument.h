#pragma once

#include "platform/screenshots/SettingsLayout.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <tuple>
#include <vector>

namespace pegwillow {

// The text of one settings file as its own tool reads it, and that text with one key changed while every
// other byte stays.
class SettingsDocument {
public:
    SettingsDocument(QByteArray text, SettingsFile::Dialect dialect);

    // Empty for a well-formed text; otherwise why it is not ("line 4: neither a header, a comment nor
    // key=value").
    const QString& problem() const { return layout_.problem; }

    struct Key {
        std::optional<QString> value; // absent when the key is absent, deleted or not a string
        bool undecodable = false;     // present, but its value cannot be decoded the way the tool would
        bool immutable = false;       // the key, its group or the whole file is marked [$i]
        bool string = true;           // false: a list, @ByteArray(...), @Variant(...) and the like
    };
    Key find(const QString& group, const QString& key) const;

    // The whole text with the key set to value, or removed for nullopt; nothing when that cannot be done,
    // with why in *why.
    std::optional<QByteArray> edited(const QString& group, const QString& key,
                                     const std::optional<QString>& value, QString* why) const;

private:
    using Line = SettingsLayout::Line;
    using Section = SettingsLayout::Section;

    std::optional<QByteArray> changed(const QString& group, const QString& key,
                                      const std::optional<QString>& value, QString* why) const;
    // Every line but the key's own, as compared before and after an edit.
    std::vector<std::tuple<QString, QString, QString, int>> others(const QString& group,
                                                                   const QString& key) const;
    QString normalizedGroup(const QString& group) const;
    std::vector<const Line*> matching(const QString& group, const QString& key) const;
    const Line* effective(const std::vector<const Line*>& lines) const;
    bool groupImmutable(const QString& group) const;
    std::optional<QByteArray> encodedKey(const QString& key, QString* why) const;
    QByteArray encodedValue(const QString& value) const;
    std::optional<QByteArray> header(const QString& group, QString* why) const;
    void insertLines(QByteArray& text, qsizetype at, const std::vector<QByteArray>& lines) const;
    void removeLine(QByteArray& text, const Line& line) const;
    bool isTerminator(char c) const;

    QByteArray text_;
    SettingsFile::Dialect dialect_;
    SettingsLayout layout_;
};

} // namespace pegwillow
