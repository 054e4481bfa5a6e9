#include "platform/OverlayWindow.h"

#include "platform/Log.h"
#include "platform/Xcb.h"

#include <QApplication>
#include <QGuiApplication>
#include <QVariant>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <optional>
#include <vector>

namespace pegwillow::OverlayWindow {

namespace {

constexpr const char* levelProperty = "_pegwillow_overlay_level";

std::optional<Level> levelOf(const QWidget* widget) {
    const QVariant value = widget->property(levelProperty);
    if (!value.isValid())
        return std::nullopt;
    return Level(value.toInt());
}

// --- X11 ---------------------------------------------------------------------------------------------

enum AtomName { wmState, skipTaskbar, skipPager, sticky, above, wmDesktop, wmWindowType, dock, atomCount };
constexpr std::array<const char*, atomCount> atomNames{
    "_NET_WM_STATE",        "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER",
    "_NET_WM_STATE_STICKY", "_NET_WM_STATE_ABOVE",        "_NET_WM_DESKTOP",
    "_NET_WM_WINDOW_TYPE",  "_NET_WM_WINDOW_TYPE_DOCK"};
using Atoms = std::array<xcb_atom_t, atomCount>;

const Atoms* atoms(xcb_connection_t* connection) {
    static xcb_connection_t* internedOn = nullptr;
    static Atoms values{};
    if (connection == internedOn)
        return &values;
    const std::vector<xcb_atom_t> interned = internAtoms(connection, atomNames);
    const bool complete =
        std::find(interned.begin(), interned.end(), xcb_atom_t(XCB_ATOM_NONE)) == interned.end();
    if (!complete) {
        Log::error(QStringLiteral("Could not look up the window manager atoms for the overlay windows"));
        return nullptr;
    }
    std::copy(interned.begin(), interned.end(), values.begin());
    internedOn = connection;
    return &values;
}

bool setProperty(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property, xcb_atom_t type,
                 std::initializer_list<std::uint32_t> values, const char* name) {
    const std::vector<std::uint32_t> data(values);
    XcbReply<xcb_generic_error_t> error(xcb_request_check(
        connection, xcb_change_property_checked(connection, XCB_PROP_MODE_REPLACE, window, property, type, 32,
                                                std::uint32_t(data.size()), data.data())));
    if (error) {
        Log::error(QStringLiteral("Could not set %1 on an overlay window (X error %2)")
                       .arg(QLatin1String(name))
                       .arg(error->error_code));
        return false;
    }
    return true;
}

// The window is override-redirect (see configure), so no window manager acts on these; compositors and
// pagers that look at every window still read them, and a dock gets no compositor shadow or fade. The state
// and desktop may be set directly only while the window is unmapped, and Qt merges its own states into ours
// when it maps the window, so every showing sets them again.
void applyWindowManagerHints(QWidget* widget) {
    xcb_connection_t* connection = Xcb::connection();
    if (!connection || !widget->isWindow())
        return;
    const Atoms* a = atoms(connection);
    if (!a)
        return;
    const auto window = xcb_window_t(widget->winId());
    setProperty(connection, window, (*a)[wmWindowType], XCB_ATOM_ATOM, {(*a)[dock]}, "_NET_WM_WINDOW_TYPE");
    if (widget->isVisible())
        return;
    setProperty(connection, window, (*a)[wmState], XCB_ATOM_ATOM,
                {(*a)[skipTaskbar], (*a)[skipPager], (*a)[sticky], (*a)[above]}, "_NET_WM_STATE");
    setProperty(connection, window, (*a)[wmDesktop], XCB_ATOM_CARDINAL, {0xFFFFFFFFu}, "_NET_WM_DESKTOP");
}

} // namespace

void configure(QWidget* widget, Level level) {
    Qt::WindowFlags flags = Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                            Qt::WindowDoesNotAcceptFocus | Qt::NoDropShadowWindowHint;
    flags.setFlag(Qt::WindowTransparentForInput,
                  widget->windowFlags().testFlag(Qt::WindowTransparentForInput));
    // A managed window sits inside the window manager's frame, and openbox's frame keeps taking the clicks
    // that the window itself lets through. Unmanaged, the window is also never decorated, focused or moved,
    // stays on every workspace and stacks above the managed windows.
    const bool x11 = Xcb::connection() != nullptr;
    flags.setFlag(Qt::X11BypassWindowManagerHint, x11);
    widget->setWindowFlags(flags);
    widget->setAttribute(Qt::WA_TranslucentBackground);
    widget->setAttribute(Qt::WA_ShowWithoutActivating);
    // Keeps the dock type first whenever Qt rewrites the window type from the flags.
    widget->setAttribute(Qt::WA_X11NetWmWindowTypeDock);
    widget->setAttribute(Qt::WA_X11DoNotAcceptFocus);
    widget->setProperty(levelProperty, int(level));
    if (x11)
        applyWindowManagerHints(widget);
}

void setIgnoresMouseEvents(QWidget* widget, bool ignores) {
    Qt::WindowFlags flags = widget->windowFlags();
    flags.setFlag(Qt::WindowTransparentForInput, ignores);
    if (flags == widget->windowFlags())
        return;
    if (QWindow* window = widget->windowHandle()) {
        // QWidget::setWindowFlags would recreate the native window and hide it; the QWindow changes live.
        widget->overrideWindowFlags(flags);
        window->setFlags(flags);
        applyWindowManagerHints(widget);
    } else {
        widget->setWindowFlags(flags);
    }
}

void orderFrontRegardless(QWidget* widget) {
    if (!widget->isVisible()) {
        applyWindowManagerHints(widget);
        widget->show();
    }
    // Raising means something only on X11; other platforms just warn.
    if (!Xcb::connection())
        return;
    widget->raise();
    // Flights stay above the line's panel even when the panel comes forward during one.
    if (levelOf(widget) != Level::aboveFloating)
        for (QWidget* other : QApplication::topLevelWidgets())
            if (other != widget && other->isVisible() && levelOf(other) == Level::aboveFloating)
                other->raise();
}

} // namespace pegwillow::OverlayWindow
