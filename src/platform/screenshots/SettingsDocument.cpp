#include "platform/screenshots/SettingsDocument.h"

#include "platform/screenshots/SettingsSyntax.h"

#include <QStringList>

#include <algorithm>
#include <tuple>

namespace pegwillow {

using Dialect = SettingsFile::Dialect;
namespace Syntax = SettingsSyntax;

namespace {} // namespace

SettingsDocument::SettingsDocument(QByteArray text, Dialect dialect)
    : text_(std::move(text))
    , dialect_(dialect)
    , layout_(SettingsLayout::of(text_, dialect)) {}

QString SettingsDocument::normalizedGroup(const QString& group) const {
    if (dialect_ == Dialect::qsettings && group.compare(QLatin1String("general"), Qt::CaseInsensitive) == 0)
        return {};
    return group;
}

std::vector<const SettingsDocument::Line*> SettingsDocument::matching(const QString& group,
                                                                      const QString& key) const {
    std::vector<const Line*> found;
    for (const Line& line : layout_.lines) {
        if (line.matchable && line.group == group && line.key == key)
            found.push_back(&line);
    }
    return found;
}

// Which of several lines for one key the tool uses: KConfig keeps the first immutable one and otherwise the
// last; QSettings reads its sections in name order and the last line wins; libxfce4util takes the last.
const SettingsDocument::Line* SettingsDocument::effective(const std::vector<const Line*>& lines) const {
    if (lines.empty())
        return nullptr;
    if (dialect_ == Dialect::kconfig) {
        const Line* result = nullptr;
        for (const Line* line : lines) {
            if (result && result->immutable)
                break;
            result = line;
        }
        return result;
    }
    if (dialect_ == Dialect::qsettings) {
        return *std::max_element(lines.begin(), lines.end(), [](const Line* a, const Line* b) {
            return a->order != b->order ? a->order < b->order : a->begin < b->begin;
        });
    }
    return lines.back();
}

bool SettingsDocument::groupImmutable(const QString& group) const {
    return std::any_of(layout_.sections.begin(), layout_.sections.end(), [&](const Section& section) {
        return section.header && section.matchable && section.group == group && section.immutable;
    });
}

SettingsDocument::Key SettingsDocument::find(const QString& group, const QString& key) const {
    Key result;
    const QString normalized = normalizedGroup(group);
    const Line* line = effective(matching(normalized, key));
    result.immutable = layout_.fileImmutable || groupImmutable(normalized) || (line && line->immutable);
    if (!line || line->deleted)
        return result;
    if (line->undecodable) {
        result.undecodable = true;
        return result;
    }
    if (!line->string) {
        result.string = false;
        return result;
    }
    result.value = line->value;
    return result;
}

std::optional<QByteArray> SettingsDocument::encodedKey(const QString& key, QString* why) const {
    const QByteArray utf8 = key.toUtf8();
    bool plain = !key.isEmpty() && !key.contains(QChar(0));
    if (dialect_ == Dialect::qsettings)
        plain = plain && !key.contains(u'/') && !key.contains(u'\\');
    if (dialect_ == Dialect::xfcerc) {
        plain = plain && key.size() > 1 && !key.startsWith(u'#');
        for (const char c : utf8)
            plain = plain && !Syntax::isBlank(c) && c != '=' && c != '[' && c != ']';
    }
    if (!plain) {
        *why = QStringLiteral("a %1 file cannot hold a key named \"%2\"")
                   .arg(SettingsLayout::dialectName(dialect_), key);
        return std::nullopt;
    }
    switch (dialect_) {
    case Dialect::kconfig:
        return Syntax::kconfigEscaped(utf8, Syntax::KConfigString::key);
    case Dialect::qsettings:
        return Syntax::qtEscapedKey(key);
    case Dialect::xfcerc:
        return utf8;
    }
    return std::nullopt;
}

QByteArray SettingsDocument::encodedValue(const QString& value) const {
    switch (dialect_) {
    case Dialect::kconfig:
        return Syntax::kconfigEscaped(value.toUtf8(), Syntax::KConfigString::value);
    case Dialect::qsettings:
        // QSettings marks a string that starts with '@' by doubling it, so that it is not read as a type.
        return Syntax::qtEscapedString(value.startsWith(u'@') ? u'@' + value : value);
    case Dialect::xfcerc:
        return Syntax::xfceEscaped(value.toUtf8());
    }
    return {};
}

std::optional<QByteArray> SettingsDocument::header(const QString& group, QString* why) const {
    switch (dialect_) {
    case Dialect::kconfig: {
        QByteArray out;
        for (const QString& part : group.split(QChar(0x1d)))
            out += '[' + Syntax::kconfigEscaped(part.toUtf8(), Syntax::KConfigString::group) + ']';
        return out;
    }
    case Dialect::qsettings:
        if (group.isEmpty())
            return QByteArray("[General]");
        if (!SettingsLayout::isQtPath(group))
            break;
        return '[' + Syntax::qtEscapedKey(group) + ']';
    case Dialect::xfcerc:
        if (group.contains(u']') || group.contains(u'\n') || group.contains(u'\r'))
            break;
        return '[' + group.toUtf8() + ']';
    }
    *why = QStringLiteral("a %1 file cannot hold a group named \"%2\"")
               .arg(SettingsLayout::dialectName(dialect_), group);
    return std::nullopt;
}

bool SettingsDocument::isTerminator(char c) const {
    return c == '\n' || (dialect_ == Dialect::qsettings && c == '\r');
}

// Lines go in at the start of a line, each with the file's own line ending; at the end of a file that ends
// without a line break, the break goes before them instead, so that the file still ends without one.
void SettingsDocument::insertLines(QByteArray& text, qsizetype at,
                                   const std::vector<QByteArray>& lines) const {
    QByteArray chunk;
    const bool openLast = at == text.size() && !text.isEmpty() && !isTerminator(text.back());
    for (const QByteArray& line : lines) {
        if (openLast)
            chunk += layout_.eol + line;
        else
            chunk += line + layout_.eol;
    }
    text.insert(at, chunk);
}

// Removes a line with its terminator; the last line of a file without a final line break takes the break
// before it instead. Lines are removed from the last one up, so offsets before them still hold.
void SettingsDocument::removeLine(QByteArray& text, const Line& line) const {
    qsizetype begin = line.begin;
    const qsizetype end = std::min(line.end, text.size());
    if (end == text.size() && (end == begin || !isTerminator(text[end - 1])) && begin > 0) {
        --begin;
        if (text[begin] == '\n' && begin > 0 && text[begin - 1] == '\r')
            --begin;
    }
    text.remove(begin, end - begin);
}

// The edit is read back the way the tool reads it: the key must say what was written and every other line
// what it said before. A text whose structure would swallow a new line (an unclosed quote or a final
// backslash in a QSettings file) is left alone.
std::optional<QByteArray> SettingsDocument::edited(const QString& group, const QString& key,
                                                   const std::optional<QString>& value, QString* why) const {
    std::optional<QByteArray> text = changed(group, key, value, why);
    if (!text)
        return std::nullopt;
    const SettingsDocument after(*text, dialect_);
    const Key found = after.find(group, key);
    if (!after.problem().isEmpty() || found.value != value || found.undecodable ||
        after.others(group, key) != others(group, key)) {
        *why = QStringLiteral("the change would not read back as written, the way the file is laid out");
        return std::nullopt;
    }
    return text;
}

std::vector<std::tuple<QString, QString, QString, int>> SettingsDocument::others(const QString& group,
                                                                                 const QString& key) const {
    const QString normalized = normalizedGroup(group);
    std::vector<std::tuple<QString, QString, QString, int>> result;
    for (const Line& line : layout_.lines) {
        if (line.matchable && line.group == normalized && line.key == key)
            continue;
        const int flags = line.matchable | line.immutable << 1 | line.deleted << 2 | line.string << 3 |
                          line.undecodable << 4;
        result.emplace_back(line.group, line.key, line.value, flags);
    }
    return result;
}

std::optional<QByteArray> SettingsDocument::changed(const QString& group, const QString& key,
                                                    const std::optional<QString>& value, QString* why) const {
    const QString normalized = normalizedGroup(group);
    const auto keyText = encodedKey(key, why);
    if (!keyText)
        return std::nullopt;
    const std::vector<const Line*> lines = matching(normalized, key);
    const Line* current = effective(lines);
    if (layout_.fileImmutable || groupImmutable(normalized) || (current && current->immutable)) {
        *why = QStringLiteral("key \"%1\" is marked immutable").arg(key);
        return std::nullopt;
    }
    if (current && !current->string) {
        *why = QStringLiteral("key \"%1\" holds something other than a string").arg(key);
        return std::nullopt;
    }
    if (current && current->undecodable) {
        *why = QStringLiteral("the value of key \"%1\" cannot be decoded").arg(key);
        return std::nullopt;
    }
    QByteArray text = text_;
    if (!value) {
        // Every line of the key goes, or an earlier one would take over.
        for (auto it = lines.rbegin(); it != lines.rend(); ++it)
            removeLine(text, **it);
        return text;
    }
    // libxfce4util keeps the line break after an escaped final backslash: it would read something else back.
    if (dialect_ == Dialect::xfcerc && value->endsWith(u'\\')) {
        *why = QStringLiteral("Xfce cannot read back a value that ends in a backslash");
        return std::nullopt;
    }
    const QByteArray valueText = encodedValue(*value);
    const QByteArray lineText = *keyText + '=' + valueText;
    if (dialect_ == Dialect::xfcerc && lineText.size() > SettingsLayout::xfceLineLimit - 1) {
        *why = QStringLiteral("the value is longer than Xfce reads in one line");
        return std::nullopt;
    }
    if (current) {
        // KConfig's line is rewritten whole, which drops a [$e] that would expand '$' in the new value; the
        // others keep the key as written, since another spelling of it (%-escapes, a path) could mean another
        // group.
        if (dialect_ == Dialect::kconfig)
            text.replace(current->textBegin, current->textEnd - current->textBegin, lineText);
        else
            text.replace(current->valueBegin, current->textEnd - current->valueBegin, valueText);
        return text;
    }
    const Section* target = nullptr;
    for (const Section& section : layout_.sections) {
        const bool preambleCounts = !section.header && normalized.isEmpty() &&
                                    (section.contentEnd >= 0 || layout_.sections.size() == 1);
        if ((section.header && section.matchable && section.group == normalized) || preambleCounts)
            target = &section;
    }
    if (target) {
        insertLines(text, target->contentEnd >= 0 ? target->contentEnd : text.size(), {lineText});
        return text;
    }
    // The keys before the first header can only go there, in the formats without a [General] alias.
    if (normalized.isEmpty() && dialect_ != Dialect::qsettings) {
        insertLines(text, layout_.sections[1].begin, {lineText});
        return text;
    }
    const auto headerText = header(normalized, why);
    if (!headerText)
        return std::nullopt;
    std::vector<QByteArray> added;
    // A blank line before the new group, as each tool writes its groups.
    const QByteArray trimmed = text.trimmed();
    const bool blankBefore = !trimmed.isEmpty() && !text.endsWith(layout_.eol + layout_.eol);
    if (blankBefore)
        added.push_back({});
    added.push_back(*headerText);
    added.push_back(lineText);
    insertLines(text, text.size(), added);
    return text;
}

} // namespace pegwillow
