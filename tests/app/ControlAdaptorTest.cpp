#include "app/ControlAdaptor.h"

#include "app/AppDelegate.h"
#include "platform/Defaults.h"
#include "support/FakePasteboard.h"
#include "support/FakeScreens.h"
#include "support/FakeSounds.h"
#include "support/ManualClock.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QImage>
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
};

TEST_F(ControlAdaptorTest, NothingIsDoneBeforeTheControllerIsThere) {
    ControlAdaptor control;
    QString reason;
    EXPECT_FALSE(control.Hang({capture("a.png")}, reason));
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
    EXPECT_EQ(control.List(), QStringList({a, b}));
    EXPECT_GE(changed, 1);

    // Stops at the first file that cannot be hung and names it; the ones before it stay hung.
    const QString c = capture("c.png");
    ASSERT_TRUE(QFile::remove(c));
    QString missing;
    EXPECT_FALSE(control.Hang({capture("d.png"), c, capture("e.png")}, missing));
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
    EXPECT_TRUE(app.isRevealed());
    control.Show();
    EXPECT_TRUE(app.isRevealed());
    control.Hide();
    EXPECT_FALSE(app.isRevealed());
    control.Hide();
    EXPECT_FALSE(app.isRevealed());
    control.Toggle();
    EXPECT_TRUE(app.isRevealed());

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

} // namespace
