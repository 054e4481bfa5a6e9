#include "platform/screenshots/ScreenshotNames.h"
#include "support/ImageFixtures.h"

#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

using namespace pegwillow;

TEST(ScreenshotNamesTest, EachToolsDefaultNamesAndNothingElse) {
    struct Case {
        const char* name;
        const char* tool; // "" for none
    };
    const Case cases[] = {
        {"Screenshot from 2026-12-18 18-52-15.png", "GNOME"},
        {"Screenshot from 2026-12-18 20-17-26 - 1.png", "GNOME"}, // gnome-screenshot, name taken
        {"Screenshot from 2026-12-18 20-17-26-1.png", "GNOME"},   // GNOME Shell, name taken
        {"Screenshot from 2019-03-02 10:11:12.png", "GNOME"},     // before GNOME 42
        {"Screencast from 2026-12-18 20-30-00.webm", "GNOME"},
        {"Screenshot_20261218_185437.png", "Spectacle"},
        {"Screenshot_20261218_185437-2.jpg", "Spectacle"},
        {"Screenshot_2026-12-18_18-54-37.png", "Xfce Screenshooter"},
        {"ksnip_20261218-185628.png", "ksnip"},
        {"2026-12-18_18-54.png", "Flameshot"},
        {"2026-12-18_20-19_1.png", "Flameshot"},
        {"2026-12-18-185152_1440x900_scrot.png", "scrot"},
        {"2026-12-18-185152_1440x900_scrot_000.png", "scrot"},
        {"Screenshot at 2026-12-18 18-52-15.png", "MATE"},
        // Photos, exports and look-alikes stay photos.
        {"IMG_20261218_120000.jpg", ""},
        {"PXL_20261218_185437123.jpg", ""},
        {"Screenshot.png", ""},
        {"Screenshot from my phone.png", ""},
        {"Screenshot_2026121_185437.png", ""},
        {"2026-12-18.png", ""},
        {"holiday 2026-12-18_18-54.png", ""},
        {"ksnip_notes.png", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ScreenshotNames::toolNamed(QString::fromUtf8(c.name)), QString::fromLatin1(c.tool))
            << c.name;
}

namespace {

QByteArray chunk(const QByteArray& type, const QByteArray& data) {
    QByteArray out(4, '\0');
    qToBigEndian<quint32>(quint32(data.size()), out.data());
    return out + type + data + QByteArray(4, '\0'); // the checksum is not read
}

// A real PNG with `extra` chunks after the header chunk, or before the end when `late`.
QByteArray pngWith(const QByteArray& extra, bool late = false) {
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(Qt::blue);
    const QByteArray bytes = pegwillow::testing::ImageFixtures::encoded(image);
    const qsizetype at = late ? bytes.size() - 12 : 8 + 25; // before IEND, or after IHDR
    return bytes.left(at) + extra + bytes.mid(at);
}

} // namespace

TEST(ScreenshotNamesTest, ThePngSoftwareTextNamesGnomesTools) {
    QTemporaryDir dir;
    struct Case {
        const char* what;
        QByteArray bytes;
        const char* software;
    };
    const QByteArray itxt =
        QByteArray("Software") + '\0' + '\0' + '\0' + "en" + '\0' + '\0' + "gnome-screenshot";
    const Case cases[] = {
        {"tEXt", pngWith(chunk("tEXt", QByteArray("Software") + '\0' + "gnome-screenshot")),
         "gnome-screenshot"},
        {"iTXt", pngWith(chunk("iTXt", itxt)), "gnome-screenshot"},
        {"after other text",
         pngWith(chunk("tEXt", QByteArray("Creation Time") + '\0' + "now") +
                 chunk("tEXt", QByteArray("Software") + '\0' + "gnome-screenshot")),
         "gnome-screenshot"},
        {"another program", pngWith(chunk("tEXt", QByteArray("Software") + '\0' + "GIMP 2.10")), ""},
        {"another key", pngWith(chunk("tEXt", QByteArray("Comment") + '\0' + "gnome-screenshot")), ""},
        {"after the image data",
         pngWith(chunk("tEXt", QByteArray("Software") + '\0' + "gnome-screenshot"), true), ""},
        {"no text", pngWith({}), ""},
        {"not a PNG", QByteArray("GIF89a") + QByteArray("Software") + '\0' + "gnome-screenshot", ""},
        {"cut short", pngWith(chunk("tEXt", QByteArray("Software") + '\0' + "gnome-screenshot")).left(40),
         ""},
        {"a chunk claiming 4 GB", QByteArray("\x89PNG\r\n\x1a\n\xff\xff\xff\xfftEXt", 16), ""},
    };
    for (const Case& c : cases) {
        const QString path = dir.path() + "/shot.png";
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(c.bytes);
        file.close();
        EXPECT_EQ(ScreenshotNames::softwareOf(path), QString::fromLatin1(c.software)) << c.what;
    }
    EXPECT_EQ(ScreenshotNames::softwareOf(dir.path() + "/missing.png"), QString());
}
