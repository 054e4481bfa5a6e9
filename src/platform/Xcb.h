#pragma once

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <span>
#include <vector>

namespace pegwillow {

// Replies, errors and events of xcb are the caller's to free, with free().
struct XcbFree {
    void operator()(void* p) const { std::free(p); }
};
template <typename T> using XcbReply = std::unique_ptr<T, XcbFree>;

// The atoms named, asked for all at once so that they cost one round trip; XCB_ATOM_NONE in the place of
// any the server did not give.
std::vector<xcb_atom_t> internAtoms(xcb_connection_t* connection, std::span<const char* const> names);

xcb_atom_t internAtom(xcb_connection_t* connection, const char* name);

namespace Xcb {

// Qt's own connection; null on any other platform (the offscreen one of the tests included).
xcb_connection_t* connection();
// The root window of the first screen, where Qt's windows live.
xcb_window_t root(xcb_connection_t* c);

} // namespace Xcb

} // namespace pegwillow
