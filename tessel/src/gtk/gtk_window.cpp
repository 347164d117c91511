// A GtkWindow with its WebKitWebView: creation from the window definition, the window operations and
// events, the page's command channel and navigation limits, and native file drops.
#include "gtk_window.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>

#include "glib_ptr.hpp"
#include "gtk_app.hpp"

namespace tessel::gtk {
namespace {

// The string_view comes from a literal, so data() ends in a terminator and can be passed where GTK
// wants a C string.
constexpr std::string_view kUriList = "text/uri-list";

// Drags that carry no URI list are left to WebKit's own handling, because each drag handler
// returns before doing anything for them.
bool offers_uri_list(GdkDragContext* context) {
    const GdkAtom wanted = gdk_atom_intern_static_string(kUriList.data());
    for (GList* l = gdk_drag_context_list_targets(context); l; l = l->next)
        if (GDK_POINTER_TO_ATOM(l->data) == wanted)
            return true;
    return false;
}

} // namespace

// Each callback receives the window as raw user data; the destructor disconnects them all, and
// on_destroy clears the native pointers once GTK has destroyed the window.
struct GtkWebviewWindow::Signals {
    // Returning TRUE stops GTK's default handler, so the close button alone never destroys the
    // window; it goes only through close_now or destroy.
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
        auto* self = static_cast<GtkWebviewWindow*>(data);
        guard([&] { self->close_requested(); });
        return TRUE; // the listeners decide, after they have run
    }

    // GTK gives logical pixels, which are turned into physical ones: 800 x 600 at (10, 20) with
    // scale 2 becomes 1600 x 1200 at (20, 40). Configure events arrive for many reasons, so an
    // event is sent only when a value has changed.
    static gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
        auto* self = static_cast<GtkWebviewWindow*>(data);
        guard([&] {
            const double s = self->scale();
            const PhysicalSize size{static_cast<std::uint32_t>(std::lround(event->width * s)),
                                    static_cast<std::uint32_t>(std::lround(event->height * s))};
            const PhysicalPosition position{event->x * s, event->y * s};
            if (position != self->last_position_) {
                self->last_position_ = position;
                self->emit(window_event::Moved{position});
            }
            if (size != self->last_size_) {
                self->last_size_ = size;
                self->emit(window_event::Resized{size});
            }
        });
        return FALSE;
    }

    // Only a change of the minimized bit is handled; maximizing and other state changes go by.
    // iconified_ is what native_is_minimized falls back on when there is no GdkWindow.
    static gboolean on_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
        auto* self = static_cast<GtkWebviewWindow*>(data);
        guard([&] {
            if (!(event->changed_mask & GDK_WINDOW_STATE_ICONIFIED))
                return;
            self->iconified_ = event->new_window_state & GDK_WINDOW_STATE_ICONIFIED;
            // Minimizing and restoring change what the inner size means to listeners (as on
            // platforms where a minimized window has no client area), so both count as a resize.
            if (auto size = self->inner_size())
                self->emit(window_event::Resized{*size});
        });
        return FALSE;
    }

    // Returning FALSE here and in on_focus_out lets GTK's own focus handling run as well.
    static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
        guard([&] { static_cast<GtkWebviewWindow*>(data)->emit(window_event::Focused{true}); });
        return FALSE;
    }

    static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
        guard([&] { static_cast<GtkWebviewWindow*>(data)->emit(window_event::Focused{false}); });
        return FALSE;
    }

    // The notification can fire without a real change, so the factor is compared with the last one
    // seen; the event carries the new factor together with the inner size.
    static void on_scale(GObject*, GParamSpec*, gpointer data) {
        auto* self = static_cast<GtkWebviewWindow*>(data);
        guard([&] {
            const int now = gtk_widget_get_scale_factor(self->window_);
            if (now == self->last_scale_)
                return;
            self->last_scale_ = now;
            if (auto size = self->inner_size())
                self->emit(window_event::ScaleFactorChanged{static_cast<double>(now), *size});
        });
    }

    // A pending leave idle would reach this object, so it is removed here. The null window_ also
    // tells the destructor that there is nothing left to disconnect or destroy.
    static void on_destroy(GtkWidget*, gpointer data) {
        auto* self = static_cast<GtkWebviewWindow*>(data);
        guard([&] {
            if (self->pending_leave_)
                g_source_remove(self->pending_leave_);
            self->pending_leave_ = 0;
            self->window_ = nullptr;
            self->view_ = nullptr;
            self->native_destroyed();
        });
    }

    // Requests for a new window are always refused, and decision types other than navigation, such
    // as responses, keep WebKit's default.
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer data) {
        auto* self = static_cast<GtkWebviewWindow*>(data);
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION)
            return FALSE;
        auto* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        const std::string_view target = uri ? uri : "";
        // The shell's own page, or the address the window was made to open; never a dropped file or
        // any other place, in the top frame or a sub-frame.
        if (target.starts_with(kPageOrigin) || target == self->start_url_)
            return FALSE;
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }

    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
        // A new document has no callbacks for the old page's listeners.
        if (event == WEBKIT_LOAD_COMMITTED)
            static_cast<GtkWebviewWindow*>(data)->listeners().clear();
    }

    // The page's process ended under it (a crash, the system's memory killer): a new one takes the page
    // again, so that the window is not left blank. Only an end the shell asked for stays.
    static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                          gpointer data) {
        // The termination reason for an end asked for through the WebKit API.
        if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API)
            return;
        auto* self = static_cast<GtkWebviewWindow*>(data);
        // The start address is loaded again, not whatever page was showing when the process ended.
        webkit_web_view_load_uri(view, self->start_url_.c_str());
    }

    // The reply may be answered after this handler returns, so the reply and its JS context get
    // extra references. Pending gives them back once the last copy of the callback is gone, and
    // the shared_ptr lets the std::function be copied. Returning TRUE tells WebKit that a reply
    // will follow.
    static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                               gpointer data) {
        auto* self = static_cast<GtkWebviewWindow*>(data);
        guard([&] {
            GObjectPtr<JSCContext> context(JSC_CONTEXT(g_object_ref(jsc_value_get_context(value))));
            webkit_script_message_reply_ref(reply);
            struct Pending {
                WebKitScriptMessageReply* reply;
                GObjectPtr<JSCContext> context;
                ~Pending() { webkit_script_message_reply_unref(reply); }
            };
            auto pending = std::make_shared<Pending>(reply, std::move(context));
            // Which page sent it is settled before its text is looked at.
            const bool local_page = self->shows_local_page();
            // A message that is not a string arrives as an empty view.
            GCharPtr text(jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr);
            self->page_message(text ? std::string_view(text.get()) : std::string_view(), local_page,
                               [pending](std::string envelope) {
                                   GObjectPtr<JSCValue> out(
                                       jsc_value_new_string(pending->context.get(), envelope.c_str()));
                                   webkit_script_message_reply_return_value(pending->reply, out.get());
                               });
        });
        return TRUE;
    }

    // Native file drops. GTK says "leave" right before "drop", so a leave waits a turn of the loop to
    // learn whether a drop follows.
    static gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* context, int x, int y, guint time,
                                   gpointer data) {
        // The states move from None to Fetching while the data for Enter is being requested, then
        // to Entered, when Over events flow, then to Dropping, and back to None.
        auto* self = static_cast<GtkWebviewWindow*>(data);
        if (!offers_uri_list(context))
            return FALSE;
        guard([&] {
            // Tells the source that a copy would be accepted at this point.
            gdk_drag_status(context, GDK_ACTION_COPY, time);
            const double s = self->scale();
            self->drag_position_ = {x * s, y * s};
            // A motion after a leave means the pointer came back, so the waiting leave is
            // cancelled and no Leave is sent.
            if (self->pending_leave_) {
                g_source_remove(self->pending_leave_);
                self->pending_leave_ = 0;
            }
            switch (self->drag_state_) {
            case DragState::None:
                self->drag_state_ = DragState::Fetching;
                gtk_drag_get_data(widget, context, gdk_atom_intern_static_string(kUriList.data()), time);
                break;
            case DragState::Entered:
                self->emit(window_event::DragDrop{drag_drop::Over{self->drag_position_}});
                break;
            // While Fetching or Dropping nothing is sent, since Over has to follow an Enter.
            default:
                break;
            }
        });
        // TRUE ends the emission, so WebKitWebView's own drag handling does not see URI-list
        // drags.
        return TRUE;
    }

    static void on_drag_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer data) {
        auto* self = static_cast<GtkWebviewWindow*>(data);
        if (!offers_uri_list(context))
            return;
        // Stops WebKit from acting on the leave, as the motion handler does for motions.
        g_signal_stop_emission_by_name(widget, "drag-leave");
        guard([&] {
            // Nothing to do when a leave is already waiting or no drag has started.
            if (self->pending_leave_ || self->drag_state_ == DragState::None)
                return;
            self->pending_leave_ = g_idle_add(
                [](gpointer d) -> gboolean {
                    auto* me = static_cast<GtkWebviewWindow*>(d);
                    guard([&] {
                        me->pending_leave_ = 0;
                        // A drop arrived in the meantime, and on_drag_data finishes that drag.
                        if (me->drag_state_ == DragState::Dropping)
                            return;
                        // A drag still Fetching never sent Enter, so it is reset without a Leave;
                        // data that arrives later finds None and is ignored.
                        const bool entered = me->drag_state_ == DragState::Entered;
                        me->drag_state_ = DragState::None;
                        if (entered)
                            me->emit(window_event::DragDrop{drag_drop::Leave{}});
                    });
                    return G_SOURCE_REMOVE;
                },
                self);
        });
    }

    // Any waiting leave is cancelled, and the data is fetched again; the Drop event is sent from
    // on_drag_data once it arrives.
    static gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, int x, int y, guint time,
                                 gpointer data) {
        auto* self = static_cast<GtkWebviewWindow*>(data);
        if (!offers_uri_list(context))
            return FALSE;
        guard([&] {
            if (self->pending_leave_) {
                g_source_remove(self->pending_leave_);
                self->pending_leave_ = 0;
            }
            const double s = self->scale();
            self->drag_position_ = {x * s, y * s};
            self->drag_state_ = DragState::Dropping;
            gtk_drag_get_data(widget, context, gdk_atom_intern_static_string(kUriList.data()), time);
        });
        return TRUE;
    }

    static void on_drag_data(GtkWidget* widget, GdkDragContext* context, int, int,
                             GtkSelectionData* selection, guint, guint time, gpointer data) {
        auto* self = static_cast<GtkWebviewWindow*>(data);
        // Data this window did not ask for is left to WebKit.
        if (self->drag_state_ != DragState::Fetching && self->drag_state_ != DragState::Dropping)
            return;
        g_signal_stop_emission_by_name(widget, "drag-data-received");
        guard([&] {
            std::vector<std::string> uris;
            GStrvPtr list(gtk_selection_data_get_uris(selection));
            for (char** u = list.get(); u && *u; ++u)
                uris.emplace_back(*u);
            auto paths = paths_from_uris(uris);
            if (self->drag_state_ == DragState::Fetching) {
                self->drag_state_ = DragState::Entered;
                self->emit(window_event::DragDrop{drag_drop::Enter{std::move(paths), self->drag_position_}});
                return;
            }
            // Reports success without asking the source to delete anything, matching the copy
            // action given during motion.
            gtk_drag_finish(context, TRUE, FALSE, time);
            self->drag_state_ = DragState::None;
            self->emit(window_event::DragDrop{drag_drop::Drop{std::move(paths), self->drag_position_}});
        });
    }
};

GtkWebviewWindow::GtkWebviewWindow(GtkApp& app, std::string label)
    : WebviewWindow(app, std::move(label)), app_(app) {}

// The native window and view exist only after build; a window that has not been built keeps
// window_ null, which the destructor treats as nothing to destroy.
std::shared_ptr<GtkWebviewWindow> GtkWebviewWindow::create(GtkApp& app, const WindowDefinition& definition) {
    std::shared_ptr<GtkWebviewWindow> window(new GtkWebviewWindow(app, definition.label));
    window->build(definition);
    return window;
}

// A waiting idle is removed even when GTK has already destroyed the window.
GtkWebviewWindow::~GtkWebviewWindow() {
    if (pending_leave_)
        g_source_remove(pending_leave_);
    if (!window_)
        return;
    // No handler may reach this object once it is gone.
    g_signal_handlers_disconnect_by_data(content_manager_, this);
    g_signal_handlers_disconnect_by_data(view_, this);
    g_signal_handlers_disconnect_by_data(window_, this);
    // Destroyed after disconnecting, so on_destroy does not run against an object that is being
    // destroyed.
    gtk_widget_destroy(window_);
}

void GtkWebviewWindow::build(const WindowDefinition& d) {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* w = GTK_WINDOW(window_);
    gtk_window_set_title(w, d.title.c_str());
    // The default size is in logical pixels.
    gtk_window_set_default_size(w, static_cast<int>(d.width), static_cast<int>(d.height));
    gtk_window_set_resizable(w, d.resizable);
    gtk_window_set_decorated(w, d.decorations);
    gtk_window_set_deletable(w, d.closable);
    gtk_window_set_skip_taskbar_hint(w, d.skipTaskbar);
    gtk_window_set_keep_above(w, d.alwaysOnTop);
    gtk_window_set_keep_below(w, d.alwaysOnBottom);
    gtk_window_set_accept_focus(w, d.focusable);
    gtk_window_set_focus_on_map(w, d.focus);
    // Hints are set only when some bound is given; an unset side of a given maximum becomes
    // G_MAXSHORT, so maxWidth 800 alone gives a maximum of 800 x 32767 and no minimum hint.
    if (d.minWidth || d.minHeight || d.maxWidth || d.maxHeight) {
        GdkGeometry g{};
        int hints = 0;
        if (d.minWidth || d.minHeight) {
            g.min_width = static_cast<int>(d.minWidth.value_or(0));
            g.min_height = static_cast<int>(d.minHeight.value_or(0));
            hints |= GDK_HINT_MIN_SIZE;
        }
        if (d.maxWidth || d.maxHeight) {
            g.max_width = static_cast<int>(d.maxWidth.value_or(G_MAXSHORT));
            g.max_height = static_cast<int>(d.maxHeight.value_or(G_MAXSHORT));
            hints |= GDK_HINT_MAX_SIZE;
        }
        gtk_window_set_geometry_hints(w, nullptr, &g, static_cast<GdkWindowHints>(hints));
    }
    // Centering takes precedence, and an explicit position is used only when both x and y are
    // given.
    if (d.center)
        gtk_window_set_position(w, GTK_WIN_POS_CENTER);
    else if (d.x && d.y)
        gtk_window_move(w, static_cast<int>(*d.x), static_cast<int>(*d.y));
    if (d.transparent) {
        // Without an RGBA visual the window keeps its opaque visual, while the view's background
        // is still cleared below.
        if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window_))) {
            gtk_widget_set_visual(window_, visual);
            gtk_widget_set_app_paintable(window_, TRUE);
        }
    }

    // Made before the view, because the view takes its content manager when it is constructed.
    content_manager_ = webkit_user_content_manager_new();
    const auto& ctx = app_.context();
    if (ctx.manifestSettings.app.withGlobalTessel) {
        // Each script goes into the top frame at document start, before any of the page's own
        // scripts run.
        for (auto script : ctx.globalApiScripts) {
            const std::string text(script);
            WebKitUserScript* us =
                webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
            webkit_user_content_manager_add_script(content_manager_, us);
            webkit_user_script_unref(us);
        }
    }
    // The signal detail has to be the same name as kChannelName, the channel registered just
    // below, or no message reaches on_message.
    g_signal_connect(content_manager_, "script-message-with-reply-received::tessel",
                     G_CALLBACK(Signals::on_message), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(content_manager_,
                                                                           kChannelName.data(), nullptr);

    // Every window uses the app's single web context.
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app_.web_context(),
                                         "user-content-manager", content_manager_, nullptr));
    g_object_unref(content_manager_); // the view holds it
    if (d.transparent) {
        const GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(view_, &clear);
    } else if (d.backgroundColor) {
        // Channels go from 0 to 255 down to 0 to 1: (255, 128, 0, 255) becomes (1.0, 0.502, 0.0,
        // 1.0).
        const GdkRGBA c{d.backgroundColor->r / 255.0, d.backgroundColor->g / 255.0,
                        d.backgroundColor->b / 255.0, d.backgroundColor->a / 255.0};
        webkit_web_view_set_background_color(view_, &c);
    }
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    webkit_settings_set_enable_javascript(settings, !d.javascriptDisabled);
    // Developer tools are off unless the definition turns them on.
    webkit_settings_set_enable_developer_extras(settings, d.devtools.value_or(false));
    if (d.userAgent)
        webkit_settings_set_user_agent(settings, d.userAgent->c_str());
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));

    g_signal_connect(window_, "delete-event", G_CALLBACK(Signals::on_delete), this);
    g_signal_connect(window_, "configure-event", G_CALLBACK(Signals::on_configure), this);
    g_signal_connect(window_, "window-state-event", G_CALLBACK(Signals::on_state), this);
    g_signal_connect(window_, "focus-in-event", G_CALLBACK(Signals::on_focus_in), this);
    g_signal_connect(window_, "focus-out-event", G_CALLBACK(Signals::on_focus_out), this);
    g_signal_connect(window_, "notify::scale-factor", G_CALLBACK(Signals::on_scale), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(Signals::on_destroy), this);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(Signals::on_decide_policy), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(Signals::on_load_changed), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(Signals::on_web_process_terminated), this);
    // Without these handlers WebKit handles drops itself, and on_decide_policy still blocks
    // navigating to a dropped file.
    if (d.dragDropEnabled) {
        g_signal_connect(view_, "drag-motion", G_CALLBACK(Signals::on_drag_motion), this);
        g_signal_connect(view_, "drag-leave", G_CALLBACK(Signals::on_drag_leave), this);
        g_signal_connect(view_, "drag-drop", G_CALLBACK(Signals::on_drag_drop), this);
        g_signal_connect(view_, "drag-data-received", G_CALLBACK(Signals::on_drag_data), this);
    }

    // Seeded so that the first configure at the default size raises no Resized event: 800 x 600 at
    // scale 1 gives {800, 600}.
    last_scale_ = gtk_widget_get_scale_factor(window_);
    last_size_ = {static_cast<std::uint32_t>(std::lround(d.width * last_scale_)),
                  static_cast<std::uint32_t>(std::lround(d.height * last_scale_))};

    // An App address is placed after kPageOrigin, so "index.html" becomes kPageOrigin followed by
    // "index.html"; any other kind is used as given.
    start_url_ = d.url.kind == WebviewUrl::Kind::App ? std::string(kPageOrigin) + d.url.value : d.url.value;
    webkit_web_view_load_uri(view_, start_url_.c_str());
    if (d.maximized)
        gtk_window_maximize(w);
    if (d.fullscreen)
        gtk_window_fullscreen(w);
    // Showing the window does not show its children, so the view is shown here even for a hidden
    // window, ready for a later native_show.
    gtk_widget_show(GTK_WIDGET(view_));
    if (d.visible)
        gtk_widget_show(window_);
}

// GTK's scale factor is a whole number, and after destruction the scale is 1.0.
double GtkWebviewWindow::scale() const {
    return window_ ? gtk_widget_get_scale_factor(window_) : 1.0;
}

void GtkWebviewWindow::destroy() {
    close_now();
}

// Destroying the window fires on_destroy, which clears the pointers and calls native_destroyed.
void GtkWebviewWindow::close_now() {
    if (window_)
        gtk_widget_destroy(window_);
}

// Checks the URI the view is showing now, not the start address.
bool GtkWebviewWindow::shows_local_page() const {
    if (!view_)
        return false;
    const char* uri = webkit_web_view_get_uri(view_);
    return uri && std::string_view(uri).starts_with(kPageOrigin);
}

// Runs without a callback and throws the result away; a length of -1 means the script ends at its
// null terminator.
void GtkWebviewWindow::run_page_script(const std::string& script) {
    if (view_)
        webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                            nullptr);
}

PhysicalSize GtkWebviewWindow::native_inner_size() const {
    int width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(window_), &width, &height);
    // Logical size times scale: 1024 x 768 at scale 2 is reported as 2048 x 1536.
    const double s = scale();
    return PhysicalSize{static_cast<std::uint32_t>(std::lround(width * s)),
                        static_cast<std::uint32_t>(std::lround(height * s))};
}

void GtkWebviewWindow::native_set_size(PhysicalSize size) {
    const double s = scale();
    // GTK takes an int and X11 no more than 16 bits; a size from a file may be anything up to 2^32 - 1.
    const auto logical = [s](std::uint32_t physical) {
        // Rounding up keeps the window from coming out smaller than asked: 1001 physical pixels at
        // scale 2 give 501 logical, which is 1002 physical. Zero becomes 1.
        return static_cast<int>(std::clamp(std::ceil(physical / s), 1.0, static_cast<double>(G_MAXSHORT)));
    };
    gtk_window_resize(GTK_WINDOW(window_), logical(size.width), logical(size.height));
}

std::expected<PhysicalSize, std::string> GtkWebviewWindow::native_work_area() const {
    GdkDisplay* display = gtk_widget_get_display(window_);
    GdkWindow* gdk = gtk_widget_get_window(window_);
    // A window not yet on screen will be placed on the primary monitor.
    GdkMonitor* monitor = gdk ? gdk_display_get_monitor_at_window(display, gdk) : nullptr;
    if (!monitor)
        monitor = gdk_display_get_primary_monitor(display);
    if (!monitor)
        monitor = gdk_display_get_monitor(display, 0);
    if (!monitor)
        return std::unexpected(std::string("no monitor"));
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    const int s = gdk_monitor_get_scale_factor(monitor);
    if (area.width <= 0 || area.height <= 0 || s <= 0)
        return std::unexpected(std::string("the monitor has no work area"));
    // The logical work area times the monitor's scale: 1920 x 1050 at scale 2 becomes 3840 x 2100.
    return PhysicalSize{static_cast<std::uint32_t>(area.width) * static_cast<std::uint32_t>(s),
                        static_cast<std::uint32_t>(area.height) * static_cast<std::uint32_t>(s)};
}

bool GtkWebviewWindow::native_is_minimized() const {
    // A realized window reports its live state, and before that the last state recorded by
    // on_state is used.
    if (GdkWindow* gdk = gtk_widget_get_window(window_))
        return (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) != 0;
    return iconified_;
}

bool GtkWebviewWindow::native_is_visible() const {
    return gtk_widget_get_visible(window_) != FALSE;
}

void GtkWebviewWindow::native_show() {
    gtk_widget_show(window_);
}

void GtkWebviewWindow::native_hide() {
    gtk_widget_hide(window_);
}

void GtkWebviewWindow::native_minimize() {
    gtk_window_iconify(GTK_WINDOW(window_));
}

void GtkWebviewWindow::native_unminimize() {
    gtk_window_deiconify(GTK_WINDOW(window_));
}

void GtkWebviewWindow::native_set_focus() {
    // Raises the window and asks for focus.
    gtk_window_present(GTK_WINDOW(window_));
}

} // namespace tessel::gtk
