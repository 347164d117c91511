/*
 * Plays the StatusNotifierWatcher on the bus named by DBUS_SESSION_BUS_ADDRESS, so a tray item can
 * be tested without a real panel. start connects, exports the watcher object, claims its
 * well-known name and waits until the bus grants it. When an item registers, the host records the
 * item's bus name and object path. Every later query (properties, pixmaps, dbusmenu layout,
 * activations, menu clicks) is an asynchronous D-Bus call to that item, waited for by turning the
 * default main context. The test's own handlers therefore run while the host waits.
 */
#include "sni_host.hpp"

#include <cstdlib>
#include <functional>

namespace tessel::testing {
namespace {

// Parsed once in start; only the first interface is exported, and the signals are listed so the
// emitted StatusNotifierItemRegistered matches the introspection.
constexpr const char* kWatcherXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)xml";

// Turns the default main context until `done` holds or `seconds` have passed.
bool turn_until(const std::function<bool()>& done, double seconds) {
    // For example, 15 seconds ends 15 000 000 µs from now.
    const gint64 end = g_get_monotonic_time() + static_cast<gint64>(seconds * G_USEC_PER_SEC);
    // A tick so that a blocking iteration wakes up to look at the clock.
    const guint tick = g_timeout_add(
        20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    // Checked before any iteration, so a condition that already holds returns at once without
    // blocking.
    bool held = done();
    while (!held && g_get_monotonic_time() < end) {
        g_main_context_iteration(nullptr, TRUE);
        held = done();
    }
    // The tick is removed on both exits, so no 20 ms source outlives the wait.
    g_source_remove(tick);
    return held;
}

// Takes ownership of error and frees it; a null error reads as "unknown error".
std::string text_of(GError* error) {
    std::string text = error ? error->message : "unknown error";
    if (error)
        g_error_free(error);
    return text;
}

} // namespace

// Static callbacks for the exported watcher; data is the SniHost passed at registration, so that
// host must outlive the object registration, which the destructor ends.
struct SniHost::Calls {
    static void on_method(GDBusConnection* connection, const gchar* sender, const gchar*, const gchar*,
                          const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                          gpointer data) {
        auto& host = *static_cast<SniHost*>(data);
        const gchar* service = nullptr;
        // Both methods take one string, so the same unpacking serves each;
        // RegisterStatusNotifierHost is only acknowledged.
        g_variant_get(parameters, "(&s)", &service);
        if (std::string(method) == "RegisterStatusNotifierItem") {
            // The protocol allows an object path on the sender instead of a bus name.
            if (service[0] == '/') {
                // The sender's unique name is then the service, and the given path replaces the
                // item path used by later calls.
                host.item_service_ = sender;
                host.item_path_ = service;
            } else {
                host.item_service_ = service;
            }
            g_dbus_connection_emit_signal(connection, nullptr, "/StatusNotifierWatcher",
                                          "org.kde.StatusNotifierWatcher", "StatusNotifierItemRegistered",
                                          g_variant_new("(s)", service), nullptr);
        }
        // Replies to every method call, including registration, so the caller does not wait until
        // its timeout.
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    static GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                 const gchar* name, GError**, gpointer data) {
        auto& host = *static_cast<SniHost*>(data);
        const std::string property = name;
        // The host always claims a registered host, so an item sees a panel present and registers.
        if (property == "IsStatusNotifierHostRegistered")
            return g_variant_new_boolean(TRUE);
        if (property == "ProtocolVersion")
            return g_variant_new_int32(0);
        // Any other property is the item list: empty before registration, otherwise the one
        // recorded service.
        GVariantBuilder items;
        g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
        if (host.item_service_)
            g_variant_builder_add(&items, "s", host.item_service_->c_str());
        return g_variant_builder_end(&items);
    }
};

std::expected<std::unique_ptr<SniHost>, std::string> SniHost::start(double seconds) {
    // Only this bus is used, so the test's private bus must already be in the environment.
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!address)
        return std::unexpected(std::string("no DBUS_SESSION_BUS_ADDRESS"));
    // From here on, each early return destroys host, whose destructor releases whatever was
    // already set up.
    std::unique_ptr<SniHost> host(new SniHost());
    GError* error = nullptr;
    // Connecting is quick on a local socket; the blocking form is fine before anything else runs.
    host->connection_ = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!host->connection_)
        return std::unexpected("cannot connect to the test's bus: " + text_of(error));

    // Static so the node info and vtable outlive every registration; each host registers the same
    // ones on its own connection.
    static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
    static const GDBusInterfaceVTable vtable{Calls::on_method, Calls::on_property, nullptr, {}};
    host->object_id_ =
        g_dbus_connection_register_object(host->connection_, "/StatusNotifierWatcher", node->interfaces[0],
                                          &vtable, host.get(), nullptr, &error);
    if (!host->object_id_)
        return std::unexpected("cannot export the watcher: " + text_of(error));
    // The acquired and lost callbacks only set flags; start turns the loop until one of them
    // fires.
    host->own_id_ = g_bus_own_name_on_connection(
        host->connection_, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer data) { static_cast<SniHost*>(data)->owned_ = true; },
        [](GDBusConnection*, const gchar*, gpointer data) { static_cast<SniHost*>(data)->lost_ = true; },
        host.get(), nullptr);
    SniHost* raw = host.get();
    // Fails on timeout and also when the bus refused the name, for example because another watcher
    // holds it.
    if (!turn_until([raw] { return raw->owned_ || raw->lost_; }, seconds) || !host->owned_)
        return std::unexpected(std::string("the watcher's name was not granted"));
    return host;
}

// Releases the name before unregistering the object and closing, so items see the watcher go
// before its object disappears.
SniHost::~SniHost() {
    leave();
    if (object_id_)
        g_dbus_connection_unregister_object(connection_, object_id_);
    if (connection_) {
        g_dbus_connection_close_sync(connection_, nullptr, nullptr);
        g_object_unref(connection_);
    }
}

// own_id_ is zeroed, so a later leave or the destructor does nothing twice.
void SniHost::leave() {
    if (own_id_) {
        g_bus_unown_name(own_id_);
        own_id_ = 0;
        // Pushes the name release out to the bus now, because the caller then turns the loop for
        // the item's reaction rather than this connection.
        g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
    }
}

// Returns at once if an item already registered; a second registration replaces the recorded
// service.
std::expected<std::string, std::string> SniHost::wait_for_item(double seconds) {
    if (!turn_until([this] { return item_service_.has_value(); }, seconds))
        return std::unexpected(std::string("no item registered with the watcher"));
    return *item_service_;
}

// The caller owns the returned reply and must unref it; parameters are passed to
// g_dbus_connection_call.
std::expected<GVariant*, std::string> SniHost::call(const char* path, const char* interface,
                                                    const char* method, GVariant* parameters,
                                                    const GVariantType* reply_type) {
    if (!item_service_)
        return std::unexpected(std::string("no item has registered"));
    struct Pending {
        bool done = false;
        GVariant* reply = nullptr;
        GError* error = nullptr;
    };
    // The heap copy in keep holds Pending alive for the callback even if the wait below gives up
    // and this frame returns first.
    auto pending = std::make_shared<Pending>();
    auto* keep = new std::shared_ptr<Pending>(pending);
    g_dbus_connection_call(
        connection_, item_service_->c_str(), path, interface, method, parameters, reply_type,
        G_DBUS_CALL_FLAGS_NONE, 10000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            // Taking back the heap copy here frees it once the reply is handled.
            std::unique_ptr<std::shared_ptr<Pending>> held(static_cast<std::shared_ptr<Pending>*>(data));
            Pending& p = **held;
            p.reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &p.error);
            p.done = true;
        },
        keep);
    // The 15 s wait exceeds the 10 s D-Bus timeout, so a silent item is normally reported through
    // the call's own error.
    if (!turn_until([&] { return pending->done; }, 15))
        return std::unexpected(std::string(method) + " got no answer");
    if (!pending->reply)
        return std::unexpected(std::string(method) + ": " + text_of(pending->error));
    return pending->reply;
}

// Properties.Get replies with (v); the inner value is returned and owned by the caller.
std::expected<GVariant*, std::string> SniHost::property(const char* name) {
    auto reply = call(item_path_.c_str(), "org.freedesktop.DBus.Properties", "Get",
                      g_variant_new("(ss)", "org.kde.StatusNotifierItem", name), G_VARIANT_TYPE("(v)"));
    if (!reply)
        return std::unexpected(reply.error());
    GVariant* value = nullptr;
    g_variant_get(*reply, "(v)", &value);
    g_variant_unref(*reply);
    return value;
}

// Menu is an object path, so both string types are read as text; another type becomes its type
// string in brackets, e.g. an int32 gives "<i>".
std::expected<std::string, std::string> SniHost::string_property(const char* name) {
    auto value = property(name);
    if (!value)
        return std::unexpected(value.error());
    std::string text;
    if (g_variant_is_of_type(*value, G_VARIANT_TYPE_STRING) ||
        g_variant_is_of_type(*value, G_VARIANT_TYPE_OBJECT_PATH))
        text = g_variant_get_string(*value, nullptr);
    else
        text = std::string("<") + g_variant_get_type_string(*value) + ">";
    g_variant_unref(*value);
    return text;
}

// Anything but a(iiay) yields an empty list rather than an error; each row's bytes are copied,
// e.g. 32 × 24 × 4 = 3072 for the test's image.
std::expected<std::vector<SniHost::Pixmap>, std::string> SniHost::icon_pixmaps() {
    auto value = property("IconPixmap");
    if (!value)
        return std::unexpected(value.error());
    std::vector<Pixmap> pixmaps;
    if (g_variant_is_of_type(*value, G_VARIANT_TYPE("a(iiay)"))) {
        GVariantIter iter;
        g_variant_iter_init(&iter, *value);
        gint32 width = 0, height = 0;
        GVariant* bytes = nullptr;
        while (g_variant_iter_next(&iter, "(ii@ay)", &width, &height, &bytes)) {
            gsize size = 0;
            const auto* data = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(bytes, &size, 1));
            pixmaps.push_back({width, height, std::vector<std::uint8_t>(data, data + size)});
            g_variant_unref(bytes);
        }
    }
    g_variant_unref(*value);
    return pixmaps;
}

// Asks for the layout from the root (id 0) at unlimited depth with all properties, then reads only
// the root's direct children; submenus are not flattened.
std::expected<std::vector<SniHost::MenuEntry>, std::string> SniHost::menu() {
    auto path = string_property("Menu");
    if (!path)
        return std::unexpected(path.error());
    // A null-terminated array with no names is an empty string list for ^as, meaning every
    // property.
    const char* names[] = {nullptr};
    auto reply = call(path->c_str(), "com.canonical.dbusmenu", "GetLayout",
                      g_variant_new("(ii^as)", 0, -1, names), G_VARIANT_TYPE("(u(ia{sv}av))"));
    if (!reply)
        return std::unexpected(reply.error());
    std::vector<MenuEntry> entries;
    // Child 1 of the reply is the root (id, props, children); its child 2 holds the boxed
    // children.
    GVariant* layout = g_variant_get_child_value(*reply, 1);
    GVariant* children = g_variant_get_child_value(layout, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
        GVariant* boxed = g_variant_get_child_value(children, i);
        GVariant* child = g_variant_get_variant(boxed);
        MenuEntry entry;
        GVariant* props = nullptr;
        // The children of each entry are skipped by passing null for the av.
        g_variant_get(child, "(i@a{sv}@av)", &entry.id, &props, nullptr);
        const gchar* text = nullptr;
        if (g_variant_lookup(props, "label", "&s", &text))
            entry.label = text;
        if (g_variant_lookup(props, "type", "&s", &text))
            entry.type = text;
        // When an entry sends no enabled key, entry.enabled keeps MenuEntry's own default.
        gboolean enabled = TRUE;
        if (g_variant_lookup(props, "enabled", "b", &enabled))
            entry.enabled = enabled;
        entries.push_back(entry);
        g_variant_unref(props);
        g_variant_unref(child);
        g_variant_unref(boxed);
    }
    g_variant_unref(children);
    g_variant_unref(layout);
    g_variant_unref(*reply);
    return entries;
}

// Every method gets an (ii) position, whichever method is named.
std::expected<void, std::string> SniHost::call_item(const char* method, int x, int y) {
    auto reply =
        call(item_path_.c_str(), "org.kde.StatusNotifierItem", method, g_variant_new("(ii)", x, y), nullptr);
    if (!reply)
        return std::unexpected(reply.error());
    g_variant_unref(*reply);
    return {};
}

// The first entry whose label matches wins, so duplicate labels resolve to the earliest.
std::expected<void, std::string> SniHost::click_menu(const std::string& label) {
    auto entries = menu();
    if (!entries)
        return std::unexpected(entries.error());
    for (const MenuEntry& entry : *entries) {
        if (entry.label != label)
            continue;
        auto path = string_property("Menu");
        if (!path)
            return std::unexpected(path.error());
        auto reply = call(path->c_str(), "com.canonical.dbusmenu", "Event",
                          g_variant_new("(isvu)", entry.id, "clicked", g_variant_new_int32(0), 0u), nullptr);
        if (!reply)
            return std::unexpected(reply.error());
        g_variant_unref(*reply);
        return {};
    }
    // Reached only when no top-level entry carries the label.
    return std::unexpected("the menu has no entry \"" + label + "\"");
}

} // namespace tessel::testing
