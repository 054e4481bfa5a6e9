#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

// How each tool's own library escapes names and values in its settings files, byte for byte: KConfig's
// printableToString/stringToPrintable, Qt's iniUnescapedKey/iniEscapedKey/iniUnescapedStringList/
// iniEscapedString, and libxfce4util's simple_parse_line/simple_escape.
namespace pegwillow::SettingsSyntax {

// Strict UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
bool isUtf8(QByteArrayView bytes);

enum class KConfigString { group, key, value };
// The bytes KConfig reads for an escaped name or value; nothing for an escape KConfig rejects.
std::optional<QByteArray> kconfigUnescaped(QByteArrayView text);
QByteArray kconfigEscaped(const QByteArray& utf8, KConfigString type);

// A section or key name as QSettings decodes it ('\' is '/', %XX and %UXXXX are characters).
QString qtUnescapedKey(QByteArrayView text);
QByteArray qtEscapedKey(const QString& key);
struct QtValue {
    bool list = false; // an unquoted comma: a string list
    QString string;
};
QtValue qtUnescapedValue(QByteArrayView text);
// The value QSettings reads as a string, or nothing for @ByteArray(...), @Variant(...), @Invalid() and the
// other typed forms; "@@x" is the string "@x".
std::optional<QString> qtStringValue(const QString& decoded);
// A string escaped as Qt 5's QSettings writes it without an INI codec: non-ASCII as \x escapes, which every
// Qt version reads back.
QByteArray qtEscapedString(const QString& value);

// libxfce4util unescapes only "\ ", \n, \t, \r and \\; nothing for a value ending in a lone backslash, which
// libxfce4util reads past its end.
std::optional<QByteArray> xfceUnescaped(QByteArrayView text);
QByteArray xfceEscaped(const QByteArray& utf8);

// Blanks as both QByteArray::trimmed and g_ascii_isspace see them.
inline bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

} // namespace pegwillow::SettingsSyntax
