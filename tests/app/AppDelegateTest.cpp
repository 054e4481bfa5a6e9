#include "app/AppDelegate.h"

#include "intake/ScreenshotWatcher.h"
#include "platform/Defaults.h"
#include "support/FakeScreens.h"
#include "support/FakeSounds.h"
#include "support/LogCapture.h"
#include "support/ManualClock.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace pegwillow;
using namespace pegwillow::testing;

namespace {

class AppDelegateTest : public ::testing::Test {
protected:
    AppDelegateTest() {
        screens.screens = {FakeScreens::make("main", {0, 0, 1440, 900})};
        screens.pointer = {700, 450};
        PreferencesDomain("com.apple.screencapture").set("location", shots);
    }
    TestEnvironment env;
    ManualClock clock;
    FakeSounds sounds;
    FakeScreens screens;
    QString shots = env.makeFolder("shots");
    // Captures are written outside the watched folders, so that only the test hangs them.
    QString captures = env.makeFolder("captures");

    QString capture(const QString& name) {
        QImage image(200, 120, QImage::Format_RGB32);
        image.fill(Qt::darkGreen);
        const QString path = captures + "/" + name;
        EXPECT_TRUE(image.save(path, "PNG"));
        return path;
    }
    void welcomed() { Defaults::standard().set("welcomed", true); }
    // The item-list subscription is delivered on the main run loop.
    void deliver() {
        QCoreApplication::processEvents();
        clock.runPending();
    }
};

TEST_F(AppDelegateTest, CapacityFollowsThePanelWidthAndTheKeepSetting) {
    struct Row {
        double width;
        const char* size;
        std::optional<int> keep;
        int visible, max;
    };
    const Row rows[] = {{1000, "medium", {}, 4, 4},  {1000, "medium", 25, 4, 25},   {300, "medium", {}, 3, 3},
                        {4000, "small", {}, 12, 12}, {4000, "small", 100, 12, 100}, {1440, "large", {}, 5, 5},
                        {1440, "medium", 30, 7, 7}};
    for (const Row& r : rows) {
        screens.screens = {FakeScreens::make("s", {0, 0, r.width, 900})};
        Defaults::standard().set("lineSize", r.size);
        if (r.keep)
            Defaults::standard().set("keepOnLine", *r.keep);
        else
            Defaults::standard().remove("keepOnLine");
        AppDelegate app;
        app.placeOnScreen(std::nullopt);
        app.updateCapacity();
        EXPECT_EQ(app.line().visibleCount, r.visible) << r.width << " " << r.size;
        EXPECT_EQ(app.line().maxItems, r.max) << r.width << " " << r.size;
    }
}

TEST_F(AppDelegateTest, ThePanelSpansTheVisibleWidthJustBelowTheTopBar) {
    screens.screens = {FakeScreens::make("left", {0, 0, 1440, 900}),
                       FakeScreens::make("right", {1440, 100, 1280, 800})};
    screens.pointer = {2000, 500};
    AppDelegate app;
    app.placeOnScreen(std::nullopt);
    EXPECT_EQ(app.panelScreen()->name, "right");
    EXPECT_EQ(app.panelFrame(), QRectF(1440, 100 + 776 - 210, 1280, 210));

    Defaults::standard().set("lineSize", "small");
    app.placeOnScreen(screens.screens[0]);
    EXPECT_EQ(app.panelFrame(), QRectF(0, 876 - 189, 1440, 189));

    // No screen under the pointer: the main screen; no screen at all: the frame stays.
    screens.pointer = {-500, -500};
    EXPECT_EQ(AppDelegate::screenUnderPointer()->name, "left");
    screens.screens.clear();
    EXPECT_FALSE(AppDelegate::screenUnderPointer());
    app.placeOnScreen(std::nullopt);
    EXPECT_EQ(app.panelFrame(), QRectF(0, 876 - 189, 1440, 189));
}

TEST_F(AppDelegateTest, FirstRunShowsTheLinePinnedForFiveSecondsOnce) {
    {
        AppDelegate app;
        app.applicationDidFinishLaunching();
        EXPECT_TRUE(Defaults::standard().boolean("welcomed"));
        EXPECT_TRUE(app.isPresent());
        EXPECT_TRUE(app.isRevealed());
        EXPECT_TRUE(app.line().revealed());
        EXPECT_TRUE(app.keepOpen());
        clock.advance(4.9);
        EXPECT_TRUE(app.isRevealed());
        clock.advance(0.2);
        EXPECT_FALSE(app.wanted());
        EXPECT_FALSE(app.keepOpen());
        EXPECT_FALSE(app.isPresent());
        EXPECT_FALSE(app.isRevealed());
    }
    AppDelegate second;
    second.applicationDidFinishLaunching();
    EXPECT_FALSE(second.isPresent());
    EXPECT_FALSE(second.isRevealed());
}

TEST_F(AppDelegateTest, SomethingHungDuringTheWelcomeKeepsTheLineOpen) {
    AppDelegate app;
    app.applicationDidFinishLaunching();
    clock.advance(1);
    app.hangCapture(capture("during.png"), true);
    clock.advance(10);
    deliver();
    EXPECT_TRUE(app.keepOpen());
    EXPECT_TRUE(app.wanted());
    EXPECT_TRUE(app.isPresent());
}

TEST_F(AppDelegateTest, LaunchWithRestoredItemsPeeksForTwoAndAHalfSeconds) {
    welcomed();
    const QString a = capture("a.png");
    Defaults::standard().set("pegged", QJsonArray{a});
    AppDelegate app;
    app.applicationDidFinishLaunching();
    EXPECT_EQ(app.line().liveCount(), 1);
    EXPECT_TRUE(app.isPresent());
    EXPECT_TRUE(app.isRevealed());
    EXPECT_DOUBLE_EQ(app.peekUntil(), clock.now() + 2.5);
}

TEST_F(AppDelegateTest, HangCaptureLowersTheLineUnlessQuiet) {
    welcomed();
    AppDelegate app;
    app.applicationDidFinishLaunching();
    EXPECT_FALSE(app.isPresent());

    Defaults::standard().set("quietHang", true);
    app.hangCapture(capture("quiet.png"), true);
    EXPECT_EQ(app.line().liveCount(), 1);
    EXPECT_TRUE(app.wanted());
    EXPECT_TRUE(app.isPresent());
    EXPECT_FALSE(app.isRevealed());

    Defaults::standard().set("quietHang", false);
    app.hangCapture(capture("loud.png"), false);
    EXPECT_EQ(app.line().liveCount(), 2);
    EXPECT_TRUE(app.isRevealed());
    EXPECT_DOUBLE_EQ(app.peekUntil(), clock.now() + 2.5);
}

TEST_F(AppDelegateTest, TheSameFileTwiceHangsOnceButRenewsThePeek) {
    welcomed();
    AppDelegate app;
    app.applicationDidFinishLaunching();
    const QString a = capture("twice.png");
    app.hangCapture(a, true);
    clock.advance(2);
    app.hangCapture(a, false);
    EXPECT_EQ(app.line().items().size(), 1u);
    EXPECT_DOUBLE_EQ(app.peekUntil(), clock.now() + 2.5);
}

TEST_F(AppDelegateTest, AnUnhangableCaptureLetsTheEmptyLineGoAfterSevenTenths) {
    welcomed();
    AppDelegate app;
    app.applicationDidFinishLaunching();
    QFile bad(captures + "/bad.png");
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write("no image here");
    bad.close();
    app.hangCapture(bad.fileName(), true);
    EXPECT_TRUE(app.isPresent()); // comeDown happened before the hang failed
    clock.advance(0.69);
    EXPECT_TRUE(app.wanted());
    clock.advance(0.02);
    EXPECT_FALSE(app.wanted());
    EXPECT_FALSE(app.isPresent());
}

TEST_F(AppDelegateTest, TakingEverythingDownDismissesThePanel) {
    welcomed();
    AppDelegate app;
    app.applicationDidFinishLaunching();
    app.hangCapture(capture("x.png"), true);
    app.hangCapture(capture("y.png"), true);
    deliver();
    app.line().clear();
    clock.advance(0.1); // both dropped
    deliver();
    EXPECT_EQ(app.line().liveCount(), 0);
    clock.advance(0.65);
    deliver();
    EXPECT_TRUE(app.wanted());
    clock.advance(0.1);
    EXPECT_FALSE(app.wanted());
    EXPECT_FALSE(app.isRevealed());
}

TEST_F(AppDelegateTest, WatchersCoverTheScreenshotFolderTheDesktopAndExtraFolders) {
    welcomed();
    const QString extraA = env.makeFolder("extra A"), extraB = env.makeFolder("extra B");
    Defaults::standard().set("extraFolders", QJsonArray{extraA, env.root() + "/gone", shots, extraB});
    AppDelegate app;
    app.applicationDidFinishLaunching();
    ASSERT_TRUE(app.watcher());
    EXPECT_EQ(app.watcher()->folder(), shots);
    EXPECT_FALSE(app.safetyWatcher());
    QStringList folders;
    for (const auto& w : app.folderWatchers())
        folders << w->folder();
    EXPECT_EQ(folders, (QStringList{extraA, shots, extraB}));

    Defaults::standard().set("inboxEnabled", true);
    app.startWatcher();
    ASSERT_TRUE(app.safetyWatcher());
    EXPECT_EQ(app.safetyWatcher()->folder(), env.desktop());
    EXPECT_TRUE(app.safetyWatcher()->onlyTaggedScreenshots());

    // With the screenshot folder on the Desktop there is no second Desktop watcher.
    PreferencesDomain("com.apple.screencapture").set("location", env.desktop());
    app.startWatcher();
    EXPECT_EQ(app.watcher()->folder(), env.desktop());
    EXPECT_FALSE(app.safetyWatcher());
}

TEST_F(AppDelegateTest, ATerminationSignalEndsTheProcessWithStatusZero) {
    welcomed();
    AppDelegate app;
    std::optional<int> status;
    app.exitProcess = [&](int s) { status = s; };
    app.applicationDidFinishLaunching();
    // The signal stays pending while blocked; the signalfd reads it on the event loop.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // Directed at this thread only, so no other thread of the test process can take it.
    ASSERT_EQ(::pthread_kill(::pthread_self(), SIGHUP), 0);
    for (int i = 0; i < 100 && !status; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    EXPECT_EQ(status, 0);
}

} // namespace
