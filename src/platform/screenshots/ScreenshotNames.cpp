#include "platform/screenshots/ScreenshotNames.h"

#include "platform/ExtendedAttributes.h"

#include <QFile>
#include <QRegularExpression>
#include <QtEndian>

#include <array>

namespace pegwillow::ScreenshotNames {

namespace {

struct Pattern {
    const char* tool;
    QRegularExpression name;
};

// Each tool's default names, with the counter some add when the name is taken. An extension is any: the
// watcher has already told images and recordings from other files.
const std::array<Pattern, 8>& patterns() {
    static const std::array<Pattern, 8> table{{
        // "Screenshot from 2026-12-18 18-52-15.png", taken: "… - 1.png" (gnome-screenshot), "…-1.png" (GNOME
        // Shell); GNOME before 42 wrote colons in the time.
        {"GNOME",
         QRegularExpression(R"(^Screenshot from \d{4}-\d\d-\d\d \d\d[-:]\d\d[-:]\d\d( ?- ?\d+)?\.\w+$)")},
        // "Screencast from 2026-12-18 18-52-15.webm"; GNOME before 42: "Screencast from 18.12.2026 18:52:15".
        {"GNOME", QRegularExpression(R"(^Screencast from [\d\-. :]+\.\w+$)")},
        // "Screenshot_20261218_185437.png", and "Screencast_…" for its recordings.
        {"Spectacle", QRegularExpression(R"(^Screen(shot|cast)_\d{8}_\d{6}(-\d+)?\.\w+$)")},
        // "Screenshot_2026-12-18_18-54-37.png"
        {"Xfce Screenshooter",
         QRegularExpression(R"(^Screenshot_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d(-\d+)?\.\w+$)")},
        // "ksnip_20261218-185628.png"
        {"ksnip", QRegularExpression(R"(^ksnip_\d{8}-\d{6}(_\d+)?\.\w+$)")},
        // "2026-12-18_18-54.png"
        {"Flameshot", QRegularExpression(R"(^\d{4}-\d\d-\d\d_\d\d-\d\d(_\d+)?\.\w+$)")},
        // "2026-12-18-185152_1440x900_scrot.png", "…_scrot_000.png" when taken
        {"scrot", QRegularExpression(R"(^\d{4}-\d\d-\d\d-\d{6}_\d+x\d+_scrot(_\d+)?\.\w+$)")},
        // MATE's screenshot tool: "Screenshot at 2026-12-18 18-52-15.png"
        {"MATE", QRegularExpression(R"(^Screenshot at \d{4}-\d\d-\d\d \d\d[-:]\d\d[-:]\d\d(-\d+)?\.\w+$)")},
    }};
    return table;
}

// Software texts of PNG files, as the tools write them.
constexpr std::array<const char*, 1> softwareNames{"gnome-screenshot"};

} // namespace

QString toolNamed(const QString& fileName) {
    for (const Pattern& pattern : patterns())
        if (pattern.name.match(fileName).hasMatch())
            return QString::fromLatin1(pattern.tool);
    return {};
}

QString softwareOf(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    static const QByteArray signature("\x89PNG\r\n\x1a\n", 8);
    if (file.read(8) != signature)
        return {};
    // Text before the image data is all a tool writes; a limit keeps a hostile file from costing much.
    constexpr qint64 budget = 64 * 1024;
    while (file.pos() < budget) {
        const QByteArray header = file.read(8);
        if (header.size() != 8)
            return {};
        const quint32 length = qFromBigEndian<quint32>(header.constData());
        const QByteArray type = header.mid(4);
        if (type == "IDAT" || type == "IEND" || length > budget)
            return {};
        if (type != "tEXt" && type != "iTXt") {
            if (!file.seek(file.pos() + length + 4))
                return {};
            continue;
        }
        const QByteArray data = file.read(length);
        file.read(4); // the checksum
        if (data.size() != qsizetype(length))
            return {};
        const qsizetype nul = data.indexOf('\0');
        if (nul < 0 || data.left(nul) != "Software")
            continue;
        QByteArray text;
        if (type == "tEXt") {
            text = data.mid(nul + 1);
        } else {
            // iTXt: keyword, compression flag and method, language, translated keyword, then the text.
            if (data.size() < nul + 3 || data.at(nul + 1) != 0)
                continue;
            const qsizetype language = data.indexOf('\0', nul + 3);
            const qsizetype translated = language < 0 ? -1 : data.indexOf('\0', language + 1);
            if (translated < 0)
                continue;
            text = data.mid(translated + 1);
        }
        for (const char* software : softwareNames)
            if (text.trimmed() == software)
                return QString::fromLatin1(software);
    }
    return {};
}

bool isRecognised(const QString& path) {
    static const QString screenCaptureMarker = QStringLiteral("com.apple.metadata:kMDItemIsScreenCapture");
    if (ExtendedAttributes::has(path, screenCaptureMarker))
        return true;
    if (!toolNamed(path.section('/', -1)).isEmpty())
        return true;
    return path.endsWith(QLatin1StringView(".png"), Qt::CaseInsensitive) && !softwareOf(path).isEmpty();
}

} // namespace pegwillow::ScreenshotNames
