#include "app/LinePanel.h"

#include "platform/Defaults.h"
#include "support/FakeScreens.h"
#include "support/TestEnvironment.h"

#include <QLabel>
#include <QWindow>

#include <gtest/gtest.h>

using namespace pegwillow;
using namespace pegwillow::testing;

TEST(LinePanelTest, SpansTheVisibleWidthJustBelowTheTopBar) {
    TestEnvironment env;
    FakeScreens screens;
    screens.screens = {FakeScreens::make("left", {0, 0, 1440, 900}),
                       FakeScreens::make("right", {1440, 100, 1280, 800})};
    screens.pointer = {2000, 500};
    auto* content = new QLabel;
    LinePanel panel(content);
    EXPECT_FALSE(panel.screen());
    panel.placeOnScreen(std::nullopt);
    EXPECT_EQ(panel.screen()->name, "right");
    EXPECT_EQ(panel.frame(), QRectF(1440, 100 + 776 - 210, 1280, 210));
    EXPECT_EQ(content->size(), QSize(1280, 210)); // the content fills the panel

    Defaults::standard().set("lineSize", "small");
    panel.placeOnScreen(screens.screens[0]);
    EXPECT_EQ(panel.frame(), QRectF(0, 876 - 189, 1440, 189));
    EXPECT_TRUE(panel.hasScreen());

    // No screen under the pointer: the main screen; no screen at all: the frame stays.
    screens.pointer = {-500, -500};
    EXPECT_EQ(LinePanel::screenUnderPointer()->name, "left");
    screens.screens.clear();
    EXPECT_FALSE(LinePanel::screenUnderPointer());
    panel.placeOnScreen(std::nullopt);
    EXPECT_EQ(panel.frame(), QRectF(0, 876 - 189, 1440, 189));
    EXPECT_FALSE(panel.hasScreen());
}

TEST(LinePanelTest, NeverTakesFocusAndLetsTheMouseThrough) {
    TestEnvironment env;
    LinePanel panel(new QLabel);
    EXPECT_TRUE(panel.windowFlags() & Qt::WindowDoesNotAcceptFocus);
    EXPECT_TRUE(panel.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(panel.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(panel.testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_TRUE(panel.ignoresMouseEvents());
    panel.orderFrontRegardless();
    EXPECT_TRUE(panel.isOrderedIn());
    EXPECT_TRUE(panel.windowHandle()->flags() & Qt::WindowTransparentForInput);
    panel.setIgnoresMouseEvents(false);
    EXPECT_FALSE(panel.windowHandle()->flags() & Qt::WindowTransparentForInput);
    EXPECT_TRUE(panel.isOrderedIn()); // switching does not take the panel off screen
    panel.orderOut();
    EXPECT_FALSE(panel.isOrderedIn());
}
