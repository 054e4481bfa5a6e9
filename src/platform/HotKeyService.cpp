#include "platform/HotKeyService.h"

#include "platform/DesktopSession.h"
#include "platform/HotKeyChain.h"
#include "platform/KdeGlobalAccel.h"
#include "platform/Log.h"
#include "platform/PortalGlobalShortcuts.h"
#include "platform/Time.h"
#include "platform/Xcb.h"

#include <QAbstractNativeEventFilter>
#include <QGuiApplication>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

namespace pegwillow {

// ---- the key-code table -------------------------------------------------------------------------------

namespace KeyCodes {

namespace {

struct Entry {
    int keyCode;
    std::uint32_t keysym;
    char16_t characters; // 0: the keysym's own character
};

// The stored codes are positions on the ANSI keyboard; each stands for the X keysym that key types there.
// The function keys type private-use characters, as the stored shortcuts have always recorded them.
constexpr Entry table[] = {
    {0, 'a', 0},           {1, 's', 0},           {2, 'd', 0},
    {3, 'f', 0},           {4, 'h', 0},           {5, 'g', 0},
    {6, 'z', 0},           {7, 'x', 0},           {8, 'c', 0},
    {9, 'v', 0},           {11, 'b', 0},          {12, 'q', 0},
    {13, 'w', 0},          {14, 'e', 0},          {15, 'r', 0},
    {16, 'y', 0},          {17, 't', 0},          {18, '1', 0},
    {19, '2', 0},          {20, '3', 0},          {21, '4', 0},
    {22, '6', 0},          {23, '5', 0},          {24, '=', 0},
    {25, '9', 0},          {26, '7', 0},          {27, '-', 0},
    {28, '8', 0},          {29, '0', 0},          {30, ']', 0},
    {31, 'o', 0},          {32, 'u', 0},          {33, '[', 0},
    {34, 'i', 0},          {35, 'p', 0},          {36, 0xff0d, '\r'}, // Return
    {37, 'l', 0},          {38, 'j', 0},          {39, '\'', 0},
    {40, 'k', 0},          {41, ';', 0},          {42, '\\', 0},
    {43, ',', 0},          {44, '/', 0},          {45, 'n', 0},
    {46, 'm', 0},          {47, '.', 0},          {48, 0xff09, '\t'}, // Tab
    {49, ' ', 0},          {50, '`', 0},          {51, 0xff08, 0x7f}, // BackSpace
    {53, 0xff1b, 0x1b},                                               // Escape
    {64, 0xffce, 0xf714},                                             // F17
    {65, 0xffae, '.'},     {67, 0xffaa, '*'},     {69, 0xffab, '+'},  // keypad . * +
    {71, 0xff0b, 0xf739},                                             // Clear
    {75, 0xffaf, '/'},     {76, 0xff8d, 0x03},    {78, 0xffad, '-'},  // keypad / Enter -
    {79, 0xffcf, 0xf715},  {80, 0xffd0, 0xf716},                      // F18 F19
    {81, 0xffbd, '='},     {82, 0xffb0, '0'},     {83, 0xffb1, '1'},
    {84, 0xffb2, '2'},     {85, 0xffb3, '3'},     {86, 0xffb4, '4'},
    {87, 0xffb5, '5'},     {88, 0xffb6, '6'},     {89, 0xffb7, '7'},
    {90, 0xffd1, 0xf717}, // F20
    {91, 0xffb8, '8'},     {92, 0xffb9, '9'},     {96, 0xffc2, 0xf708},
    {97, 0xffc3, 0xf709},  {98, 0xffc4, 0xf70a},  {99, 0xffc0, 0xf706}, // F5 F6 F7 F3
    {100, 0xffc5, 0xf70b}, {101, 0xffc6, 0xf70c}, {103, 0xffc8, 0xf70e},
    {105, 0xffca, 0xf710}, // F8 F9 F11 F13
    {106, 0xffcd, 0xf713}, {107, 0xffcb, 0xf711}, {109, 0xffc7, 0xf70d},
    {111, 0xffc9, 0xf70f}, // F16 F14 F10 F12
    {113, 0xffcc, 0xf712}, // F15
    {114, 0xff63, 0xf746}, // Help, where PC keyboards have Insert
    {115, 0xff50, 0xf729}, {116, 0xff55, 0xf72c}, {117, 0xffff, 0xf728}, // Home, Page Up, Forward Delete
    {118, 0xffc1, 0xf707}, {119, 0xff57, 0xf72b}, {120, 0xffbf, 0xf705}, // F4, End, F2
    {121, 0xff56, 0xf72d}, {122, 0xffbe, 0xf704},                        // Page Down, F1
    {123, 0xff51, 0xf702}, {124, 0xff53, 0xf703}, {125, 0xff54, 0xf701},
    {126, 0xff52, 0xf700}, // arrows
};

// What a key reports besides its table keysym: the keypad with NumLock off, Shift-Tab.
constexpr std::pair<std::uint32_t, int> aliases[] = {
    {0xff9e, 82}, // KP_Insert
    {0xff9c, 83}, // KP_End
    {0xff99, 84}, // KP_Down
    {0xff9b, 85}, // KP_Next
    {0xff96, 86}, // KP_Left
    {0xff9d, 87}, // KP_Begin
    {0xff98, 88}, // KP_Right
    {0xff95, 89}, // KP_Home
    {0xff97, 91}, // KP_Up
    {0xff9a, 92}, // KP_Prior
    {0xff9f, 65}, // KP_Delete
    {0xfe20, 48}, // ISO_Left_Tab
};

const Entry* entryFor(int keyCode) {
    for (const Entry& e : table)
        if (e.keyCode == keyCode)
            return &e;
    return nullptr;
}

} // namespace

std::optional<std::uint32_t> keysymFor(int keyCode) {
    if (const Entry* e = entryFor(keyCode))
        return e->keysym;
    return std::nullopt;
}

std::optional<int> keyCodeFor(std::uint32_t keysym) {
    if (keysym >= 'A' && keysym <= 'Z')
        keysym += 'a' - 'A';
    for (const Entry& e : table)
        if (e.keysym == keysym)
            return e.keyCode;
    for (const auto& [alias, keyCode] : aliases)
        if (alias == keysym)
            return keyCode;
    return std::nullopt;
}

QString charactersFor(int keyCode) {
    const Entry* e = entryFor(keyCode);
    if (!e)
        return {};
    return QString(QChar(e->characters ? e->characters : char16_t(e->keysym)));
}

QString textNameFor(int keyCode) {
    const std::optional<std::uint32_t> keysym = keysymFor(keyCode);
    if (!keysym)
        return {};
    if ((*keysym >= 'a' && *keysym <= 'z') || (*keysym >= '0' && *keysym <= '9'))
        return QString(QChar(char16_t(*keysym)));
    if (*keysym == ' ')
        return QStringLiteral("space");
    return {};
}

bool isModifierKey(std::uint32_t keysym) {
    return (keysym >= 0xffe1 && keysym <= 0xffee)    // Shift, Control, Caps Lock, Meta, Alt, Super, Hyper
           || (keysym >= 0xfe01 && keysym <= 0xfe13) // ISO level shifts and group locks (AltGr)
           || keysym == 0xff7e                       // Mode_switch
           || keysym == 0xff7f;                      // Num_Lock
}

} // namespace KeyCodes

// ---- the X11 service ----------------------------------------------------------------------------------

namespace {

struct KeySymbolsDeleter {
    void operator()(xcb_key_symbols_t* symbols) const { xcb_key_symbols_free(symbols); }
};
using KeySymbols = std::unique_ptr<xcb_key_symbols_t, KeySymbolsDeleter>;

constexpr std::uint16_t relevantModifiers =
    XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;

// Option is Alt (Mod1) and Command is Super (Mod4).
std::uint16_t xModifiers(std::uint32_t carbon) {
    std::uint16_t mask = 0;
    if (carbon & HotKeyService::shiftMask)
        mask |= XCB_MOD_MASK_SHIFT;
    if (carbon & HotKeyService::controlMask)
        mask |= XCB_MOD_MASK_CONTROL;
    if (carbon & HotKeyService::optionMask)
        mask |= XCB_MOD_MASK_1;
    if (carbon & HotKeyService::commandMask)
        mask |= XCB_MOD_MASK_4;
    return mask;
}

std::vector<xcb_keycode_t> keycodesOf(xcb_key_symbols_t* symbols, xcb_keysym_t keysym) {
    std::vector<xcb_keycode_t> codes;
    XcbReply<xcb_keycode_t> found(xcb_key_symbols_get_keycode(symbols, keysym));
    for (const xcb_keycode_t* code = found.get(); code && *code != XCB_NO_SYMBOL; ++code)
        if (std::find(codes.begin(), codes.end(), *code) == codes.end())
            codes.push_back(*code);
    return codes;
}

// NumLock's modifier bit is whatever the modifier mapping makes it (usually Mod2); 0 when it has none.
std::uint16_t numLockMask(xcb_connection_t* c, xcb_key_symbols_t* symbols) {
    const std::vector<xcb_keycode_t> numLock = keycodesOf(symbols, 0xff7f);
    XcbReply<xcb_get_modifier_mapping_reply_t> map(
        xcb_get_modifier_mapping_reply(c, xcb_get_modifier_mapping(c), nullptr));
    if (!map || numLock.empty())
        return 0;
    const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(map.get());
    const int perModifier = map->keycodes_per_modifier;
    for (int modifier = 0; modifier < 8; ++modifier)
        for (int i = 0; i < perModifier; ++i) {
            const xcb_keycode_t code = codes[modifier * perModifier + i];
            if (code != 0 && std::find(numLock.begin(), numLock.end(), code) != numLock.end())
                return std::uint16_t(1u << modifier);
        }
    return 0;
}

// The grabs live on Qt's own connection, so the presses arrive with the rest of the program's events.
class X11HotKeyService final : public HotKeyService, public QAbstractNativeEventFilter {
public:
    ~X11HotKeyService() override {
        if (filterInstalled_ && QCoreApplication::instance())
            QCoreApplication::instance()->removeNativeEventFilter(this);
    }

    std::optional<Registration> registerHotKey(int keyCode, std::uint32_t carbonModifiers) override {
        refusal_ = Refusal::refused;
        xcb_connection_t* c = Xcb::connection();
        if (!c) {
            Log::notice(QStringLiteral("No X11 display: the global shortcut cannot be registered"));
            return std::nullopt;
        }
        const auto keysym = KeyCodes::keysymFor(keyCode);
        if (!keysym) {
            Log::notice(QStringLiteral("Key code %1 has no key here; the global shortcut is not registered")
                            .arg(keyCode));
            return std::nullopt;
        }
        KeySymbols symbols(xcb_key_symbols_alloc(c));
        const std::vector<xcb_keycode_t> codes = keycodesOf(symbols.get(), *keysym);
        if (codes.empty()) {
            Log::notice(QStringLiteral("The keyboard has no key for keysym 0x%1; the global shortcut is "
                                       "not registered")
                            .arg(*keysym, 0, 16));
            return std::nullopt;
        }
        // The grab matches modifiers exactly, so the same combination is grabbed again with each lock on.
        const std::uint16_t modifiers = xModifiers(carbonModifiers);
        const std::uint16_t numLock = numLockMask(c, symbols.get());
        const std::set<std::uint16_t> locks{0, XCB_MOD_MASK_LOCK, numLock,
                                            std::uint16_t(XCB_MOD_MASK_LOCK | numLock)};
        Grab grab;
        grab.root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        std::vector<std::pair<Combination, xcb_void_cookie_t>> requests;
        for (const xcb_keycode_t code : codes)
            for (const std::uint16_t lock : locks) {
                const Combination combination{code, std::uint16_t(modifiers | lock)};
                requests.emplace_back(combination,
                                      xcb_grab_key_checked(c, 0, grab.root, combination.modifiers, code,
                                                           XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
            }
        bool heldElsewhere = false;
        bool failed = false;
        for (const auto& [combination, cookie] : requests) {
            XcbReply<xcb_generic_error_t> error(xcb_request_check(c, cookie));
            if (!error) {
                grab.combinations.push_back(combination);
                continue;
            }
            failed = true;
            heldElsewhere = heldElsewhere || error->error_code == XCB_ACCESS;
        }
        if (failed) {
            // Half a hot key would work with some locks and not others: give back what was granted.
            ungrab(c, grab.root, grab.combinations);
            refusal_ = heldElsewhere ? Refusal::heldElsewhere : Refusal::refused;
            Log::notice(heldElsewhere ? QStringLiteral("Another program holds the global shortcut")
                                      : QStringLiteral("The X server refused the global shortcut"));
            return std::nullopt;
        }
        if (!filterInstalled_) {
            QCoreApplication::instance()->installNativeEventFilter(this);
            filterInstalled_ = true;
        }
        const Registration registration = nextRegistration_++;
        grabs_.emplace(registration, std::move(grab));
        for (const xcb_keycode_t code : codes)
            if (isDown(c, code)) {
                ignoreWhileDown(code);
                break;
            }
        return registration;
    }

    void unregisterHotKey(Registration registration) override {
        const auto it = grabs_.find(registration);
        if (it == grabs_.end())
            return;
        Grab grab = std::move(it->second);
        grabs_.erase(it);
        // A combination another registration still uses stays grabbed: X knows one grab per client.
        std::erase_if(grab.combinations,
                      [&](const Combination& combination) { return isGrabbed(combination); });
        if (xcb_connection_t* c = Xcb::connection())
            ungrab(c, grab.root, grab.combinations);
    }

    std::optional<std::uint32_t> unmodifiedKeysym(std::uint32_t nativeScanCode) override {
        xcb_connection_t* c = Xcb::connection();
        if (!c || nativeScanCode < 8 || nativeScanCode > 255)
            return std::nullopt;
        KeySymbols symbols(xcb_key_symbols_alloc(c));
        const xcb_keysym_t keysym =
            xcb_key_symbols_get_keysym(symbols.get(), xcb_keycode_t(nativeScanCode), 0);
        if (keysym == XCB_NO_SYMBOL)
            return std::nullopt;
        return keysym;
    }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
        if (eventType != "xcb_generic_event_t")
            return false;
        auto* event = static_cast<xcb_generic_event_t*>(message);
        const std::uint8_t type = event->response_type & 0x7f;
        if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE)
            return false;
        const auto* key = reinterpret_cast<const xcb_key_press_event_t*>(event);
        if (type == XCB_KEY_RELEASE) {
            // The release may come with other modifiers or, after a grab of our own, on another window.
            if (held_ != key->detail)
                return false;
            held_ = 0;
            if (stillDown_ == key->detail)
                stillDown_ = 0;
            lastRelease_ = {key->detail, key->time};
            return key->event == key->root;
        }
        if (!matches(*key))
            return false;
        if (key->detail == stillDown_) {
            held_ = key->detail; // so that its release is ours too
            return true;
        }
        // A held key repeats, as more presses or as a release and a press at the same instant; the hot key
        // fires once per press.
        const bool repeat =
            held_ == key->detail || (lastRelease_.first == key->detail && lastRelease_.second == key->time);
        held_ = key->detail;
        if (!repeat && onPressed)
            onPressed();
        return true;
    }

private:
    struct Combination {
        xcb_keycode_t keycode;
        std::uint16_t modifiers;
        bool operator==(const Combination&) const = default;
    };
    struct Grab {
        xcb_window_t root = XCB_WINDOW_NONE;
        std::vector<Combination> combinations;
    };

    bool isGrabbed(const Combination& combination) const {
        for (const auto& [registration, grab] : grabs_)
            if (std::find(grab.combinations.begin(), grab.combinations.end(), combination) !=
                grab.combinations.end())
                return true;
        return false;
    }

    bool matches(const xcb_key_press_event_t& key) const {
        for (const auto& [registration, grab] : grabs_) {
            if (key.event != grab.root)
                continue;
            for (const Combination& combination : grab.combinations)
                if (combination.keycode == key.detail &&
                    (combination.modifiers & relevantModifiers) == (key.state & relevantModifiers))
                    return true;
        }
        return false;
    }

    static bool isDown(xcb_connection_t* c, xcb_keycode_t code) {
        XcbReply<xcb_query_keymap_reply_t> keymap(xcb_query_keymap_reply(c, xcb_query_keymap(c), nullptr));
        return keymap && (keymap->keys[code / 8] & (1u << (code % 8)));
    }

    // A key that is down when its grab begins had its press taken elsewhere (by the shortcut recorder,
    // most often); its repeats then arrive through the grab and are no press of the hot key. Its release
    // may go to another window, so the keyboard is asked until the key is up.
    void ignoreWhileDown(xcb_keycode_t code) {
        stillDown_ = code;
        stillDownCheck_.cancel();
        stillDownCheck_ = MainQueue::shared().after(stillDownInterval, [this] {
            xcb_connection_t* c = Xcb::connection();
            if (stillDown_ && c && isDown(c, stillDown_))
                ignoreWhileDown(stillDown_);
            else
                stillDown_ = 0;
        });
    }

    static void ungrab(xcb_connection_t* c, xcb_window_t root, const std::vector<Combination>& combinations) {
        std::vector<xcb_void_cookie_t> cookies;
        for (const Combination& combination : combinations)
            cookies.push_back(xcb_ungrab_key_checked(c, combination.keycode, root, combination.modifiers));
        for (const xcb_void_cookie_t cookie : cookies)
            if (XcbReply<xcb_generic_error_t> error{xcb_request_check(c, cookie)})
                Log::error(QStringLiteral("Releasing the global shortcut failed (X error %1)")
                               .arg(error->error_code));
    }

    std::map<Registration, Grab> grabs_;
    Registration nextRegistration_ = 1;
    bool filterInstalled_ = false;
    xcb_keycode_t held_ = 0;
    // Short: a press right after the release must count, and the check runs only while a key is held.
    static constexpr Seconds stillDownInterval = 0.05;
    xcb_keycode_t stillDown_ = 0;
    Cancellable stillDownCheck_;
    std::pair<xcb_keycode_t, xcb_timestamp_t> lastRelease_{0, 0};
};

HotKeyService* sharedService = nullptr;

} // namespace

HotKeyService& HotKeyService::shared() {
    if (sharedService)
        return *sharedService;
    static X11HotKeyService real;
    // In a Wayland session an X grab sees the keys only over X windows; KDE's own service and the desktop
    // portal see them all. KDE's first where it runs: Plasma 5.27's portal sits on that same service, but
    // for a program outside a sandbox it binds no keys and opens the shortcut settings instead. The X grab
    // comes last.
    static HotKeyService* chosen = []() -> HotKeyService* {
        if (!DesktopSession::isWayland())
            return &real;
        std::vector<HotKeyService*> services;
        if (KdeGlobalAccel::available()) {
            Log::notice(QStringLiteral("The global shortcut goes through KDE's global shortcut service"));
            services.push_back(new KdeGlobalAccel(QDBusConnection::sessionBus(),
                                                  QString::fromLatin1(KdeGlobalAccel::serviceName), real));
        }
        if (PortalGlobalShortcuts::available()) {
            Log::notice(QStringLiteral("The global shortcut can go through the desktop portal"));
            services.push_back(
                new PortalGlobalShortcuts(QDBusConnection::sessionBus(),
                                          QString::fromLatin1(PortalGlobalShortcuts::serviceName), real));
        }
        if (services.empty())
            return &real;
        services.push_back(&real);
        return new HotKeyChain(std::move(services));
    }();
    return *chosen;
}

void HotKeyService::setShared(HotKeyService* service) {
    sharedService = service;
}

} // namespace pegwillow
