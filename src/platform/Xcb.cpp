#include "platform/Xcb.h"

#include <QGuiApplication>

#include <cstdint>
#include <cstring>

namespace pegwillow {

std::vector<xcb_atom_t> internAtoms(xcb_connection_t* connection, std::span<const char* const> names) {
    std::vector<xcb_intern_atom_cookie_t> cookies;
    cookies.reserve(names.size());
    for (const char* name : names)
        cookies.push_back(xcb_intern_atom(connection, 0, std::uint16_t(std::strlen(name)), name));
    std::vector<xcb_atom_t> atoms;
    atoms.reserve(names.size());
    for (const xcb_intern_atom_cookie_t cookie : cookies) {
        xcb_generic_error_t* rawError = nullptr;
        const XcbReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(connection, cookie, &rawError));
        const XcbReply<xcb_generic_error_t> error(rawError);
        atoms.push_back(reply && !error ? reply->atom : xcb_atom_t(XCB_ATOM_NONE));
    }
    return atoms;
}

xcb_atom_t internAtom(xcb_connection_t* connection, const char* name) {
    return internAtoms(connection, std::span(&name, 1)).front();
}

namespace Xcb {

xcb_connection_t* connection() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

xcb_window_t root(xcb_connection_t* c) {
    return xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
}

} // namespace Xcb

} // namespace pegwillow
