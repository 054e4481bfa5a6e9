#include "platform/screenshots/SettingsSyntax.h"

namespace pegwillow::SettingsSyntax {

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool isHexDigit(char16_t c) {
    return c < 0x80 && hexValue(char(c)) >= 0;
}

void appendHexByte(QByteArray& out, unsigned char c) {
    static const char digits[] = "0123456789abcdef";
    out += "\\x";
    out += digits[c >> 4];
    out += digits[c & 0x0f];
}

} // namespace

bool isUtf8(QByteArrayView bytes) {
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const qsizetype n = bytes.size();
    for (qsizetype i = 0; i < n;) {
        const unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        int length = 0;
        unsigned min = 0;
        unsigned code = 0;
        if ((c & 0xe0) == 0xc0) {
            length = 2, min = 0x80, code = c & 0x1f;
        } else if ((c & 0xf0) == 0xe0) {
            length = 3, min = 0x800, code = c & 0x0f;
        } else if ((c & 0xf8) == 0xf0) {
            length = 4, min = 0x10000, code = c & 0x07;
        } else {
            return false;
        }
        if (i + length > n)
            return false;
        for (int k = 1; k < length; ++k) {
            if ((s[i + k] & 0xc0) != 0x80)
                return false;
            code = (code << 6) | (s[i + k] & 0x3f);
        }
        if (code < min || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
            return false;
        i += length;
    }
    return true;
}

// KConfig keeps "\;" and "\," as they are (they matter to its list reader), turns "\x" with a bad digit into
// "x", and rejects any other unknown escape.
std::optional<QByteArray> kconfigUnescaped(QByteArrayView text) {
    if (!text.contains('\\'))
        return text.toByteArray();
    text = text.trimmed();
    QByteArray out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        if (++i >= text.size()) {
            out += '\\';
            break;
        }
        switch (text[i]) {
        case 's':
            out += ' ';
            break;
        case 't':
            out += '\t';
            break;
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        case '\\':
            out += '\\';
            break;
        case ';':
            out += "\\;";
            break;
        case ',':
            out += "\\,";
            break;
        case 'x':
            if (i + 2 < text.size()) {
                const int high = hexValue(text[i + 1]);
                const int low = hexValue(text[i + 2]);
                out += high < 0 || low < 0 ? 'x' : char(high << 4 | low);
                i += 2;
            } else {
                out += 'x';
                i = text.size() - 1;
            }
            break;
        default:
            return std::nullopt;
        }
    }
    return out;
}

QByteArray kconfigEscaped(const QByteArray& utf8, KConfigString type) {
    QByteArray out;
    out.reserve(utf8.size() + 8);
    qsizetype i = 0;
    if (type != KConfigString::group && utf8.startsWith(' ')) {
        out += "\\s";
        ++i;
    } else if (type == KConfigString::group && utf8.startsWith('$')) {
        // "[$i]" and the like would read as group options.
        bool option = utf8.size() <= 10;
        for (qsizetype k = 1; option && k < utf8.size(); ++k)
            option = utf8[k] >= 'a' && utf8[k] <= 'z';
        if (option) {
            out += "\\x24";
            ++i;
        }
    }
    for (; i < utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        switch (c) {
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '=':
            if (type == KConfigString::key)
                appendHexByte(out, c);
            else
                out += char(c);
            break;
        case '[':
        case ']':
            if (type == KConfigString::value)
                out += char(c);
            else
                appendHexByte(out, c);
            break;
        default:
            if (c < 32 || c == 127)
                appendHexByte(out, c);
            else
                out += char(c);
        }
    }
    if (type != KConfigString::group && out.endsWith(' '))
        out.replace(out.size() - 1, 1, "\\s");
    return out;
}

QString qtUnescapedKey(QByteArrayView text) {
    const QString decoded = QString::fromUtf8(text);
    QString out;
    out.reserve(decoded.size());
    for (qsizetype i = 0; i < decoded.size();) {
        const char16_t c = decoded[i].unicode();
        if (c == '\\') {
            out += u'/';
            ++i;
            continue;
        }
        if (c != '%' || i == decoded.size() - 1) {
            out += QChar(c);
            ++i;
            continue;
        }
        qsizetype first = i + 1;
        int digits = 2;
        if (decoded[first] == u'U') {
            ++first;
            digits = 4;
        }
        bool ok = first + digits <= decoded.size();
        char16_t code = 0;
        for (int k = 0; ok && k < digits; ++k) {
            const char16_t d = decoded[first + k].unicode();
            ok = isHexDigit(d);
            if (ok)
                code = char16_t(code << 4 | hexValue(char(d)));
        }
        if (!ok) {
            out += u'%';
            ++i;
            continue;
        }
        out += QChar(code);
        i = first + digits;
    }
    return out;
}

QByteArray qtEscapedKey(const QString& key) {
    static const char digits[] = "0123456789ABCDEF";
    QByteArray out;
    for (const QChar qc : key) {
        const char16_t c = qc.unicode();
        if (c == '/') {
            out += '\\';
        } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                   c == '-' || c == '.') {
            out += char(c);
        } else if (c <= 0xff) {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 0xf];
        } else {
            out += "%U";
            for (int shift = 12; shift >= 0; shift -= 4)
                out += digits[(c >> shift) & 0xf];
        }
    }
    return out;
}

// Qt's state machine for values: quotes group, an unquoted comma separates list items, unquoted trailing
// blanks are dropped, "\x" takes every hex digit that follows and "\0" every octal one.
QtValue qtUnescapedValue(QByteArrayView text) {
    static const char escapes[][2] = {{'a', '\a'}, {'b', '\b'},  {'f', '\f'}, {'n', '\n'},
                                      {'r', '\r'}, {'t', '\t'},  {'v', '\v'}, {'"', '"'},
                                      {'?', '?'},  {'\'', '\''}, {'\\', '\\'}};
    QtValue result;
    QString& current = result.string;
    bool quoted = false;
    bool currentQuoted = false;
    // Qt drops unquoted trailing blanks, but not when the text ends inside an escape.
    bool chopAtEnd = true;
    qsizetype i = 0;
    const qsizetype n = text.size();
    auto chopTrailing = [&](qsizetype limit) {
        while (current.size() > limit && (current.back() == u' ' || current.back() == u'\t'))
            current.chop(1);
    };
    auto skipSpaces = [&] {
        while (i < n && (text[i] == ' ' || text[i] == '\t'))
            ++i;
    };
    skipSpaces();
    qsizetype chopLimit = 0; // blanks produced by escapes are kept
    while (i < n) {
        const char c = text[i];
        if (c == '\\') {
            if (++i >= n) {
                chopAtEnd = false;
                break;
            }
            const char e = text[i++];
            bool simple = false;
            for (const auto& pair : escapes) {
                if (e == pair[0]) {
                    current += QLatin1Char(pair[1]);
                    simple = true;
                    break;
                }
            }
            if (!simple && e == 'x' && i >= n) {
                chopAtEnd = false;
                break;
            }
            if (!simple && ((e == 'x' && isHexDigit(char16_t(uchar(text[i])))) || (e >= '0' && e <= '7'))) {
                const int base = e == 'x' ? 16 : 8;
                auto code = char16_t(e == 'x' ? 0 : e - '0');
                while (i < n) {
                    const int digit = hexValue(text[i]);
                    if (digit < 0 || digit >= base)
                        break;
                    code = char16_t(code * base + digit);
                    ++i;
                }
                current += QChar(code);
                if (i >= n)
                    chopAtEnd = false;
            } else if (!simple && (e == '\n' || e == '\r') && i < n && (text[i] == '\n' || text[i] == '\r') &&
                       text[i] != e) {
                ++i; // a line continued after a backslash
            }
            // Any other escaped character is dropped, as Qt drops it.
            chopLimit = current.size();
            continue;
        }
        if (c == '"') {
            ++i;
            currentQuoted = true;
            quoted = !quoted;
            if (!quoted) {
                skipSpaces();
                chopLimit = current.size();
            }
            continue;
        }
        if (c == ',' && !quoted) {
            if (!currentQuoted)
                chopTrailing(chopLimit);
            result.list = true;
            current.clear();
            currentQuoted = false;
            ++i;
            skipSpaces();
            chopLimit = 0;
            continue;
        }
        qsizetype j = i + 1;
        while (j < n && text[j] != '\\' && text[j] != '"' && text[j] != ',')
            ++j;
        current += QString::fromUtf8(text.sliced(i, j - i));
        i = j;
    }
    if (chopAtEnd && !currentQuoted)
        chopTrailing(chopLimit);
    return result;
}

std::optional<QString> qtStringValue(const QString& s) {
    if (!s.startsWith(u'@'))
        return s;
    // Qt's splitArgs: the items between the parentheses, separated by single spaces.
    auto argumentCount = [&](qsizetype open) {
        qsizetype count = 0;
        for (qsizetype k = open + 1; k < s.size(); ++k)
            count += s[k] == u' ' || s[k] == u')';
        return count;
    };
    if (s.endsWith(u')')) {
        if (s.startsWith(QLatin1String("@ByteArray(")) || s.startsWith(QLatin1String("@Variant(")) ||
            s.startsWith(QLatin1String("@DateTime(")) || s == QLatin1String("@Invalid()"))
            return std::nullopt;
        if (s.startsWith(QLatin1String("@String(")))
            return s.mid(8).chopped(1);
        if ((s.startsWith(QLatin1String("@Rect(")) && argumentCount(5) == 4) ||
            (s.startsWith(QLatin1String("@Size(")) && argumentCount(5) == 2) ||
            (s.startsWith(QLatin1String("@Point(")) && argumentCount(6) == 2))
            return std::nullopt;
    }
    if (s.startsWith(QLatin1String("@@")))
        return s.mid(1);
    return s;
}

QByteArray qtEscapedString(const QString& value) {
    QByteArray out;
    bool needsQuotes = false;
    // A character written as \x takes every hex digit after it, so a hex digit that follows one is escaped
    // too.
    bool escapeNextIfDigit = false;
    for (const QChar qc : value) {
        const char16_t c = qc.unicode();
        if (c == ';' || c == ',' || c == '=')
            needsQuotes = true;
        if (escapeNextIfDigit && isHexDigit(c)) {
            out += "\\x" + QByteArray::number(c, 16);
            continue;
        }
        escapeNextIfDigit = false;
        switch (c) {
        case '\0':
            out += "\\0";
            escapeNextIfDigit = true;
            break;
        case '\a':
            out += "\\a";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\v':
            out += "\\v";
            break;
        case '"':
        case '\\':
            out += '\\';
            out += char(c);
            break;
        default:
            if (c <= 0x1f || c >= 0x7f) {
                out += "\\x" + QByteArray::number(c, 16);
                escapeNextIfDigit = true;
            } else {
                out += char(c);
            }
        }
    }
    if (needsQuotes || out.startsWith(' ') || out.endsWith(' '))
        return '"' + out + '"';
    return out;
}

std::optional<QByteArray> xfceUnescaped(QByteArrayView text) {
    QByteArray out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        if (i + 1 == text.size())
            return std::nullopt;
        switch (text[++i]) {
        case ' ':
            out += ' ';
            break;
        case 'n':
            out += '\n';
            break;
        case 't':
            out += '\t';
            break;
        case 'r':
            out += '\r';
            break;
        case '\\':
            out += '\\';
            break;
        default:
            out += '\\';
            out += text[i];
        }
    }
    return out;
}

QByteArray xfceEscaped(const QByteArray& utf8) {
    QByteArray out;
    qsizetype i = 0;
    for (; i < utf8.size() && utf8[i] == ' '; ++i)
        out += "\\ ";
    for (; i < utf8.size(); ++i) {
        switch (utf8[i]) {
        case ' ': {
            // A space is escaped only when nothing but blanks follows, which the reader would drop.
            qsizetype k = i + 1;
            while (k < utf8.size() && QChar::isSpace(uchar(utf8[k])) && uchar(utf8[k]) < 0x80)
                ++k;
            out += k == utf8.size() ? "\\ " : " ";
            break;
        }
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\\':
            out += "\\\\";
            break;
        default:
            out += utf8[i];
        }
    }
    return out;
}

} // namespace pegwillow::SettingsSyntax
