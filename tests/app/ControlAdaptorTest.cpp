#include "app/ControlAdaptor.h"

#include "app/AppDelegate.h"
#include "app/Reveal.h"
#include "intake/ClipboardWatcher.h"
#include "platform/Defaults.h"
#include "support/Decodes.h"
#include "support/FakePasteboard.h"
#include "support/FakeScreens.h"
#include "support/FakeSounds.h"
#include "support/ImageFixtures.h"
#include "support/ManualClock.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QUrl>

#include <gtest/gtest.h>

using namespace pegwillow;
using namespace pegwillow::testing;

namespace {

class ControlAdaptorTest : public ::testing::Test {
protected:
    ControlAdaptorTest() {
        screens.screens = {FakeScreens::make("main", {0, 0, 1440, 900})};
        screens.pointer = {700, 450};
        PreferencesDomain("com.apple.screencapture").set("location", env.makeFolder("shots"));
        Defaults::standard().set("welcomed", true);
    }
    TestEnvironment env;
    ManualClock clock;
    FakeSounds sounds;
    FakeScreens screens;
    FakePasteboard pasteboard;
    QString captures = env.makeFolder("captures");

    QString capture(const QString& name) {
        QImage image(200, 120, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        const QString path = captures + "/" + name;
        EXPECT_TRUE(image.save(path, "PNG"));
        return path;
    }

    static QByteArray encoded(const char* format) {
        QImage image(64, 48, QImage::Format_RGB32);
        image.fill(Qt::darkMagenta);
        return ImageFixtures::encoded(image, format);
    }

    QStringList inboxFiles() const {
        return QDir(env.inbox()).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    }
};

// A PNG whose header claims `width` x `height` pixels, and nothing after it.
QByteArray pngHeader(quint32 width, quint32 height) {
    auto be = [](quint32 v) {
        const char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
        return QByteArray(b, 4);
    };
    const QByteArray chunk = "IHDR" + be(width) + be(height) + QByteArray("\x08\x02\x00\x00\x00", 5);
    quint32 crc = 0xFFFFFFFFu;
    for (const char c : chunk) {
        crc ^= quint8(c);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + be(13) + chunk + be(~crc);
}

TEST_F(ControlAdaptorTest, NothingIsDoneBeforeTheControllerIsThere) {
    ControlAdaptor control;
    QString reason;
    EXPECT_FALSE(control.Hang({capture("a.png")}, reason));
    EXPECT_FALSE(control.HangImage(encoded("PNG"), reason));
    EXPECT_FALSE(QDir(env.inbox()).exists());
    EXPECT_TRUE(control.List().isEmpty());
    EXPECT_FALSE(control.Copy(1));
    bool quit = false;
    control.quit = [&] { quit = true; };
    control.Quit();
    EXPECT_FALSE(quit);
}

TEST_F(ControlAdaptorTest, CommandsActOnTheLine) {
    AppDelegate app;
    app.applicationDidFinishLaunching();
    ControlAdaptor control;
    control.setDelegate(&app);
    int changed = 0;
    QObject::connect(&control, &ControlAdaptor::Changed, [&] { ++changed; });

    const QString a = capture("a.png"), b = capture("b.png");
    QString reason;
    ASSERT_TRUE(control.Hang({a, b}, reason)) << reason.toStdString();
    settleDecodes(clock);
    EXPECT_EQ(control.List(), QStringList({a, b}));
    EXPECT_GE(changed, 1);

    // Stops at the first file that cannot be hung and names it; the ones before it stay hung.
    const QString c = capture("c.png");
    ASSERT_TRUE(QFile::remove(c));
    QString missing;
    EXPECT_FALSE(control.Hang({capture("d.png"), c, capture("e.png")}, missing));
    settleDecodes(clock);
    EXPECT_TRUE(missing.contains(c)) << missing.toStdString();
    EXPECT_EQ(control.List(), QStringList({a, b, captures + "/d.png"}));
    QString relative;
    EXPECT_FALSE(control.Hang({"a.png"}, relative));
    EXPECT_TRUE(relative.contains("absolute")) << relative.toStdString();

    // Copy counts from 1, as list prints.
    const int writes = pasteboard.writes;
    EXPECT_TRUE(control.Copy(2));
    EXPECT_EQ(pasteboard.writes, writes + 1);
    ASSERT_FALSE(pasteboard.items.empty());
    EXPECT_EQ(pasteboard.items.front().data(Pasteboard::fileURL),
              QUrl::fromLocalFile(b).toEncoded() + "\r\n");
    for (int outside : {0, -1, 4})
        EXPECT_FALSE(control.Copy(outside)) << outside;
    EXPECT_EQ(pasteboard.writes, writes + 1);

    // Show and Hide are idempotent, unlike Toggle.
    control.Show();
    EXPECT_TRUE(app.reveal().isRevealed());
    control.Show();
    EXPECT_TRUE(app.reveal().isRevealed());
    control.Hide();
    EXPECT_FALSE(app.reveal().isRevealed());
    control.Hide();
    EXPECT_FALSE(app.reveal().isRevealed());
    control.Toggle();
    EXPECT_TRUE(app.reveal().isRevealed());

    changed = 0;
    control.Clear();
    // The items fall one after another.
    clock.advance(1.0);
    QCoreApplication::processEvents();
    EXPECT_TRUE(control.List().isEmpty());
    EXPECT_GE(changed, 1);

    bool quit = false;
    control.quit = [&] { quit = true; };
    control.Quit();
    EXPECT_TRUE(quit);
}

TEST_F(ControlAdaptorTest, AnImageSentAsBytesIsKeptInTheInboxAndHung) {
    AppDelegate app;
    app.applicationDidFinishLaunching();
    ControlAdaptor control;
    control.setDelegate(&app);

    const QByteArray png = encoded("PNG");
    QString reason;
    ASSERT_TRUE(control.HangImage(png, reason)) << reason.toStdString();
    settleDecodes(clock);
    ASSERT_EQ(control.List().size(), 1);
    const QString hung = control.List().first();
    // Named and written as a copied image is: no staging file is left behind.
    EXPECT_EQ(inboxFiles(), QStringList{QFileInfo(hung).fileName()});
    EXPECT_EQ(QFileInfo(hung).absolutePath(), QFileInfo(env.inbox()).absoluteFilePath());
    EXPECT_EQ(QFileInfo(hung).fileName(), "Clipboard " + ClipboardWatcher::stamp() + ".png");
    QFile file(hung);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), png);
    file.close();

    // Another format is stored as PNG.
    clock.advance(2.0);
    ASSERT_TRUE(control.HangImage(encoded("JPEG"), reason)) << reason.toStdString();
    settleDecodes(clock);
    ASSERT_EQ(control.List().size(), 2);
    const QString converted = control.List().last();
    EXPECT_NE(converted, hung);
    QImageReader reader(converted);
    EXPECT_EQ(reader.format(), "png");
    EXPECT_EQ(reader.read().size(), QSize(64, 48));
}

TEST_F(ControlAdaptorTest, BytesThatAreNoImageAreRefusedAndNothingIsWritten) {
    AppDelegate app;
    app.applicationDidFinishLaunching();
    ControlAdaptor control;
    control.setDelegate(&app);

    struct Row {
        const char* what;
        QByteArray bytes;
    };
    const Row rows[] = {
        {"empty", QByteArray()},
        {"garbage", QByteArray("this is not a picture at all\n")},
        {"a truncated PNG", encoded("PNG").left(60)},
        {"a header past the pixel limit", pngHeader(10000, 8001)},
        {"more than 64 MiB", QByteArray(67'108'865, '\0')},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        QString reason;
        EXPECT_FALSE(control.HangImage(r.bytes, reason));
        EXPECT_FALSE(reason.isEmpty());
        EXPECT_TRUE(reason.endsWith('.')) << reason.toStdString();
        EXPECT_TRUE(control.List().isEmpty());
        EXPECT_EQ(inboxFiles(), QStringList());
    }
}

} // namespace
