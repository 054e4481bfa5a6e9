#include "platform/WindowServer.h"

#include "platform/Log.h"
#include "platform/Xcb.h"

#include <QGuiApplication>
#include <QSocketNotifier>

#include <xcb/xcb.h>
#include <xcb/xinput.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

namespace pegwillow {

namespace {

// A connection of our own, so that selecting events on the root window never disturbs Qt's.
class X11WindowServer final : public WindowServer {
public:
    X11WindowServer() {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            return;
        connection_ = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(connection_)) {
            xcb_disconnect(connection_);
            connection_ = nullptr;
            return;
        }
        root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
        activeWindow_ = internAtom(connection_, "_NET_ACTIVE_WINDOW");
        currentDesktop_ = internAtom(connection_, "_NET_CURRENT_DESKTOP");
        wmState_ = internAtom(connection_, "_NET_WM_STATE");
        fullScreen_ = internAtom(connection_, "_NET_WM_STATE_FULLSCREEN");
        selectRootEvents();
        notifier_ =
            std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(connection_), QSocketNotifier::Read);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { drain(); });
        drainSoon();
    }
    ~X11WindowServer() override {
        notifier_.reset();
        if (connection_)
            xcb_disconnect(connection_);
    }

    bool isFullScreenActive(const Screen& screen) override {
        if (!connection_)
            return false;
        const std::optional<QPointF> centre = fullScreenCentre();
        drainSoon();
        return centre && Screens::toDevicePixels(screen).contains(*centre);
    }

    bool followPointer() override {
        if (!xinputOpcode_)
            return false;
        selectRawEvents(true);
        return true;
    }

    void stopFollowingPointer() override {
        if (xinputOpcode_)
            selectRawEvents(false);
    }

private:
    void selectRootEvents() {
        const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        if (auto* error = xcb_request_check(connection_, xcb_change_window_attributes_checked(
                                                             connection_, root_, XCB_CW_EVENT_MASK, &mask))) {
            Log::error(QStringLiteral("Cannot follow the active window (X error %1)").arg(error->error_code));
            std::free(error);
        }
        // Raw presses reach the root window whichever client the pointer is over.
        const xcb_query_extension_reply_t* xi = xcb_get_extension_data(connection_, &xcb_input_id);
        if (!xi || !xi->present) {
            Log::error(
                QStringLiteral("The X server has no XInput extension; clicks in the top bar go unnoticed"));
            return;
        }
        XcbReply<xcb_input_xi_query_version_reply_t> version(xcb_input_xi_query_version_reply(
            connection_, xcb_input_xi_query_version(connection_, 2, 2), nullptr));
        if (!version || version->major_version < 2) {
            Log::error(QStringLiteral("The X server has no XInput 2; clicks in the top bar go unnoticed"));
            return;
        }
        if (auto* error = xcb_request_check(connection_, selectRaw(false, true))) {
            Log::error(QStringLiteral("Cannot follow clicks (X error %1)").arg(error->error_code));
            std::free(error);
            return;
        }
        xinputOpcode_ = xi->major_opcode;
    }

    xcb_void_cookie_t selectRaw(bool motion, bool checked) {
        struct {
            xcb_input_event_mask_t head;
            uint32_t mask;
        } events{{XCB_INPUT_DEVICE_ALL_MASTER, 1},
                 uint32_t(XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS) |
                     (motion ? uint32_t(XCB_INPUT_XI_EVENT_MASK_RAW_MOTION |
                                        XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_RELEASE)
                             : 0u)};
        return checked ? xcb_input_xi_select_events_checked(connection_, root_, 1, &events.head)
                       : xcb_input_xi_select_events(connection_, root_, 1, &events.head);
    }

    // Raw motion (and releases) arrive at the device's rate (up to 1000 a second); it is taken off again at
    // the first event, so the follower is woken once and asks anew when it is ready for more.
    void selectRawEvents(bool motion) {
        if (motion == followingMotion_)
            return;
        followingMotion_ = motion;
        selectRaw(motion, false);
        xcb_flush(connection_);
    }

    // Waiting for a reply reads whatever events came before it into xcb's own queue, where the socket
    // notifier never sees them; they are handled once the caller is done, not inside its request.
    void drainSoon() {
        if (drainPosted_ || !notifier_)
            return;
        drainPosted_ = true;
        QMetaObject::invokeMethod(
            notifier_.get(),
            [this] {
                drainPosted_ = false;
                drain();
            },
            Qt::QueuedConnection);
    }

    void drain() {
        bool activity = false;
        bool pressed = false;
        bool moved = false;
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
            const uint8_t type = event->response_type & ~0x80;
            if (type == XCB_PROPERTY_NOTIFY) {
                const auto* p = reinterpret_cast<xcb_property_notify_event_t*>(event);
                if (p->atom == activeWindow_ || p->atom == currentDesktop_)
                    activity = true;
            } else if (type == XCB_GE_GENERIC) {
                const auto* ge = reinterpret_cast<xcb_ge_generic_event_t*>(event);
                if (ge->extension == xinputOpcode_ && ge->event_type == XCB_INPUT_RAW_BUTTON_PRESS) {
                    const auto* raw = reinterpret_cast<xcb_input_raw_button_press_event_t*>(event);
                    // Left and right only: the middle button is the force click here, and 4 to 7 are wheel
                    // steps.
                    if (raw->detail == 1 || raw->detail == 3)
                        pressed = true;
                } else if (ge->extension == xinputOpcode_ &&
                           (ge->event_type == XCB_INPUT_RAW_MOTION ||
                            ge->event_type == XCB_INPUT_RAW_BUTTON_RELEASE)) {
                    // A release ends a press or a drag as surely as a movement changes the position.
                    moved = true;
                }
            }
            std::free(event);
        }
        if (xcb_connection_has_error(connection_)) {
            notifier_->setEnabled(false);
            return;
        }
        if (moved && followingMotion_) {
            selectRawEvents(false);
            if (onPointerMoved)
                onPointerMoved();
        }
        if (pressed && onGlobalPress)
            onGlobalPress();
        if (activity && onActivityChanged)
            onActivityChanged();
    }

    // The centre of the active window on the root, in pixels, when that window is full screen.
    std::optional<QPointF> fullScreenCentre() {
        const xcb_window_t window = activeWindow();
        if (window == XCB_NONE || !hasState(window, fullScreen_))
            return std::nullopt;
        XcbReply<xcb_get_geometry_reply_t> geometry(
            xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr));
        if (!geometry)
            return std::nullopt;
        XcbReply<xcb_translate_coordinates_reply_t> origin(xcb_translate_coordinates_reply(
            connection_, xcb_translate_coordinates(connection_, window, root_, 0, 0), nullptr));
        if (!origin)
            return std::nullopt;
        return QRectF(origin->dst_x, origin->dst_y, geometry->width, geometry->height).center();
    }

    xcb_window_t activeWindow() {
        XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
            connection_, xcb_get_property(connection_, 0, root_, activeWindow_, XCB_ATOM_WINDOW, 0, 1),
            nullptr));
        if (!reply || reply->type != XCB_ATOM_WINDOW || xcb_get_property_value_length(reply.get()) < 4)
            return XCB_NONE;
        return *static_cast<xcb_window_t*>(xcb_get_property_value(reply.get()));
    }

    bool hasState(xcb_window_t window, xcb_atom_t state) {
        XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
            connection_, xcb_get_property(connection_, 0, window, wmState_, XCB_ATOM_ATOM, 0, 64), nullptr));
        if (!reply || reply->type != XCB_ATOM_ATOM)
            return false;
        const auto* atoms = static_cast<xcb_atom_t*>(xcb_get_property_value(reply.get()));
        const int count = xcb_get_property_value_length(reply.get()) / int(sizeof(xcb_atom_t));
        return std::find(atoms, atoms + count, state) != atoms + count;
    }

    xcb_connection_t* connection_ = nullptr;
    xcb_window_t root_ = XCB_NONE;
    xcb_atom_t activeWindow_ = XCB_ATOM_NONE, currentDesktop_ = XCB_ATOM_NONE, wmState_ = XCB_ATOM_NONE,
               fullScreen_ = XCB_ATOM_NONE;
    uint8_t xinputOpcode_ = 0; // 0 until raw presses are followed
    bool followingMotion_ = false;
    bool drainPosted_ = false;
    std::unique_ptr<QSocketNotifier> notifier_;
};

WindowServer* sharedServer = nullptr;

} // namespace

WindowServer& WindowServer::shared() {
    if (sharedServer)
        return *sharedServer;
    static X11WindowServer real;
    return real;
}

void WindowServer::setShared(WindowServer* server) {
    sharedServer = server;
}

} // namespace pegwillow
