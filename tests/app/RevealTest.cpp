#include "app/AppDelegate.h"

#include "app/LinePanel.h"
#include "app/Reveal.h"
#include "items/GrabArea.h"
#include "line/CaptureFlight.h"
#include "platform/Defaults.h"
#include "support/Decodes.h"
#include "support/FakeScreens.h"
#include "support/FakeSounds.h"
#include "support/FakeWindowServer.h"
#include "support/ManualClock.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QImage>

#include <gtest/gtest.h>

using namespace pegwillow;
using namespace pegwillow::testing;

namespace {

// A 1440 x 900 screen whose top 24 points are the desktop's top bar: the panel spans 0…1440 and
// 666…876 (medium size), the band 876…900. Every case runs twice: with the window system telling about
// the pointer's movements, and with the pointer looked at 30 times a second.
class RevealTest : public ::testing::TestWithParam<bool> {
protected:
    RevealTest() {
        server.followsPointer = GetParam();
        screens.screens = {FakeScreens::make("main", {0, 0, 1440, 900}),
                           FakeScreens::make("side", {1440, 0, 1280, 800})};
        screens.pointer = far;
        Defaults::standard().set("welcomed", true);
        PreferencesDomain("com.apple.screencapture").set("location", env.makeFolder("shots"));
        app.applicationDidFinishLaunching();
    }
    // A flight still in the air holds a timer of this clock: it lands before the clock goes.
    ~RevealTest() override {
        for (int i = 0; i < 50 && !CaptureFlight::current().empty(); ++i)
            step(0.1);
        EXPECT_TRUE(CaptureFlight::current().empty());
    }
    QString capture(const QString& name) {
        QImage image(300, 200, QImage::Format_RGB32);
        image.fill(Qt::blue);
        const QString path = env.makeFolder("captures") + "/" + name;
        image.save(path);
        return path;
    }
    void moveTo(QPointF point) {
        screens.pointer = point;
        server.move();
    }
    void hangOne() {
        app.hangCapture(capture(QString("c%1.png").arg(++hung)), false);
        settleDecodes(clock);
    }
    // The item-list subscription is delivered by the event loop, the rest by the clock.
    void step(Seconds seconds) {
        QCoreApplication::processEvents();
        clock.advance(seconds);
        QCoreApplication::processEvents();
    }

    TestEnvironment env;
    ManualClock clock;
    FakeSounds sounds;
    FakeScreens screens;
    FakeWindowServer server;
    AppDelegate app;
    int hung = 0;
    const QPointF far{700, 100};
    const QPointF onLine{700, 800};
    const QPointF inBand{300, 890};
};

TEST_P(RevealTest, APeekLastsTwoAndAHalfSecondsThenTheLineGoesUpHalfASecondLater) {
    hangOne();
    EXPECT_TRUE(app.reveal().isRevealed());
    EXPECT_TRUE(app.reveal().isTracking());
    step(2.45);
    EXPECT_TRUE(app.reveal().isRevealed());
    step(0.45);
    EXPECT_TRUE(app.reveal().isRevealed());
    step(0.2); // about 3.0 s, give or take a tick
    EXPECT_FALSE(app.reveal().isRevealed());
    EXPECT_FALSE(app.line().revealed());
    EXPECT_TRUE(app.isPresent()); // hidden, still wanted
}

TEST_P(RevealTest, APointerOnTheLineKeepsItDownUntilItLeavesThePanelAndTheStripAbove) {
    hangOne();
    moveTo(onLine);
    step(5);
    EXPECT_TRUE(app.reveal().isRevealed());
    moveTo({700, 895}); // in the top bar above the panel: still "over" it
    step(2);
    EXPECT_TRUE(app.reveal().isRevealed());
    moveTo(far);
    step(0.45);
    EXPECT_TRUE(app.reveal().isRevealed());
    step(0.15);
    EXPECT_FALSE(app.reveal().isRevealed());
}

TEST_P(RevealTest, APressedCardKeepsTheLineDown) {
    hangOne();
    app.line().setPressedID(app.line().items().front().id);
    step(10);
    EXPECT_TRUE(app.reveal().isRevealed());
    app.line().setPressedID(std::nullopt);
    step(0.6);
    EXPECT_FALSE(app.reveal().isRevealed());
}

TEST_P(RevealTest, APressEndedAfterTheLineWasLeftUnheardSendsItUp) {
    hangOne();
    moveTo(onLine);
    step(5);
    app.line().setPressedID(app.line().items().front().id);
    screens.pointer = far; // warped away: no movement is told
    step(2);
    EXPECT_TRUE(app.reveal().isRevealed());
    app.line().setPressedID(std::nullopt);
    step(0.6);
    EXPECT_FALSE(app.reveal().isRevealed());
}

TEST_P(RevealTest, DraggingOrAMenuKeepsTheLineDown) {
    hangOne();
    step(3.1);
    for (bool* flag : {&GrabView::isDragging, &GrabView::isShowingMenu}) {
        ASSERT_FALSE(app.reveal().isRevealed());
        app.reveal().reveal(false, 0);
        *flag = true;
        step(3);
        EXPECT_TRUE(app.reveal().isRevealed());
        *flag = false;
        step(0.6);
        EXPECT_FALSE(app.reveal().isRevealed());
    }
}

TEST_P(RevealTest, ToggleOpensPinnedUntilThePointerHasVisitedTheLine) {
    app.toggle();
    EXPECT_TRUE(app.isPresent());
    EXPECT_TRUE(app.reveal().isRevealed());
    EXPECT_TRUE(app.reveal().pinned());
    step(10);
    EXPECT_TRUE(app.reveal().isRevealed());
    moveTo(onLine);
    step(0.1);
    EXPECT_FALSE(app.reveal().pinned());
    moveTo(far);
    step(0.6);
    EXPECT_FALSE(app.reveal().isRevealed());
    // An empty line opened by toggle stays wanted until toggled away.
    EXPECT_TRUE(app.wanted());
    app.toggle();
    app.toggle();
    EXPECT_FALSE(app.wanted());
    EXPECT_FALSE(app.isPresent());
    EXPECT_FALSE(app.reveal().isTracking());
}

TEST_P(RevealTest, RestingInTheTopBarRevealsAfterAQuarterSecond) {
    hangOne();
    step(3.1);
    ASSERT_FALSE(app.reveal().isRevealed());
    moveTo(inBand);
    step(0.2);
    EXPECT_FALSE(app.reveal().isRevealed());
    step(0.1);
    EXPECT_TRUE(app.reveal().isRevealed());
    EXPECT_FALSE(app.reveal().pinned());
    moveTo(far);
    step(0.6);
    EXPECT_FALSE(app.reveal().isRevealed());
}

TEST_P(RevealTest, AClickInTheTopBarHidesAndSuppressesUntilTheBandIsLeft) {
    hangOne();
    moveTo(inBand);
    server.press();
    EXPECT_FALSE(app.reveal().isRevealed());
    step(2);
    EXPECT_FALSE(app.reveal().isRevealed()); // resting does nothing while suppressed
    moveTo(far);
    step(0.1);
    moveTo(inBand);
    step(0.3);
    EXPECT_TRUE(app.reveal().isRevealed());
    moveTo(far);
    server.press(); // a click elsewhere changes nothing
    EXPECT_TRUE(app.reveal().isRevealed());
}

TEST_P(RevealTest, TheTopBarRevealCanBeSwitchedOffAndTheBandFollowsThePointersScreen) {
    hangOne();
    step(3.1);
    Defaults::standard().set("menuBarRevealOff", true);
    moveTo(inBand);
    step(2);
    EXPECT_FALSE(app.reveal().isRevealed());
    Defaults::standard().set("menuBarRevealOff", false);
    moveTo({2000, 790}); // the side screen's band
    step(0.3);
    EXPECT_TRUE(app.reveal().isRevealed());
    EXPECT_EQ(app.panel()->screen()->name, "side");
    EXPECT_EQ(app.panel()->frame().width(), 1280);
}

TEST_P(RevealTest, AFullScreenWindowKeepsThePanelAwayUnlessAllowed) {
    server.fullScreen = {"main"};
    hangOne();
    EXPECT_FALSE(app.isPresent());
    EXPECT_FALSE(app.reveal().isRevealed());
    moveTo(inBand);
    step(1);
    EXPECT_FALSE(app.reveal().isRevealed());
    Defaults::standard().set("showOverFullScreen", true);
    hangOne();
    EXPECT_TRUE(app.isPresent());
    EXPECT_TRUE(app.reveal().isRevealed());
}

// A pointer on row r of a screen (Qt's rows, counted from the screen's top) lies at y = top - r.
TEST_P(RevealTest, EveryRowOfAScreenFromTheTopOneToTheLastIsOnThatScreen) {
    struct Case {
        std::vector<Screen> screens;
        int screen;
        double row;
        bool inBand;
    };
    const std::vector<Screen> one = {FakeScreens::make("main", {0, 0, 1440, 900})};
    const std::vector<Screen> two = screens.screens;
    const Case cases[] = {
        {one, 0, 0, true}, {one, 0, 1, true}, {one, 0, 899, false},
        {two, 0, 0, true}, {two, 0, 1, true}, {two, 0, 899, false},
        {two, 1, 0, true}, {two, 1, 1, true}, {two, 1, 799, false},
    };
    for (const Case& c : cases) {
        const Screen& s = c.screens[size_t(c.screen)];
        const QPointF at(s.frame.x() + 300, s.frame.y() + s.frame.height() - c.row);
        SCOPED_TRACE(::testing::Message()
                     << qPrintable(s.name) << " of " << c.screens.size() << ", row " << c.row);
        screens.screens = c.screens;
        moveTo(at);
        ASSERT_TRUE(LinePanel::screenUnderPointer());
        EXPECT_EQ(LinePanel::screenUnderPointer()->name, s.name);
        if (!c.inBand)
            continue;
        // Resting there brings the line down on that screen, and a click there is a top-bar click.
        hangOne();
        moveTo(far);
        step(3.1);
        ASSERT_FALSE(app.reveal().isRevealed());
        moveTo(at);
        step(0.3);
        EXPECT_TRUE(app.reveal().isRevealed());
        EXPECT_EQ(app.panel()->screen()->name, s.name);
        step(2); // the pointer in the top bar right above the panel keeps it down
        EXPECT_TRUE(app.reveal().isRevealed());
        server.press();
        EXPECT_FALSE(app.reveal().isRevealed());
        moveTo(far);
        step(0.1);
    }
}

TEST_P(RevealTest, TheBandIsTheTopBarOrTheStatusBarThickness) {
    EXPECT_EQ(Reveal::menuBarBand(screens.screens[0]), QRectF(0, 876, 1440, 24));
    Screen bare{"bare", {0, 0, 1000, 700}, {0, 0, 1000, 700}, 1};
    EXPECT_EQ(Reveal::menuBarBand(bare), QRectF(0, 676, 1000, 24));
    Screen tall{"tall", {100, 50, 800, 600}, {100, 50, 800, 560}, 1};
    EXPECT_EQ(Reveal::menuBarBand(tall), QRectF(100, 610, 800, 40));
}

TEST_P(RevealTest, ThePanelTakesTheMouseOnlyOverCardsOrTheScrollingStrip) {
    Defaults::standard().set("quietHang", false);
    for (int i = 0; i < 10; ++i)
        hangOne();
    // Ten cards, three visible: a scrollable line when a keep setting is present.
    app.line().visibleCount = 3;
    app.line().hitRects.clear();
    app.line().hitRects.insert(QUuid::createUuid(), QRectF(600, 40, 144, 100));
    app.line().hitRects.insert(QUuid::createUuid(), QRectF(800, 40, 144, 100));
    const double top = 876;
    auto at = [&](double x, double y) { return QPointF(x, top - y); }; // panel coordinates → global
    struct Row {
        QPointF point;
        bool keep, takesMouse;
    };
    const Row rows[] = {{at(650, 90), false, true},  {at(597, 90), false, true}, {at(595, 90), false, false},
                        {at(770, 90), false, false}, {at(770, 90), true, true},  {at(100, 37), true, true},
                        {at(100, 30), true, false},  {at(100, 144), true, true}, {at(100, 145), true, false}};
    for (const Row& r : rows) {
        if (r.keep)
            Defaults::standard().set("keepOnLine", 25);
        else
            Defaults::standard().remove("keepOnLine");
        app.reveal().updateMousePassThrough(r.point);
        EXPECT_EQ(!app.panel()->ignoresMouseEvents(), r.takesMouse) << r.point.x() << "," << r.point.y();
    }
}

TEST_P(RevealTest, TheTrackingTimerRunsOnlyWhileThePanelIsWanted) {
    EXPECT_FALSE(app.reveal().isTracking());
    EXPECT_EQ(clock.repeatingCount(), 0);
    hangOne();
    EXPECT_TRUE(app.reveal().isTracking());
    app.line().clear();
    step(0.1);
    step(1.0); // 0.7 s after the line emptied
    EXPECT_FALSE(app.wanted());
    EXPECT_FALSE(app.reveal().isTracking());
    step(10); // the cards' motions settle too: no timer is left running
    EXPECT_EQ(clock.repeatingCount(), 0);
}

TEST_P(RevealTest, AStillPointerWakesNothingAndAMovingOneAtMostThirtyTimesASecond) {
    if (!GetParam())
        GTEST_SKIP() << "only where the window system tells about movements";
    hangOne();
    step(3.1);
    step(10);
    ASSERT_FALSE(app.reveal().isRevealed());
    ASSERT_TRUE(app.reveal().isTracking());
    EXPECT_EQ(clock.repeatingCount(), 0);
    // Every step looks at the pointer once; the line's gust chain is all that is left waiting.
    const int before = screens.pointerReads;
    step(60);
    EXPECT_EQ(screens.pointerReads, before);

    // A second of movement every millisecond: one look per thirtieth.
    for (int ms = 0; ms < 1000; ++ms) {
        moveTo({100.0 + ms, 300});
        step(0.001);
    }
    const int looks = screens.pointerReads - before;
    EXPECT_GE(looks, 29);
    EXPECT_LE(looks, 31);
    step(5);
    EXPECT_EQ(screens.pointerReads - before, looks);
    // Then into the top bar and still: the dwell's wait alone brings the line down.
    moveTo(inBand);
    step(0.3);
    EXPECT_TRUE(app.reveal().isRevealed());
}

INSTANTIATE_TEST_SUITE_P(Reveal, RevealTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "FollowingMovements" : "LookingThirtyTimesASecond";
                         });

} // namespace
