#include "platform/LoginItem.h"

#include "platform/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSaveFile>

#include <optional>

namespace pegwillow {

namespace LoginItem {

namespace {

bool isTrue(const QString& value) {
    return value.compare("true", Qt::CaseInsensitive) == 0 || value == "1";
}

bool isFalse(const QString& value) {
    return value.compare("false", Qt::CaseInsensitive) == 0 || value == "0";
}

// The keys of the entry's [Desktop Entry] group with their raw values (the first of a repeated key); nothing
// when there is no entry to read.
std::optional<QHash<QString, QString>> readEntry() {
    QFile file(path());
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return std::nullopt;
    QHash<QString, QString> keys;
    bool inEntry = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith('[')) {
            inEntry = line == "[Desktop Entry]";
            continue;
        }
        const qsizetype eq = line.indexOf('=');
        if (!inEntry || eq < 0)
            continue;
        const QString key = line.left(eq).trimmed();
        if (!keys.contains(key))
            keys.insert(key, line.mid(eq + 1).trimmed());
    }
    return keys;
}

} // namespace

QString path() {
    return Paths::configHome() + "/autostart/pegwillow.desktop";
}

bool isEnabled() {
    const std::optional<QHash<QString, QString>> entry = readEntry();
    if (!entry)
        return false;
    return !isTrue(entry->value("Hidden")) && !isFalse(entry->value("X-GNOME-Autostart-enabled", "true"));
}

QString stringValue(const QString& text) {
    QString out;
    for (const QChar c : text) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\t')
            out += "\\t";
        else if (c == '\r')
            out += "\\r";
        else
            out += c;
    }
    return out;
}

QString execValue(const QString& program) {
    // Characters that force an argument into double quotes; inside them, four need a backslash.
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    static const QString escapedInQuotes = QStringLiteral("\"`$\\");
    bool quote = program.isEmpty();
    for (const QChar c : program)
        quote = quote || reserved.contains(c);
    QString arg;
    if (quote) {
        arg += '"';
        for (const QChar c : program) {
            if (escapedInQuotes.contains(c))
                arg += '\\';
            arg += c;
        }
        arg += '"';
    } else {
        arg = program;
    }
    arg.replace('%', "%%"); // field codes
    // The value is a string too, and string escapes are undone before the quoting is read.
    return stringValue(arg);
}

bool enable(const QString& program) {
    const QString file = path();
    if (!QDir().mkpath(QFileInfo(file).absolutePath()))
        return false;
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    const QString entry = QStringLiteral("[Desktop Entry]\n"
                                         "Type=Application\n"
                                         "Name=Pegwillow\n"
                                         "Comment=Keeps your recent captures on a line below the top of the "
                                         "screen\n"
                                         "Exec=%1\n"
                                         "TryExec=%2\n"
                                         "Terminal=false\n"
                                         "X-GNOME-Autostart-enabled=true\n")
                              .arg(execValue(program), stringValue(program));
    const QByteArray bytes = entry.toUtf8();
    if (out.write(bytes) != bytes.size())
        return false;
    return out.commit();
}

bool starts(const QString& program) {
    const std::optional<QHash<QString, QString>> entry = readEntry();
    return entry && entry->value("Exec") == execValue(program);
}

void follow(const QString& program) {
    if (isEnabled() && !starts(program))
        enable(program);
}

bool isBuildProgram(const QString& program, const QString& buildFolder) {
    if (buildFolder.isEmpty())
        return false;
    const QString folder = QDir::cleanPath(buildFolder) + '/';
    return QDir::cleanPath(program).startsWith(folder);
}

bool disable() {
    const QString file = path();
    if (!QFileInfo::exists(file) && !QFileInfo(file).isSymLink())
        return true;
    return QFile::remove(file);
}

} // namespace LoginItem

} // namespace pegwillow
