// The StatusNotifierItem spoken directly over GDBus, since the item's Activate is what tells a left click
// (libayatana-appindicator keeps it from the program), and its menu served by libdbusmenu-glib, the
// protocol's own server, whose items report the host's "clicked" events one by one.
#include "sni_item.hpp"

#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include <atomic>
#include <variant>

#include "glib_ptr.hpp"
#include "gtk_app.hpp"

namespace tessel::gtk {
namespace {

// The watcher's well-known bus name is also its interface name: try_register sends it as both
// destination and interface.
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
// on_bus registers the item's interface at this path, while RegisterStatusNotifierItem carries
// only the bus name.
constexpr const char* kItemPath = "/StatusNotifierItem";
// The dbusmenu server serves the menu here, and the Menu property reports this path only while
// that server exists.
constexpr const char* kMenuPath = "/MenuBar";

// item_interface parses this once, and GDBus matches incoming calls and property reads against it
// before on_method and on_property run.
constexpr const char* kItemXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

// The parse happens on the first call and is kept for the life of the process. No error is
// collected, and interfaces[0] is the single interface the XML declares.
GDBusInterfaceInfo* item_interface() {
    static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kItemXml, nullptr);
    return node->interfaces[0];
}

// The array is returned floating, so a containing g_variant_new("@...") or GDBus, taking a
// property's return value, consumes it.
GVariant* empty_pixmaps() {
    return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
}

// The picture as the protocol carries it: ARGB32, each pixel's bytes in network order.
GVariant* pixmaps_of(const std::optional<Image>& icon) {
    // Even with no icon, the value is sunk, so pixmaps_ always holds a full reference for the
    // destructor to drop.
    if (!icon)
        return g_variant_ref_sink(empty_pixmaps());
    // Each RGBA pixel rotates its alpha to the front: bytes R,G,B,A = 10,20,30,255 become
    // 255,10,20,30. Trailing bytes of an incomplete pixel are skipped and stay zero.
    std::vector<std::uint8_t> argb(icon->rgba.size());
    for (std::size_t i = 0; i + 3 < icon->rgba.size(); i += 4) {
        argb[i] = icon->rgba[i + 3];
        argb[i + 1] = icon->rgba[i];
        argb[i + 2] = icon->rgba[i + 1];
        argb[i + 3] = icon->rgba[i + 2];
    }
    // The byte array is floating and is consumed by the "@ay" in the tuple below.
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
    // The protocol's width and height are 32-bit signed ints.
    GVariant* one =
        g_variant_new("(ii@ay)", static_cast<gint32>(icon->width), static_cast<gint32>(icon->height), bytes);
    // The result is one (iiay) entry in the array, sunk so the item owns it; on_property hands out
    // extra references to it.
    return g_variant_ref_sink(g_variant_new_array(G_VARIANT_TYPE("(iiay)"), &one, 1));
}

// Only the destructor cancels cancellable_. A callback that sees this error must return before
// touching its item, which may already be gone.
bool cancelled(GError* error) {
    return error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
}

} // namespace

// These static callbacks get the SniItem through their data pointer and read and change its
// private state.
struct SniItem::Calls {
    // Scroll is acknowledged and ignored. The other three methods carry an (ii) pair of
    // coordinates.
    static void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                          GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
        auto& item = *static_cast<SniItem*>(data);
        const std::string name = method;
        gint32 x = 0, y = 0;
        if (name == "Scroll") {
            g_dbus_method_invocation_return_value(invocation, nullptr);
            return;
        }
        g_variant_get(parameters, "(ii)", &x, &y);
        // Answered first: the host must not wait on what the program does with it.
        g_dbus_method_invocation_return_value(invocation, nullptr);
        // Any name other than Activate or SecondaryActivate goes to context_menu; by the
        // introspection data, that leaves ContextMenu.
        const auto& handler = name == "Activate"            ? item.handlers_.activate
                              : name == "SecondaryActivate" ? item.handlers_.secondary_activate
                                                            : item.handlers_.context_menu;
        // An unset handler means the call is acknowledged and nothing else happens.
        if (handler)
            guard([&] { handler(x, y); });
    }

    // Each branch returns a new floating value, except IconPixmap, which adds a reference to the
    // stored pixmaps. GDBus takes ownership of whatever is returned.
    static GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                 const gchar* property, GError**, gpointer data) {
        auto& item = *static_cast<SniItem*>(data);
        const std::string name = property;
        if (name == "Category")
            return g_variant_new_string("ApplicationStatus");
        if (name == "Id")
            return g_variant_new_string(item.id_.c_str());
        if (name == "Title")
            return g_variant_new_string(item.title_.c_str());
        if (name == "Status")
            return g_variant_new_string("Active");
        if (name == "WindowId")
            return g_variant_new_int32(0);
        if (name == "IconPixmap")
            return g_variant_ref(item.pixmaps_);
        if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap")
            return empty_pixmaps();
        // The tooltip has no icon name and no pixels, uses the title as its heading and has an
        // empty body.
        if (name == "ToolTip")
            return g_variant_new("(s@a(iiay)ss)", "", empty_pixmaps(), item.title_.c_str(), "");
        if (name == "ItemIsMenu")
            return g_variant_new_boolean(FALSE);
        // With no menu, "/" is reported in place of kMenuPath.
        if (name == "Menu")
            return g_variant_new_object_path(item.menu_server_ ? kMenuPath : "/");
        return g_variant_new_string(""); // the icon and movie names: the picture is given as pixels
    }

    // Cancellation is checked before data is dereferenced, because the item may have been
    // destroyed. The connection reference from g_bus_get_finish is kept in connection_ and
    // released by the destructor.
    static void on_bus(GObject*, GAsyncResult* result, gpointer data) {
        GError* raw = nullptr;
        GDBusConnection* connection = g_bus_get_finish(result, &raw);
        GErrorPtr error(raw);
        if (cancelled(error.get()))
            return;
        if (!connection)
            return; // no session bus: the XEmbed icon is all there is
        auto& item = *static_cast<SniItem*>(data);
        item.connection_ = connection;

        // The vtable is static, so it outlives every registration that points at it. It has no
        // set_property, so every property is read-only.
        static const GDBusInterfaceVTable vtable{on_method, on_property, nullptr, {}};
        item.object_id_ = g_dbus_connection_register_object(connection, kItemPath, item_interface(), &vtable,
                                                            &item, nullptr, nullptr);
        // The menu server is built only when a menu was given. It is stored as a GObject so the
        // destructor can unref it.
        if (item.menu_)
            item.menu_server_ = G_OBJECT(make_menu_server(item));

        // The counter is shared by all items in the process and is atomic. With pid 4242, the
        // second item gets "org.kde.StatusNotifierItem-4242-2".
        static std::atomic<unsigned> next{0};
        item.bus_name_ =
            "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-" + std::to_string(++next);
        // Owning the name and watching for the watcher start together. try_register goes ahead
        // only once both callbacks have reported success.
        item.own_id_ =
            g_bus_own_name_on_connection(connection, item.bus_name_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                                         on_name_acquired, on_name_lost, &item, nullptr);
        item.watch_id_ =
            g_bus_watch_name_on_connection(connection, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                           on_watcher_appeared, on_watcher_vanished, &item, nullptr);
    }

    // The root gets one child per entry. A MenuItem carries its label, enabled flag and id;
    // anything else becomes a separator with no activation handler.
    static DbusmenuServer* make_menu_server(SniItem& item) {
        DbusmenuServer* server = dbusmenu_server_new(kMenuPath);
        DbusmenuMenuitem* root = dbusmenu_menuitem_new();
        for (const auto& entry : item.menu_->entries) {
            DbusmenuMenuitem* child = dbusmenu_menuitem_new();
            if (const auto* menu_item = std::get_if<MenuItem>(&entry)) {
                dbusmenu_menuitem_property_set(child, DBUSMENU_MENUITEM_PROP_LABEL, menu_item->text.c_str());
                dbusmenu_menuitem_property_set_bool(child, DBUSMENU_MENUITEM_PROP_ENABLED,
                                                    menu_item->enabled);
                // The id is copied, and the item frees the copy when it is finalized, so
                // on_menu_item reads it for as long as the child exists.
                g_object_set_data_full(G_OBJECT(child), "tessel-id", g_strdup(menu_item->id.c_str()), g_free);
                g_signal_connect(child, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(on_menu_item),
                                 &item);
            } else {
                dbusmenu_menuitem_property_set(child, DBUSMENU_MENUITEM_PROP_TYPE, "separator");
            }
            dbusmenu_menuitem_child_append(root, child);
            // The local reference is dropped once root holds the child. root's own reference is
            // dropped in the same way after the server is given it.
            g_object_unref(child);
        }
        dbusmenu_server_set_root(server, root);
        g_object_unref(root);
        return server;
    }

    static void on_menu_item(DbusmenuMenuitem* child, guint, gpointer data) {
        auto& item = *static_cast<SniItem*>(data);
        const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(child), "tessel-id"));
        // A child without an id is reported as "".
        if (item.handlers_.menu_item)
            guard([&] { item.handlers_.menu_item(id ? id : ""); });
    }

    static void on_name_acquired(GDBusConnection*, const gchar*, gpointer data) {
        auto& item = *static_cast<SniItem*>(data);
        item.name_owned_ = true;
        item.try_register();
    }

    static void on_name_lost(GDBusConnection*, const gchar*, gpointer data) {
        auto& item = *static_cast<SniItem*>(data);
        item.name_owned_ = false;
        // Losing the name marks the item unregistered. A later reacquisition registers it again
        // through try_register.
        item.set_registered(false);
    }

    static void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
        auto& item = *static_cast<SniItem*>(data);
        item.watcher_present_ = true;
        item.try_register();
    }

    static void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer data) {
        auto& item = *static_cast<SniItem*>(data);
        item.watcher_present_ = false;
        // Bumping the count makes any pending on_registered reply stale, so an answer from the
        // departed watcher cannot mark the item registered.
        ++item.registration_;
        item.set_registered(false);
    }

    // try_register allocates this on the heap, and on_registered frees it through unique_ptr on
    // every path.
    struct Registration {
        SniItem* item;
        unsigned number;
    };

    static void on_registered(GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Registration> registration(static_cast<Registration*>(data));
        GError* raw = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw);
        GErrorPtr error(raw);
        if (reply)
            g_variant_unref(reply);
        // This returns before registration->item is read, since cancellation means the item is
        // being destroyed.
        if (cancelled(error.get()))
            return;
        SniItem& item = *registration->item;
        // A reply stale by count is dropped: registration 3 sent, then the watcher vanishes (count
        // 4), so reply 3 is ignored.
        if (registration->number != item.registration_)
            return;
        // A watcher that refuses the item leaves it to the XEmbed icon.
        item.set_registered(reply != nullptr);
    }
};

// The icon is converted once here. Everything that needs the bus waits for the asynchronous
// on_bus.
SniItem::SniItem(std::string id, std::string title, const std::optional<Image>& icon,
                 const std::optional<Menu>& menu, Handlers handlers)
    : id_(std::move(id)), title_(std::move(title)), pixmaps_(pixmaps_of(icon)), menu_(menu),
      handlers_(std::move(handlers)), cancellable_(g_cancellable_new()) {
    g_bus_get(G_BUS_TYPE_SESSION, cancellable_, Calls::on_bus, this);
}

// Cancelling first makes pending on_bus and on_registered calls return without touching this
// object. Name watching, ownership, the menu server and the object go before the connection they
// use.
SniItem::~SniItem() {
    g_cancellable_cancel(cancellable_);
    if (watch_id_)
        g_bus_unwatch_name(watch_id_);
    if (own_id_)
        g_bus_unown_name(own_id_);
    if (menu_server_)
        g_object_unref(menu_server_);
    if (object_id_)
        g_dbus_connection_unregister_object(connection_, object_id_);
    if (connection_)
        g_object_unref(connection_);
    g_object_unref(cancellable_);
    g_variant_unref(pixmaps_);
}

// Each attempt takes a new number, so only the reply to the latest RegisterStatusNotifierItem can
// change registered_.
void SniItem::try_register() {
    if (!name_owned_ || !watcher_present_)
        return;
    auto* registration = new Calls::Registration{this, ++registration_};
    g_dbus_connection_call(connection_, kWatcherName, kWatcherPath, kWatcherName,
                           "RegisterStatusNotifierItem", g_variant_new("(s)", bus_name_.c_str()), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, -1, cancellable_, Calls::on_registered, registration);
}

// The handler hears only actual changes, not repeated reports of the same state.
void SniItem::set_registered(bool registered) {
    if (registered == registered_)
        return;
    registered_ = registered;
    if (handlers_.registered_changed)
        guard([&] { handlers_.registered_changed(registered); });
}

} // namespace tessel::gtk
