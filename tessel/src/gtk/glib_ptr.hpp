// Owning pointers for GLib and GObject handles, so every early return releases what it took.
#pragma once

#include <glib-object.h>

#include <memory>

namespace tessel::gtk {

struct GObjectUnref {
    void operator()(gpointer p) const {
        if (p)
            g_object_unref(p);
    }
};
template <class T> using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GFree {
    void operator()(gpointer p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<char, GFree>;

struct GStrvFree {
    void operator()(char** p) const { g_strfreev(p); }
};
using GStrvPtr = std::unique_ptr<char*, GStrvFree>;

struct GErrorFree {
    void operator()(GError* e) const {
        if (e)
            g_error_free(e);
    }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

} // namespace tessel::gtk
