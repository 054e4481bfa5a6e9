#include "platform/Compositor.h"

#include "platform/Log.h"
#include "platform/Xcb.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QGuiApplication>

#include <xcb/xfixes.h>

#include <cstring>

namespace pegwillow {

namespace {

class X11Compositor final : public Compositor, private QAbstractNativeEventFilter {
public:
    explicit X11Compositor(xcb_connection_t* c)
        : c_(c)
        , root_(Xcb::root(c)) {
        // Qt's windows are all on the first screen, so its compositor is the one that matters.
        selection_ = internAtom(c, "_NET_WM_CM_S0");
        const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(c, &xcb_xfixes_id);
        bool watching = false;
        if (xfixes && xfixes->present && selection_ != XCB_ATOM_NONE) {
            xfixesEvent_ = std::uint8_t(xfixes->first_event + XCB_XFIXES_SELECTION_NOTIFY);
            constexpr std::uint32_t mask = XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                           XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                           XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE;
            XcbReply<xcb_generic_error_t> error(
                xcb_request_check(c, xcb_xfixes_select_selection_input_checked(c, root_, selection_, mask)));
            watching = !error;
        }
        if (watching)
            QCoreApplication::instance()->installNativeEventFilter(this);
        else
            Log::error(QStringLiteral("Cannot follow the compositing manager: the X server lacks XFixes"));
        query();
    }
    ~X11Compositor() override {
        if (QCoreApplication::instance())
            QCoreApplication::instance()->removeNativeEventFilter(this);
    }

private:
    void query() {
        XcbReply<xcb_get_selection_owner_reply_t> reply(
            xcb_get_selection_owner_reply(c_, xcb_get_selection_owner(c_, selection_), nullptr));
        setActive(reply && reply->owner != XCB_WINDOW_NONE);
    }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t" || xfixesEvent_ == 0)
            return false;
        auto* event = static_cast<xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7f) != xfixesEvent_)
            return false;
        auto* notice = reinterpret_cast<xcb_xfixes_selection_notify_event_t*>(event);
        if (notice->window != root_ || notice->selection != selection_)
            return false;
        setActive(notice->subtype == XCB_XFIXES_SELECTION_EVENT_SET_SELECTION_OWNER &&
                  notice->owner != XCB_WINDOW_NONE);
        return false; // Qt follows the same selection for its own purposes
    }

    xcb_connection_t* c_;
    xcb_window_t root_;
    xcb_atom_t selection_ = XCB_ATOM_NONE;
    std::uint8_t xfixesEvent_ = 0;
};

class AlwaysComposited final : public Compositor {};

} // namespace

Compositor& Compositor::shared() {
    static Compositor* instance = []() -> Compositor* {
        if (xcb_connection_t* c = Xcb::connection())
            return new X11Compositor(c);
        return new AlwaysComposited;
    }();
    return *instance;
}

void Compositor::setActive(bool active) {
    if (active == active_)
        return;
    active_ = active;
    Log::notice(active
                    ? QStringLiteral("A compositing manager runs: the line is drawn translucent")
                    : QStringLiteral("No compositing manager runs: the line's windows are cut to what they "
                                     "draw"));
    emit changed(active);
}

} // namespace pegwillow
