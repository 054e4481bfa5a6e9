// The window server against a real X server with two heads on one X screen, as a desktop with two
// monitors has them: an Xvfb of this program's own, its RandR monitors "left" (800 x 600 at 0, 0) and
// "right" (400 x 600 at 800, 0, the primary one), and Qt scaling everything by 2, so that X's pixels and
// Qt's coordinates differ. Clicks come from xdotool; the active window is played by a raw xcb connection.

#include "platform/WindowServer.h"

#include <QApplication>
#include <QProcess>
#include <QStandardPaths>

#include "support/EventLoop.h"
#include "support/XServer.h"

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

using namespace pegwillow;
using namespace pegwillow::testing;

namespace {

QString missingServer;

// Another client: it makes windows and sets the properties a window manager would.
class Desktop {
public:
    Desktop()
        : c_(xcb_connect(nullptr, nullptr)) {
        root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
    }
    ~Desktop() { xcb_disconnect(c_); }

    xcb_atom_t atom(const char* name) { return internAtom(c_, name); }
    // Makes a window at that place on the root the active one, full screen or not.
    void activate(int16_t x, int16_t y, uint16_t width, uint16_t height, bool fullScreen) {
        const xcb_window_t window = xcb_generate_id(c_);
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, window, root_, x, y, width, height, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
        const xcb_atom_t state = fullScreen ? atom("_NET_WM_STATE_FULLSCREEN") : atom("_NET_WM_STATE_ABOVE");
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window, atom("_NET_WM_STATE"), XCB_ATOM_ATOM, 32, 1,
                            &state);
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, root_, atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW, 32,
                            1, &window);
        sync();
    }
    // A change of workspace: the window server reports activity for it.
    void switchWorkspace() {
        const uint32_t desktop = ++desktop_;
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, root_, atom("_NET_CURRENT_DESKTOP"), XCB_ATOM_CARDINAL,
                            32, 1, &desktop);
        sync();
    }
    void sync() {
        Reply<xcb_get_input_focus_reply_t>(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
    }

private:
    xcb_connection_t* c_;
    xcb_window_t root_;
    uint32_t desktop_ = 0;
};

Screen screenNamed(const QString& name) {
    for (const Screen& s : Screens::shared().all())
        if (s.name == name)
            return s;
    ADD_FAILURE() << "no screen named " << name.toStdString();
    return {};
}

class WindowServerX11 : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(missingServer.isEmpty()) << missingServer.toStdString();
        ASSERT_FALSE(QStandardPaths::findExecutable("xdotool").isEmpty())
            << "xdotool is missing: install the Debian package xdotool";
        server.onGlobalPress = [this] { ++presses; };
        server.onActivityChanged = [this] { ++activity; };
        settle();
    }
    void TearDown() override {
        server.onGlobalPress = nullptr;
        server.onActivityChanged = nullptr;
    }
    // Everything the X server sent so far has been handled: a workspace change made now is reported.
    void settle() {
        const int before = activity;
        desktop.switchWorkspace();
        ASSERT_TRUE(spinUntil([&] { return activity > before; }, 5000)) << "no activity reported";
        presses = 0;
    }
    // Runs xdotool to its end without running the event loop; its last command is a round trip, so the
    // X server has handled the click by then.
    void xdotool(const QStringList& arguments) {
        QProcess process;
        process.start(QStandardPaths::findExecutable("xdotool"), arguments + QStringList{"getmouselocation"});
        ASSERT_TRUE(process.waitForFinished(10'000)) << "xdotool did not finish";
        ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    }

    WindowServer& server = WindowServer::shared();
    Desktop desktop;
    int presses = 0;
    int activity = 0;
};

TEST_F(WindowServerX11, TheGlobalSpaceHasItsOriginAtThePrimaryScreensBottomLeft) {
    ASSERT_TRUE(Screens::shared().main());
    EXPECT_EQ(Screens::shared().main()->name, "right");
    // Qt's logical space at scale 2: the right head is 200 x 300 at (800, 0).
    EXPECT_EQ(Screens::shared().main()->frame, QRectF(0, 0, 200, 300));
    EXPECT_EQ(Screens::pointToQt({0, 300}), QPointF(800, 0));
    EXPECT_EQ(Screens::pointFromQt({800, 0}), QPointF(0, 300));
    EXPECT_EQ(Screens::toDevicePixels(screenNamed("right")), QRectF(800, 0, 400, 600));
    EXPECT_EQ(Screens::toDevicePixels(screenNamed("left")), QRectF(0, 0, 800, 600));
}

TEST_F(WindowServerX11, AFullScreenWindowCountsOnTheScreenItLiesOn) {
    struct Case {
        QRect window;
        bool fullScreen;
        bool onLeft, onRight;
    };
    // Centres away from where Qt's scaled screens end (half-way across each head), where pixels and
    // Qt's coordinates part.
    const Case cases[] = {
        {{0, 0, 800, 600}, true, true, false},      {{500, 0, 300, 600}, true, true, false},
        {{800, 0, 400, 600}, true, false, true},    {{1100, 0, 100, 600}, true, false, true},
        {{1100, 0, 100, 600}, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.window.x() << "," << c.window.y() << " " << c.window.width() << "x"
                     << c.window.height() << (c.fullScreen ? " full screen" : ""));
        desktop.activate(int16_t(c.window.x()), int16_t(c.window.y()), uint16_t(c.window.width()),
                         uint16_t(c.window.height()), c.fullScreen);
        EXPECT_EQ(server.isFullScreenActive(screenNamed("left")), c.onLeft);
        EXPECT_EQ(server.isFullScreenActive(screenNamed("right")), c.onRight);
    }
}

TEST_F(WindowServerX11, OnlyLeftAndRightClicksArePresses) {
    // The middle button is the force click; 4 and 5 are wheel steps.
    const std::pair<int, int> cases[] = {{1, 1}, {2, 0}, {3, 1}, {4, 0}, {5, 0}};
    for (const auto& [button, expected] : cases) {
        SCOPED_TRACE(::testing::Message() << "button " << button);
        xdotool({"click", QString::number(button)});
        const int before = activity;
        desktop.switchWorkspace();
        ASSERT_TRUE(spinUntil([&] { return activity > before; }, 5000));
        EXPECT_EQ(presses, expected);
        presses = 0;
    }
}

TEST_F(WindowServerX11, APressThatArrivesDuringARequestIsReported) {
    desktop.activate(0, 0, 800, 600, true);
    settle();
    // The click reaches the window server's connection before the replies to its requests, so waiting
    // for those replies reads the click too, and the socket then has nothing left to signal.
    xdotool({"click", "1"});
    EXPECT_TRUE(server.isFullScreenActive(screenNamed("left")));
    EXPECT_TRUE(spinUntil([&] { return presses == 1; }, 2000)) << "the press was left in xcb's queue";
}

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    XServer xserver("1200x600x24");
#ifdef GTEST_FLAG_GET
    const bool listing = GTEST_FLAG_GET(list_tests);
#else
    const bool listing = ::testing::GTEST_FLAG(list_tests);
#endif
    qputenv("QT_QPA_PLATFORM", "offscreen");
    if (!listing && xserver.start(&missingServer)) {
        qputenv("DISPLAY", xserver.display());
        // Two monitors on one X screen, the right one primary.
        const QStringList monitors[] = {{"--setmonitor", "left", "800/200x600/150+0+0", "none"},
                                        {"--setmonitor", "*right", "400/100x600/150+800+0", "none"}};
        for (const QStringList& arguments : monitors) {
            if (QProcess::execute("xrandr", QStringList{"-d", QString::fromLatin1(xserver.display())} +
                                                arguments) != 0) {
                missingServer =
                    "xrandr could not set up the monitors: install the Debian package x11-xserver-utils";
                break;
            }
        }
        if (missingServer.isEmpty())
            qputenv("QT_QPA_PLATFORM", "xcb");
        qputenv("QT_SCALE_FACTOR", "2");
    }
    int result = 0;
    {
        QApplication app(argc, argv);
        result = RUN_ALL_TESTS();
    }
    return result;
}
