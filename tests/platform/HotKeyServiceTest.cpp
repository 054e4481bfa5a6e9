// The global hot key against a real X server: the X server is the one the pasteboard tests' main starts
// before the application object. Key presses come from xdotool; other programs holding grabs are played
// by raw xcb connections.

#include "platform/HotKeyService.h"
#include "platform/Xcb.h"

#include <QAbstractNativeEventFilter>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QProcess>
#include <QStandardPaths>
#include <QWidget>
#include <QWindow>

#include "support/EventLoop.h"
#include "support/XServer.h"

#include <gtest/gtest.h>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <cstdlib>
#include <cstring>
#include <memory>

using namespace pegwillow;
using namespace pegwillow::testing;

namespace {

constexpr std::uint32_t controlOption = HotKeyService::controlMask | HotKeyService::optionMask;
constexpr int keyT = 17;

xcb_connection_t* qtConnection() {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

// Another X client: it holds grabs of its own, reads the keyboard and marks points in the event stream.
class OtherClient {
public:
    OtherClient()
        : c_(xcb_connect(nullptr, nullptr)) {
        root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
    }
    ~OtherClient() { xcb_disconnect(c_); }

    xcb_keycode_t keycode(xcb_keysym_t keysym) {
        xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(c_);
        XcbReply<xcb_keycode_t> codes(xcb_key_symbols_get_keycode(symbols, keysym));
        xcb_key_symbols_free(symbols);
        return codes ? codes.get()[0] : xcb_keycode_t(0);
    }
    // False when another client holds the combination.
    bool grab(xcb_keycode_t key, std::uint16_t modifiers) {
        XcbReply<xcb_generic_error_t> error(
            xcb_request_check(c_, xcb_grab_key_checked(c_, 0, root_, modifiers, key, XCB_GRAB_MODE_ASYNC,
                                                       XCB_GRAB_MODE_ASYNC)));
        return !error;
    }
    std::uint16_t modifierState() {
        XcbReply<xcb_query_pointer_reply_t> pointer(
            xcb_query_pointer_reply(c_, xcb_query_pointer(c_, root_), nullptr));
        return pointer ? pointer->mask : 0;
    }
    void sendMark(xcb_window_t window, xcb_atom_t type) {
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = window;
        message.type = type;
        char event[32] = {};
        std::memcpy(event, &message, sizeof message);
        xcb_send_event(c_, 0, window, XCB_EVENT_MASK_NO_EVENT, event);
        xcb_flush(c_);
    }

    std::uint16_t ctrlAlt = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1;

private:
    xcb_connection_t* c_;
    xcb_window_t root_;
};

// Tells when the program's connection has handled everything the X server queued for it until now: a
// message sent after a finished xdotool arrives after the key events xdotool caused.
class Settler final : public QAbstractNativeEventFilter {
public:
    Settler() {
        window_.create();
        mark_ = internAtom(qtConnection(), "PEGWILLOW_TEST_MARK");
        qApp->installNativeEventFilter(this);
    }
    ~Settler() override { qApp->removeNativeEventFilter(this); }

    bool settle(OtherClient& client) {
        const int before = marks_;
        client.sendMark(xcb_window_t(window_.winId()), mark_);
        return spinUntil([&] { return marks_ > before; });
    }
    bool nativeEventFilter(const QByteArray&, void* message, qintptr*) override {
        auto* e = static_cast<xcb_generic_event_t*>(message);
        if ((e->response_type & 0x7f) == XCB_KEY_PRESS)
            ++keyPresses;
        if ((e->response_type & 0x7f) == XCB_CLIENT_MESSAGE &&
            reinterpret_cast<xcb_client_message_event_t*>(e)->type == mark_) {
            ++marks_;
            return true;
        }
        return false;
    }

    int keyPresses = 0; // seen before any other filter, when installed last

private:
    QWindow window_;
    xcb_atom_t mark_ = 0;
    int marks_ = 0;
};

class HotKeyServiceX11 : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(qtConnection()) << "these tests need an X server: install the Debian package xvfb";
        ASSERT_FALSE(QStandardPaths::findExecutable("xdotool").isEmpty())
            << "xdotool is missing: install the Debian package xdotool";
        service.onPressed = [this] { ++presses; };
        settler = std::make_unique<Settler>();
    }
    void TearDown() override {
        for (const HotKeyService::Registration registration : registrations)
            service.unregisterHotKey(registration);
        service.onPressed = nullptr;
        settler.reset();
    }

    bool registerControlOptionT() {
        const auto registration = service.registerHotKey(keyT, controlOption);
        if (registration)
            registrations.push_back(*registration);
        return bool(registration);
    }
    void unregisterAll() {
        for (const HotKeyService::Registration registration : registrations)
            service.unregisterHotKey(registration);
        registrations.clear();
    }

    // Runs xdotool with DISPLAY at the test server, then waits until its keys have been handled.
    void xdotool(const QStringList& arguments) {
        QProcess process;
        process.start(QStandardPaths::findExecutable("xdotool"), arguments);
        ASSERT_TRUE(spinUntil([&] { return process.state() == QProcess::NotRunning; }))
            << "xdotool " << arguments.join(' ').toStdString() << " did not finish";
        ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
        ASSERT_TRUE(settler->settle(other));
    }

    HotKeyService& service = HotKeyService::shared();
    OtherClient other;
    std::unique_ptr<Settler> settler;
    std::vector<HotKeyService::Registration> registrations;
    int presses = 0;
};

TEST_F(HotKeyServiceX11, ThePressedCombinationRunsTheHandlerAndNoOtherDoes) {
    ASSERT_TRUE(registerControlOptionT());
    xdotool({"key", "ctrl+alt+t"});
    EXPECT_EQ(presses, 1);
    xdotool({"key", "ctrl+t", "alt+t", "ctrl+alt+shift+t", "ctrl+alt+y"});
    EXPECT_EQ(presses, 1);
    xdotool({"key", "ctrl+alt+t", "ctrl+alt+t"});
    EXPECT_EQ(presses, 3);
}

TEST_F(HotKeyServiceX11, WorksWithNumLockOrCapsLockOn) {
    ASSERT_TRUE(registerControlOptionT());
    for (const char* lock : {"Num_Lock", "Caps_Lock"}) {
        SCOPED_TRACE(lock);
        const int before = presses;
        xdotool({"key", lock});
        const std::uint16_t state = other.modifierState();
        EXPECT_NE(state & ~other.ctrlAlt, 0) << "the lock is on";
        xdotool({"key", "ctrl+alt+t"});
        EXPECT_EQ(presses, before + 1);
        xdotool({"key", lock});
        EXPECT_EQ(other.modifierState(), 0) << "the lock is off again";
    }
}

TEST_F(HotKeyServiceX11, ACombinationAnotherClientHoldsIsRefused) {
    OtherClient holder;
    ASSERT_TRUE(holder.grab(holder.keycode('t'), holder.ctrlAlt));
    EXPECT_FALSE(registerControlOptionT());
    xdotool({"key", "ctrl+alt+t"});
    EXPECT_EQ(presses, 0);
}

TEST_F(HotKeyServiceX11, ARefusalLeavesNoPartOfTheGrabBehind) {
    // Held only with NumLock on: the plain combination was granted before the refusal, then given back.
    OtherClient holder;
    const xcb_keycode_t t = holder.keycode('t');
    ASSERT_TRUE(holder.grab(t, holder.ctrlAlt | XCB_MOD_MASK_2));
    EXPECT_FALSE(registerControlOptionT());
    OtherClient third;
    EXPECT_TRUE(third.grab(t, third.ctrlAlt));
    EXPECT_TRUE(third.grab(t, third.ctrlAlt | XCB_MOD_MASK_LOCK));
}

TEST_F(HotKeyServiceX11, UnregisteringGivesTheCombinationBack) {
    ASSERT_TRUE(registerControlOptionT());
    ASSERT_TRUE(registerControlOptionT()); // the same combination twice, as while a hot key is replaced
    const xcb_keycode_t t = other.keycode('t');
    EXPECT_FALSE(other.grab(t, other.ctrlAlt)) << "the program holds it";

    service.unregisterHotKey(registrations.back());
    registrations.pop_back();
    EXPECT_FALSE(other.grab(t, other.ctrlAlt)) << "the remaining registration still holds it";
    xdotool({"key", "ctrl+alt+t"});
    EXPECT_EQ(presses, 1);

    unregisterAll();
    xdotool({"key", "ctrl+alt+t"});
    EXPECT_EQ(presses, 1);
    EXPECT_TRUE(other.grab(t, other.ctrlAlt));
    EXPECT_TRUE(other.grab(t, other.ctrlAlt | XCB_MOD_MASK_2));
}

TEST_F(HotKeyServiceX11, AHeldKeyFiresOnce) {
    ASSERT_TRUE(registerControlOptionT());
    settler = std::make_unique<Settler>(); // after the service's filter, so that it sees every press
    xdotool({"keydown", "ctrl+alt+t", "sleep", "1", "keyup", "t", "keyup", "ctrl+alt"});
    EXPECT_GT(settler->keyPresses, 3) << "the server repeats a held key after 660 ms";
    EXPECT_EQ(presses, 1);
    xdotool({"key", "ctrl+alt+t"});
    EXPECT_EQ(presses, 2) << "the next press counts again";
}

TEST_F(HotKeyServiceX11, ACombinationHeldWhileItIsRegisteredWaitsForTheNextPress) {
    // As when the shortcut recorder takes the press and registers the combination while it is held.
    xdotool({"keydown", "ctrl+alt+t"});
    ASSERT_TRUE(registerControlOptionT());
    settler = std::make_unique<Settler>(); // after the service's filter, so that it sees every press
    xdotool({"sleep", "1", "keyup", "t", "keyup", "ctrl+alt"});
    EXPECT_GT(settler->keyPresses, 3) << "the server repeats a held key after 660 ms";
    EXPECT_EQ(presses, 0) << "the repeats of a key held from before are no press";
    xdotool({"key", "ctrl+alt+t"});
    EXPECT_EQ(presses, 1) << "the next press counts";

    // Let go before any repeat: the release goes elsewhere, and the next press still counts.
    unregisterAll();
    xdotool({"keydown", "ctrl+alt+t"});
    ASSERT_TRUE(registerControlOptionT());
    xdotool({"keyup", "t", "keyup", "ctrl+alt"});
    spinUntil([] { return false; }, 300); // the service asks the keyboard every 50 ms until the key is up
    xdotool({"key", "ctrl+alt+t"});
    EXPECT_EQ(presses, 2);
}

TEST_F(HotKeyServiceX11, KeysNoKeyboardHasAreRefused) {
    EXPECT_FALSE(service.registerHotKey(52, controlOption)) << "no key has this code";
    EXPECT_FALSE(service.registerHotKey(71, controlOption)) << "a PC keyboard has no Clear key";
}

TEST_F(HotKeyServiceX11, TellsWhatAKeyTypesWithoutModifiers) {
    EXPECT_EQ(service.unmodifiedKeysym(other.keycode('t')), std::uint32_t('t'));
    EXPECT_EQ(service.unmodifiedKeysym(other.keycode('1')), std::uint32_t('1'));
    EXPECT_EQ(service.unmodifiedKeysym(other.keycode(0xff1b)), 0xff1bu); // Escape
    EXPECT_EQ(service.unmodifiedKeysym(3), std::nullopt) << "not a key code";
}

// The recorder names keys from Qt's key events: their scan code must be the X key code the service reads.
TEST_F(HotKeyServiceX11, QtKeyEventsCarryTheKeyTheServiceReads) {
    struct Catcher final : QWidget {
        void keyPressEvent(QKeyEvent* event) override {
            if (event->key() == Qt::Key_Exclam)
                caught = {true, event->nativeScanCode(), event->nativeVirtualKey(), event->modifiers()};
        }
        struct {
            bool seen = false;
            std::uint32_t scanCode = 0, virtualKey = 0;
            Qt::KeyboardModifiers modifiers;
        } caught;
    } window;
    window.resize(100, 100);
    window.show();
    ASSERT_TRUE(spinUntil([&] { return window.windowHandle()->isExposed(); }));
    xdotool({"windowfocus", "--sync", QString::number(window.winId())});
    xdotool({"key", "ctrl+alt+super+shift+1"});
    ASSERT_TRUE(spinUntil([&] { return window.caught.seen; }));
    EXPECT_EQ(window.caught.virtualKey, std::uint32_t('!'));
    EXPECT_EQ(service.unmodifiedKeysym(window.caught.scanCode), std::uint32_t('1'));
    EXPECT_EQ(window.caught.modifiers,
              Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
}

} // namespace
