#pragma once

#include <QString>

#include <optional>

namespace pegwillow {

// One key in a screenshot tool's own settings file, read the way the tool itself reads it and written so that
// every other byte of the file stays as it was. The file belongs to the tool: it is never created, and never
// written when anything about it is unexpected.
class SettingsFile {
public:
    enum class Dialect {
        kconfig,   // KDE KConfig files, e.g. ~/.config/spectaclerc
        qsettings, // Qt QSettings IniFormat, e.g. ~/.config/flameshot/flameshot.ini,
                   // ~/.config/ksnip/ksnip.conf
        xfcerc,    // Xfce's XfceRc files, e.g. ~/.config/xfce4/xfce4-screenshooter
    };
    enum class State { ok, missing, unreadable, malformed, symbolicLink, notRegular };
    struct Entry {
        State state = State::missing;
        // Decoded; absent when the key is absent, deleted, or holds something other than a string. A symbolic
        // link is read through (the tool reads it that way), so it can carry a value, yet is never writable.
        std::optional<QString> value;
        // Whether write may change the key: a regular, well-formed file that this user owns with the owner's
        // write bit set (root: anyone's, with any write bit set, so root too leaves a read-only file alone),
        // in a folder this user can write; and a key neither marked immutable nor of a type other than
        // string.
        bool writable = false;
        bool operator==(const Entry&) const = default;
    };

    SettingsFile(QString path, Dialect dialect);

    const QString& path() const { return path_; }

    // group: "" = the keys before any [group] header; for qsettings "General" means the same keys, as
    // QSettings does. A nested KConfig group is named with U+001D between its levels, as KConfig names it.
    Entry read(const QString& group, const QString& key) const;

    // Sets (value) or removes (nullopt) the one key; every other byte stays. Atomic: a temporary file in the
    // same folder with the original's permission bits and owner, flushed, then exchanged with the original
    // (renamed over it where the file system cannot exchange). Refused when the file is missing, unreadable,
    // malformed, a symbolic link, not regular or not writable (see Entry::writable), when the result would
    // not read back as written, and when the file changed on disk between this write's own read and the
    // exchange (then it reads again and retries once). A missing key goes at the end of its group; a missing
    // group at the end of the file (KConfig's and Xfce's keys before any header: before the first header).
    // False on any failure, logged with one line naming the file and why.
    bool write(const QString& group, const QString& key, const std::optional<QString>& value) const;

private:
    QString path_;
    Dialect dialect_;
};

} // namespace pegwillow
