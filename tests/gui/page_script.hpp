// Turning the GLib main loop until something happens, and running a script in a WebKit page for its
// result. Free of GoogleTest and of the shell, so the GUI benchmarks use the same helpers as the tests.
#pragma once

#include <glib.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>

namespace tessel::testing_support {

// Turns the main loop until `done` holds; false when it still does not after `seconds` (a guard
// against a hang, not a speed check).
inline bool pump_until(const std::function<bool()>& done, double seconds = 20) {
    bool expired = false;
    const guint timer = g_timeout_add(
        static_cast<guint>(seconds * 1000),
        [](gpointer flag) -> gboolean {
            *static_cast<bool*>(flag) = true;
            return G_SOURCE_REMOVE;
        },
        &expired);
    while (!done() && !expired)
        g_main_context_iteration(nullptr, TRUE);
    if (!expired)
        g_source_remove(timer);
    return done();
}

// Turns the loop for a while, for events that may or may not come.
inline void pump_for(double seconds) {
    bool expired = false;
    g_timeout_add(
        static_cast<guint>(seconds * 1000),
        [](gpointer flag) -> gboolean {
            *static_cast<bool*>(flag) = true;
            return G_SOURCE_REMOVE;
        },
        &expired);
    while (!expired)
        g_main_context_iteration(nullptr, TRUE);
}

// Runs `body` as an async function in the page and returns its result as text ("JS error: ..." when it
// threw or gave no answer within `seconds`).
inline std::string run_js(WebKitWebView* view, const std::string& body, double seconds = 20) {
    struct Result {
        bool done = false;
        std::string text;
    } result;
    webkit_web_view_call_async_javascript_function(
        view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* object, GAsyncResult* async, gpointer data) {
            auto* r = static_cast<Result*>(data);
            GError* error = nullptr;
            JSCValue* value =
                webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(object), async, &error);
            if (value) {
                char* text = jsc_value_to_string(value);
                r->text = text;
                g_free(text);
                g_object_unref(value);
            } else {
                r->text = std::string("JS error: ") + error->message;
                g_error_free(error);
            }
            r->done = true;
        },
        &result);
    if (!pump_until([&] { return result.done; }, seconds))
        return "JS error: no answer";
    return result.text;
}

} // namespace tessel::testing_support
