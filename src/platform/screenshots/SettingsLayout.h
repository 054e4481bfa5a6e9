#pragma once

#include "platform/screenshots/SettingsFile.h"

#include <QByteArray>
#include <QString>

#include <vector>

namespace pegwillow {

// Where each group header and key line of a settings file lies and what it says, as the file's own tool
// parses it: KConfig's, Qt's and libxfce4util's readers, followed rule for rule.
struct SettingsLayout {
    // One [group] header with the lines under it, or the part before the first header.
    struct Section {
        QString group;
        bool matchable = true; // false for a name the tool itself can never address
        bool header = false;
        bool immutable = false;
        qsizetype begin = 0; // start of the header line
        // After the header or the last key line under it; -1 when the part before the first header has none.
        qsizetype contentEnd = -1;
    };
    // One key line. Byte offsets: the physical line starts at begin and its terminator ends at end; the key
    // starts at textBegin, its value at valueBegin, and both end at textEnd.
    struct Line {
        QString group;
        QString key;
        bool matchable = true; // false for localized variants and names that cannot be decoded
        QString order;         // qsettings: the section as Qt orders it when later keys override earlier ones
        qsizetype begin = 0, textBegin = 0, valueBegin = 0, textEnd = 0, end = 0;
        bool immutable = false;
        bool deleted = false;
        bool string = true;
        bool undecodable = false;
        QString value;
    };

    QString problem;       // empty for a well-formed text; otherwise why not ("line 4: ...")
    QByteArray eol = "\n"; // the file's own line ending
    bool fileImmutable = false;
    std::vector<Section> sections; // the first one is the part before the first header
    std::vector<Line> lines;

    static SettingsLayout of(const QByteArray& text, SettingsFile::Dialect dialect);

    static QString dialectName(SettingsFile::Dialect dialect); // for messages
    // A QSettings key or section name that QSettings itself can address: no empty part between slashes.
    static bool isQtPath(const QString& path);
    // libxfce4util reads with fgets into LINE_MAX (8192) bytes: a longer line reads as two.
    static constexpr qsizetype xfceLineLimit = 8191;
};

} // namespace pegwillow
