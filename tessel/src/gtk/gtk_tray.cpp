// The shell's tray icon: a GtkStatusIcon with its picture, its menu on a right click, and its click and
// double-click events, and beside it a StatusNotifierItem that takes over while a watcher has it.
// GtkStatusIcon is deprecated in GTK 3 but is the XEmbed tray's only door, hence the silenced warnings.
#include "gtk_tray.hpp"

#include <gdk/gdkx.h>

#include <atomic>
#include <chrono>

#include "glib_ptr.hpp"
#include "gtk_app.hpp"

// Everything between this and the END at the bottom, the Signals callbacks included, uses
// GtkStatusIcon calls without deprecation warnings.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace tessel::gtk {
namespace {

// GDK numbers buttons 1 for left, 2 for middle and 3 for right; any other number, such as an extra
// side button, is reported as Left.
MouseButton button_of(guint button) {
    switch (button) {
    case 2:
        return MouseButton::Middle;
    case 3:
        return MouseButton::Right;
    default:
        return MouseButton::Left;
    }
}

} // namespace

// Holds the static C callbacks that GTK and the SniItem call; as a friend they reach the tray's
// private state, and each receives the raw GtkTray pointer as its user data, so the destructor
// must cut those connections before the tray goes away.
struct GtkTray::Signals {
    // Gives an empty Rect when GTK cannot report where the icon is, for example while it sits in
    // no tray; a negative width or height becomes 0 before the unsigned cast.
    static Rect rect_of(GtkTray& tray) {
        GdkRectangle area{};
        GtkOrientation orientation;
        if (!gtk_status_icon_get_geometry(tray.icon_, nullptr, &area, &orientation))
            return {};
        return {{static_cast<double>(area.x), static_cast<double>(area.y)},
                {static_cast<std::uint32_t>(std::max(area.width, 0)),
                 static_cast<std::uint32_t>(std::max(area.height, 0))}};
    }

    // shared_from_this needs the tray to be owned by a shared_ptr, which the private constructor
    // and create() ensure.
    static void emit(GtkTray& tray, TrayIconEvent event) {
        tray.app_.tray_icon_event(tray.shared_from_this(), tray.desc_, std::move(event));
    }

    // GDK reports a double click as press, release, press, double press, release, so listeners see
    // two Down clicks and then a DoubleClick; triple presses are ignored.
    static gboolean on_press(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
        auto& tray = *static_cast<GtkTray*>(data);
        guard([&] {
            const PhysicalPosition at{event->x_root, event->y_root};
            if (event->type == GDK_BUTTON_PRESS)
                emit(tray, tray_event::Click{tray.id_, at, rect_of(tray), button_of(event->button),
                                             MouseButtonState::Down});
            else if (event->type == GDK_2BUTTON_PRESS)
                emit(tray, tray_event::DoubleClick{tray.id_, at, rect_of(tray), button_of(event->button)});
        });
        return FALSE; // the icon's own handler still opens the menu on a right click
    }

    // Releases come in only one kind, so each one becomes an Up click, including the release that
    // ends a double click.
    static gboolean on_release(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
        auto& tray = *static_cast<GtkTray*>(data);
        guard([&] {
            emit(tray, tray_event::Click{tray.id_,
                                         {event->x_root, event->y_root},
                                         rect_of(tray),
                                         button_of(event->button),
                                         MouseButtonState::Up});
        });
        return FALSE;
    }

    // The button and time arguments are not used; a tray built without a menu shows nothing here.
    static void on_popup(GtkStatusIcon*, guint, guint, gpointer data) {
        auto& tray = *static_cast<GtkTray*>(data);
        if (tray.menu_)
            gtk_menu_popup_at_pointer(GTK_MENU(tray.menu_), nullptr);
    }

    static void menu_event(GtkTray& tray, MenuEvent event) {
        tray.app_.tray_menu_event(tray.shared_from_this(), tray.desc_, std::move(event));
    }

    // The id was attached by create() under "tessel-id"; if it is missing, an empty id is sent
    // instead of building a std::string from a null pointer.
    static void on_item(GtkMenuItem* item, gpointer data) {
        auto& tray = *static_cast<GtkTray*>(data);
        guard([&] {
            const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "tessel-id"));
            menu_event(tray, MenuEvent{id ? id : ""});
        });
    }

    // A host's activation carries no press or release, so each is a click down and up at once.
    static void host_click(GtkTray& tray, int x, int y, MouseButton button, bool completes_double) {
        // A host gives whole-pixel coordinates and no icon geometry, so the rect in each event is
        // left empty.
        const PhysicalPosition at{static_cast<double>(x), static_cast<double>(y)};
        emit(tray, tray_event::Click{tray.id_, at, {}, button, MouseButtonState::Down});
        if (completes_double)
            emit(tray, tray_event::DoubleClick{tray.id_, at, {}, button});
        emit(tray, tray_event::Click{tray.id_, at, {}, button, MouseButtonState::Up});
    }

    // The 400 ms value is used only when there are no default GTK settings; otherwise the user's
    // double-click time replaces it.
    static std::chrono::milliseconds double_click_time() {
        gint ms = 400;
        if (GtkSettings* settings = gtk_settings_get_default())
            g_object_get(settings, "gtk-double-click-time", &ms, nullptr);
        return std::chrono::milliseconds(ms);
    }

    // Every handler captures the tray by reference, so the destructor resets sni_ first, before
    // anything these handlers use is torn down.
    static SniItem::Handlers host_handlers(GtkTray& tray) {
        SniItem::Handlers handlers;
        // The pairing gets the current time and the desktop's double-click interval and reports
        // whether this activation completes a double click with an earlier one.
        handlers.activate = [&tray](int x, int y) {
            const bool completes = tray.activations_.completes_double_click(ActivationPairing::Clock::now(),
                                                                            double_click_time());
            host_click(tray, x, y, MouseButton::Left, completes);
        };
        // A secondary activation is reported as a middle click and never completes a double click.
        handlers.secondary_activate = [&tray](int x, int y) {
            host_click(tray, x, y, MouseButton::Middle, false);
        };
        handlers.context_menu = [&tray](int x, int y) { host_click(tray, x, y, MouseButton::Right, false); };
        handlers.menu_item = [&tray](const std::string& id) { menu_event(tray, MenuEvent{id}); };
        // One icon at a time: a desktop with both trays would otherwise show it twice.
        handlers.registered_changed = [&tray](bool registered) {
            // icon_ stays null on displays other than X11, where no status icon was made.
            if (tray.icon_)
                gtk_status_icon_set_visible(tray.icon_, !registered);
        };
        return handlers;
    }

    static std::expected<void, std::string> make_status_icon(GtkTray& tray) {
        const auto& icon = tray.desc_.icon;
        if (icon) {
            // g_bytes_new copies the pixels, so the pixbuf does not depend on the description's
            // vector, and the local reference is dropped once the pixbuf holds its own.
            GBytes* bytes = g_bytes_new(icon->rgba.data(), icon->rgba.size());
            // The row stride is four bytes per pixel; a 16 x 16 icon has 64-byte rows and 1024
            // bytes in all, a size that create() has already checked.
            GObjectPtr<GdkPixbuf> pixbuf(
                gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon->width),
                                          static_cast<int>(icon->height), static_cast<int>(icon->width * 4)));
            g_bytes_unref(bytes);
            tray.icon_ = gtk_status_icon_new_from_pixbuf(pixbuf.get());
        } else {
            // With no picture, the themed generic-executable icon is used.
            tray.icon_ = gtk_status_icon_new_from_icon_name("application-x-executable");
        }
        if (!tray.icon_)
            return std::unexpected(std::string("cannot create the tray icon"));
        gtk_status_icon_set_name(tray.icon_, tray.id_.c_str());
        if (tray.desc_.tooltip)
            gtk_status_icon_set_tooltip_text(tray.icon_, tray.desc_.tooltip->c_str());

        // These three connections carry &tray as their data, which is what the destructor
        // disconnects by.
        g_signal_connect(tray.icon_, "button-press-event", G_CALLBACK(on_press), &tray);
        g_signal_connect(tray.icon_, "button-release-event", G_CALLBACK(on_release), &tray);
        g_signal_connect(tray.icon_, "popup-menu", G_CALLBACK(on_popup), &tray);
        // Shown at first; the SniItem, built after this, hides it again through registered_changed
        // once a watcher takes the item.
        gtk_status_icon_set_visible(tray.icon_, TRUE);
        return {};
    }
};

// value_or evaluates its argument every time, so the shared counter advances even for trays with
// their own id: a named tray followed by an unnamed one gives the unnamed one "tray-1".
GtkTray::GtkTray(GtkApp& app, TrayIconDesc desc) : app_(app), desc_(std::move(desc)) {
    static std::atomic<unsigned> next{0};
    id_ = desc_.id.value_or("tray-" + std::to_string(next++));
}

std::expected<std::shared_ptr<GtkTray>, std::string> GtkTray::create(GtkApp& app, TrayIconDesc desc) {
    // Built with new because make_shared cannot reach the private constructor.
    std::shared_ptr<GtkTray> tray(new GtkTray(app, std::move(desc)));
    const auto& icon = tray->desc_.icon;
    // The picture is checked before any GTK object exists, so a bad size fails without building a
    // menu or an icon.
    if (icon && !is_rgba_picture(icon->width, icon->height, icon->rgba.size()))
        return std::unexpected(std::string("the tray icon's picture is not width x height RGBA pixels"));

    if (const auto& menu = tray->desc_.menu) {
        tray->menu_ = gtk_menu_new();
        // Takes over the menu's floating reference, so the tray owns a strong one; the destructor
        // destroys the menu and then releases it.
        g_object_ref_sink(tray->menu_);
        for (const auto& entry : menu->entries) {
            GtkWidget* widget;
            if (const auto* item = std::get_if<MenuItem>(&entry)) {
                widget = gtk_menu_item_new_with_label(item->text.c_str());
                gtk_widget_set_sensitive(widget, item->enabled);
                // The id is copied, and the copy is freed with g_free when the widget is
                // finalized.
                g_object_set_data_full(G_OBJECT(widget), "tessel-id", g_strdup(item->id.c_str()), g_free);
                g_signal_connect(widget, "activate", G_CALLBACK(Signals::on_item), tray.get());
            } else {
                // Any entry that is not a MenuItem becomes a separator.
                widget = gtk_separator_menu_item_new();
            }
            gtk_menu_shell_append(GTK_MENU_SHELL(tray->menu_), widget);
        }
        // The items are made visible now, so that a later popup shows them.
        gtk_widget_show_all(tray->menu_);
    }

    // Only X11 has an XEmbed tray; elsewhere a GtkStatusIcon has no window to draw in.
    if (GDK_IS_X11_DISPLAY(gdk_display_get_default())) {
        // On failure the shared_ptr drops the half-built tray, and the destructor handles the null
        // members it may still have.
        if (auto made = Signals::make_status_icon(*tray); !made)
            return std::unexpected(made.error());
    }
    // The SniItem is made on every display; its title falls back from the tooltip to the program
    // name and then to an empty string.
    tray->sni_ = std::make_unique<SniItem>(
        tray->id_, tray->desc_.tooltip.value_or(g_get_prgname() ? g_get_prgname() : ""), tray->desc_.icon,
        tray->desc_.menu, Signals::host_handlers(*tray));
    return tray;
}

// The order matters: the SniItem goes first so that no host handler runs on a tray being torn
// down, and icon handlers are disconnected before the unref because the icon may outlive this
// reference.
GtkTray::~GtkTray() {
    sni_.reset();
    if (icon_) {
        g_signal_handlers_disconnect_by_data(icon_, this);
        g_object_unref(icon_);
    }
    if (menu_) {
        gtk_widget_destroy(menu_);
        g_object_unref(menu_);
    }
}

App GtkTray::app_handle() const {
    return app_.handle();
}

// A registered StatusNotifierItem counts as embedded; otherwise the XEmbed icon has to be both
// visible and embedded, and registration hides it, so the two cases do not overlap.
bool GtkTray::is_embedded() const {
    if (sni_ && sni_->registered())
        return true;
    return icon_ && gtk_status_icon_get_visible(icon_) && gtk_status_icon_is_embedded(icon_);
}

} // namespace tessel::gtk

G_GNUC_END_IGNORE_DEPRECATIONS
