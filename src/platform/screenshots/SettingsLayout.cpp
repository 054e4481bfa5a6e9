#include "platform/screenshots/SettingsLayout.h"

#include "platform/screenshots/SettingsSyntax.h"

namespace pegwillow {

using Dialect = SettingsFile::Dialect;
namespace Syntax = SettingsSyntax;

namespace {

// The physical lines of a text split at "\n", as KConfig's and libxfce4util's readers split them.
struct PhysicalLine {
    qsizetype begin, contentEnd, end; // contentEnd excludes "\n" or "\r\n"
};

std::vector<PhysicalLine> physicalLines(const QByteArray& text) {
    std::vector<PhysicalLine> lines;
    for (qsizetype pos = 0; pos < text.size();) {
        const qsizetype newline = text.indexOf('\n', pos);
        if (newline < 0) {
            lines.push_back({pos, text.size(), text.size()});
            break;
        }
        const qsizetype contentEnd = newline > pos && text[newline - 1] == '\r' ? newline - 1 : newline;
        lines.push_back({pos, contentEnd, newline + 1});
        pos = newline + 1;
    }
    return lines;
}

// Qt's readIniLine: one logical line from dataPos, skipping blanks and ';' comments. A quoted part and a
// backslash before a line break continue the line; an unquoted ';' ends it.
bool readIniLine(QByteArrayView data, qsizetype& dataPos, qsizetype& lineStart, qsizetype& lineLength,
                 qsizetype& equalsPos) {
    auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    auto isSpecial = [](char c) {
        return c == '\n' || c == '\r' || c == '"' || c == ';' || c == '=' || c == '\\';
    };
    const qsizetype n = data.size();
    bool inQuotes = false;
    equalsPos = -1;
    lineStart = dataPos;
    while (lineStart < n && isSpace(data[lineStart]))
        ++lineStart;
    qsizetype i = lineStart;
    while (i < n) {
        while (!isSpecial(data[i])) {
            if (++i == n)
                goto done;
        }
        const char c = data[i++];
        if (c == '=') {
            if (!inQuotes && equalsPos == -1)
                equalsPos = i - 1;
        } else if (c == '\n' || c == '\r') {
            if (i == lineStart + 1) {
                ++lineStart;
            } else if (!inQuotes) {
                --i;
                goto done;
            }
        } else if (c == '\\') {
            if (i < n) {
                const char escaped = data[i++];
                if (i < n) {
                    const char next = data[i];
                    if ((escaped == '\n' && next == '\r') || (escaped == '\r' && next == '\n'))
                        ++i;
                }
            }
        } else if (c == '"') {
            inQuotes = !inQuotes;
        } else { // ';'
            if (i == lineStart + 1) {
                while (i < n && data[i] != '\n' && data[i] != '\r')
                    ++i;
                while (i < n && isSpace(data[i]))
                    ++i;
                lineStart = i;
            } else if (!inQuotes) {
                --i;
                goto done;
            }
        }
    }
done:
    dataPos = i;
    lineLength = i - lineStart;
    return lineLength > 0;
}

// Fills a layout from one text; stops at the first problem.
class Parser {
public:
    Parser(const QByteArray& text, SettingsLayout& layout)
        : text_(text)
        , layout_(layout) {}
    void run(Dialect dialect);

private:
    void kconfig();
    void qsettings();
    void xfceRc();
    void fail(qsizetype offset, const QString& why);

    const QByteArray& text_;
    SettingsLayout& layout_;
};

} // namespace

SettingsLayout SettingsLayout::of(const QByteArray& text, Dialect dialect) {
    SettingsLayout layout;
    Parser parser(text, layout);
    parser.run(dialect);
    return layout;
}

QString SettingsLayout::dialectName(Dialect dialect) {
    switch (dialect) {
    case Dialect::kconfig:
        return QStringLiteral("KConfig");
    case Dialect::qsettings:
        return QStringLiteral("QSettings");
    case Dialect::xfcerc:
        return QStringLiteral("XfceRc");
    }
    return {};
}

bool SettingsLayout::isQtPath(const QString& path) {
    return !path.isEmpty() && !path.startsWith(u'/') && !path.endsWith(u'/') &&
           !path.contains(QLatin1String("//"));
}

void Parser::run(Dialect dialect) {
    for (qsizetype i = 0; i < text_.size(); ++i) {
        const auto c = static_cast<unsigned char>(text_[i]);
        if (c < 0x20 && !Syntax::isBlank(char(c))) {
            fail(i, QStringLiteral("a binary byte 0x%1").arg(c, 2, 16, QLatin1Char('0')));
            return;
        }
    }
    if (!Syntax::isUtf8(text_)) {
        layout_.problem = QStringLiteral("not UTF-8 text");
        return;
    }
    const qsizetype newline = text_.indexOf('\n');
    if (newline > 0 && text_[newline - 1] == '\r')
        layout_.eol = "\r\n";
    else if (newline < 0 && dialect == Dialect::qsettings && text_.contains('\r'))
        layout_.eol = "\r";
    layout_.sections.push_back(SettingsLayout::Section{});
    switch (dialect) {
    case Dialect::kconfig:
        kconfig();
        break;
    case Dialect::qsettings:
        qsettings();
        break;
    case Dialect::xfcerc:
        xfceRc();
        break;
    }
}

void Parser::fail(qsizetype offset, const QString& why) {
    if (layout_.problem.isEmpty())
        layout_.problem = QStringLiteral("line %1: %2").arg(text_.left(offset).count('\n') + 1).arg(why);
}

// KConfigIniBackend::parseConfig: every line trimmed; "#" comments; [Group][Sub] headers with a trailing
// [$i]; key[locale][$options]=value, where a [$d] line needs no "=".
void Parser::kconfig() {
    int current = 0;
    for (const PhysicalLine& physical : physicalLines(text_)) {
        qsizetype b = physical.begin;
        qsizetype e = physical.contentEnd;
        while (b < e && Syntax::isBlank(text_[b]))
            ++b;
        while (e > b && Syntax::isBlank(text_[e - 1]))
            --e;
        if (b == e || text_[b] == '#')
            continue;
        if (text_[b] == '[') {
            QByteArray name;
            bool named = false;
            bool immutable = false;
            bool decodable = true;
            qsizetype start = b + 1;
            qsizetype end = start;
            do {
                end = start;
                while (end < e && text_[end] != ']')
                    ++end;
                if (end == e)
                    return fail(b, QStringLiteral("a group header without ']'"));
                if (end + 1 == e && start + 2 == end && text_[start] == '$' && text_[start + 1] == 'i') {
                    immutable = true;
                } else {
                    if (named)
                        name += '\x1d';
                    const auto part =
                        Syntax::kconfigUnescaped(QByteArrayView(text_).sliced(start, end - start));
                    decodable = decodable && part.has_value();
                    name += part.value_or(QByteArray());
                    named = true;
                }
                start = end + 2;
            } while (start <= e && text_[end + 1] == '[');
            if (!named) {
                // "[$i]" on its own line locks the whole file.
                layout_.fileImmutable = layout_.fileImmutable || immutable;
                continue;
            }
            SettingsLayout::Section section;
            section.header = true;
            section.immutable = immutable;
            section.begin = physical.begin;
            section.contentEnd = physical.end;
            section.group = QString::fromUtf8(name);
            // KConfig's "" group is not the part before the first header.
            section.matchable = decodable && Syntax::isUtf8(name) && !name.isEmpty();
            layout_.sections.push_back(section);
            current = int(layout_.sections.size()) - 1;
            continue;
        }
        const qsizetype equals = QByteArrayView(text_).sliced(b, e - b).indexOf('=');
        const qsizetype eq = equals < 0 ? -1 : b + equals;
        qsizetype keyEnd = eq < 0 ? e : eq;
        while (keyEnd > b && Syntax::isBlank(text_[keyEnd - 1]))
            --keyEnd;
        if (keyEnd == b)
            return fail(b, QStringLiteral("a key line without a key"));
        SettingsLayout::Line line;
        bool localized = false;
        for (qsizetype open; (open = QByteArrayView(text_).sliced(b, keyEnd - b).lastIndexOf('[')) >= 0;) {
            open += b;
            const qsizetype close = QByteArrayView(text_).sliced(open, keyEnd - open).indexOf(']');
            if (close < 0)
                return fail(b, QStringLiteral("a key with '[' but no ']'"));
            if (close > 1 && text_[open + 1] == '$') {
                for (qsizetype k = open + 2; k < open + close; ++k) {
                    line.immutable = line.immutable || text_[k] == 'i';
                    line.deleted = line.deleted || text_[k] == 'd';
                }
            } else {
                localized = true;
            }
            keyEnd = open;
            if (line.deleted)
                break;
        }
        if (eq < 0 && !line.deleted)
            return fail(b, QStringLiteral("neither a group header, a comment nor key=value"));
        const auto key = Syntax::kconfigUnescaped(QByteArrayView(text_).sliced(b, keyEnd - b));
        line.matchable = !localized && key && Syntax::isUtf8(*key);
        line.key = QString::fromUtf8(key.value_or(QByteArray()));
        line.group = layout_.sections[current].group;
        line.matchable = line.matchable && layout_.sections[current].matchable;
        line.begin = physical.begin;
        line.textBegin = b;
        line.textEnd = e;
        line.end = physical.end;
        qsizetype v = eq < 0 ? e : eq + 1;
        while (v < e && Syntax::isBlank(text_[v]))
            ++v;
        line.valueBegin = v;
        if (!line.deleted) {
            const auto value = Syntax::kconfigUnescaped(QByteArrayView(text_).sliced(v, e - v));
            line.undecodable = !value || !Syntax::isUtf8(*value);
            line.value = QString::fromUtf8(value.value_or(QByteArray()));
        }
        layout_.lines.push_back(line);
        layout_.sections[current].contentEnd = physical.end;
    }
}

// QConfFileSettingsPrivate::readIniFile and readIniSection on Qt's logical lines. Lines starting with '#' are
// taken as comments: Qt reads them as keys named "#…", which never name a key of ours.
void Parser::qsettings() {
    const qsizetype bom = text_.startsWith("\xef\xbb\xbf") ? 3 : 0;
    layout_.sections[0].begin = bom;
    QString qtSection; // Qt's prefix for the keys that follow: "" or "Name/"
    int current = 0;
    qsizetype dataPos = bom, lineStart = 0, lineLength = 0, equalsPos = -1;
    const QByteArrayView data(text_);
    while (readIniLine(data, dataPos, lineStart, lineLength, equalsPos)) {
        const qsizetype lineEnd = lineStart + lineLength;
        qsizetype begin = lineStart;
        while (begin > bom && text_[begin - 1] != '\n' && text_[begin - 1] != '\r')
            --begin;
        qsizetype end = lineEnd;
        while (end < text_.size() && text_[end] != '\n' && text_[end] != '\r')
            ++end;
        if (end < text_.size() && text_[end] == '\r')
            ++end;
        if (end < text_.size() && text_[end] == '\n')
            ++end;
        const char first = text_[lineStart];
        if (first == '[') {
            const qsizetype close = data.sliced(lineStart, lineLength).indexOf(']');
            if (close < 0)
                return fail(lineStart, QStringLiteral("a section header without ']'"));
            const QByteArrayView name = data.sliced(lineStart + 1, close - 1).trimmed();
            SettingsLayout::Section section;
            section.header = true;
            section.begin = begin;
            section.contentEnd = end;
            if (name.compare("general", Qt::CaseInsensitive) == 0) {
                qtSection.clear();
            } else {
                qtSection = name.compare("%general", Qt::CaseInsensitive) == 0
                                ? QString::fromLatin1(name.sliced(1))
                                : Syntax::qtUnescapedKey(name);
                section.group = qtSection;
                section.matchable = SettingsLayout::isQtPath(qtSection);
                qtSection += u'/';
            }
            layout_.sections.push_back(section);
            current = int(layout_.sections.size()) - 1;
            continue;
        }
        if (first == '#')
            continue;
        if (equalsPos < 0)
            return fail(lineStart, QStringLiteral("neither a section header, a comment nor key=value"));
        const QString full =
            qtSection + Syntax::qtUnescapedKey(data.sliced(lineStart, equalsPos - lineStart).trimmed());
        const qsizetype slash = full.lastIndexOf(u'/');
        SettingsLayout::Line line;
        line.group = slash < 0 ? QString() : full.left(slash);
        line.key = full.mid(slash + 1);
        line.matchable = SettingsLayout::isQtPath(full);
        line.order = qtSection;
        line.begin = begin;
        line.textBegin = lineStart;
        line.textEnd = lineEnd;
        line.end = end;
        qsizetype v = equalsPos + 1;
        while (v < lineEnd && (text_[v] == ' ' || text_[v] == '\t'))
            ++v;
        line.valueBegin = v;
        const Syntax::QtValue value =
            Syntax::qtUnescapedValue(data.sliced(equalsPos + 1, lineEnd - equalsPos - 1));
        const auto string = value.list ? std::nullopt : Syntax::qtStringValue(value.string);
        line.string = string.has_value();
        line.value = string.value_or(QString());
        layout_.lines.push_back(line);
        layout_.sections[current].contentEnd = end;
    }
}

// libxfce4util's simple_parse_line, which skips what it cannot parse instead of failing.
void Parser::xfceRc() {
    int current = 0;
    for (const PhysicalLine& physical : physicalLines(text_)) {
        // The reader sees the line with its "\n", as fgets returns it.
        const qsizetype e = physical.end;
        if (e - physical.begin - (text_[e - 1] == '\n') > SettingsLayout::xfceLineLimit)
            return fail(physical.begin, QStringLiteral("longer than Xfce reads in one piece"));
        qsizetype p = physical.begin;
        while (p < e && Syntax::isBlank(text_[p]))
            ++p;
        if (p == e || text_[p] == '#')
            continue;
        if (text_[p] == '[') {
            qsizetype q = p + 1;
            while (q < e && text_[q] != ']')
                ++q;
            if (q == e)
                continue;
            SettingsLayout::Section section;
            section.header = true;
            section.begin = physical.begin;
            section.contentEnd = physical.end;
            section.group = QString::fromUtf8(text_.mid(p + 1, q - p - 1));
            // "[]" is a group named "", not the keys before the first header.
            section.matchable = q > p + 1;
            layout_.sections.push_back(section);
            current = int(layout_.sections.size()) - 1;
            continue;
        }
        qsizetype q = p + 1;
        while (q < e && text_[q] != '=')
            ++q;
        if (q == e)
            continue;
        qsizetype r = q + 1;
        qsizetype last = q - 1;
        while (Syntax::isBlank(text_[last]))
            --last;
        if (last == p)
            continue; // one-character keys are skipped by the reader too
        bool localized = false;
        qsizetype keyEnd = last + 1;
        if (text_[last] == ']') {
            qsizetype s = last - 1;
            while (text_[s] != '[' && s > p)
                --s;
            if (text_[s] != '[' || s == p || s + 1 == last)
                continue;
            localized = true;
            keyEnd = s;
        }
        while (r < e && Syntax::isBlank(text_[r]))
            ++r;
        qsizetype valueEnd = e;
        while (valueEnd > r && ((Syntax::isBlank(text_[valueEnd - 1]) && text_[valueEnd - 2] != '\\') ||
                                text_[valueEnd - 1] == '\r'))
            --valueEnd;
        SettingsLayout::Line line;
        line.group = layout_.sections[current].group;
        line.key = QString::fromUtf8(text_.mid(p, keyEnd - p));
        line.matchable = !localized && layout_.sections[current].matchable;
        line.begin = physical.begin;
        line.textBegin = p;
        line.valueBegin = std::min(r, physical.contentEnd);
        line.textEnd = physical.contentEnd;
        line.end = physical.end;
        const auto value = Syntax::xfceUnescaped(QByteArrayView(text_).sliced(r, valueEnd - r));
        line.undecodable = !value;
        line.value = QString::fromUtf8(value.value_or(QByteArray()));
        layout_.lines.push_back(line);
        layout_.sections[current].contentEnd = physical.end;
    }
}

} // namespace pegwillow
