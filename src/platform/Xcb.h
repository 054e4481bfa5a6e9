#pragma once

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace pegwillow::Xcb {

struct FreeReply {
    void operator()(void* p) const { std::free(p); }
};
// xcb hands out replies and errors allocated with malloc.
template <typename T> using Reply = std::unique_ptr<T, FreeReply>;

// Qt's own connection; null on any other platform (the offscreen one of the tests included).
xcb_connection_t* connection();
// The root window of the first screen, where Qt's windows live.
xcb_window_t root(xcb_connection_t* c);
xcb_atom_t internAtom(xcb_connection_t* c, const char* name);

} // namespace pegwillow::Xcb
