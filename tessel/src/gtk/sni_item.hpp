// A StatusNotifierItem on the session bus, with its menu over the D-Bus menu protocol. It follows the
// StatusNotifierWatcher: it registers whenever one is on the bus and says whether it is registered.
// Everything it does on the bus is asynchronous, so the event loop never waits on it.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <optional>
#include <string>

#include "tessel/image.hpp"
#include "tessel/menu.hpp"

namespace tessel::gtk {

class SniItem {
  public:
    struct Handlers {
        // The host's Activate (a left click), SecondaryActivate (a middle click) and ContextMenu (a right
        // click on a host that leaves the menu to the item), at the screen position the host gives.
        std::function<void(int x, int y)> activate;
        std::function<void(int x, int y)> secondary_activate;
        std::function<void(int x, int y)> context_menu;
        // A menu entry chosen in the host's rendering of the menu, by its id.
        std::function<void(const std::string& id)> menu_item;
        // The item has been taken by a watcher, or its watcher went away.
        std::function<void(bool registered)> registered_changed;
    };

    SniItem(std::string id, std::string title, const std::optional<Image>& icon,
            const std::optional<Menu>& menu, Handlers handlers);
    ~SniItem();
    SniItem(const SniItem&) = delete;
    SniItem& operator=(const SniItem&) = delete;

    bool registered() const { return registered_; }
    const std::string& bus_name() const { return bus_name_; }

    struct Calls;
    friend struct Calls;

  private:
    void try_register();
    void set_registered(bool registered);

    std::string id_;
    std::string title_;
    GVariant* pixmaps_ = nullptr; // a(iiay), ARGB32 in network byte order
    std::optional<Menu> menu_;
    Handlers handlers_;
    std::string bus_name_;

    GCancellable* cancellable_ = nullptr;
    GDBusConnection* connection_ = nullptr;
    guint object_id_ = 0;
    guint own_id_ = 0;
    guint watch_id_ = 0;
    GObject* menu_server_ = nullptr;
    bool name_owned_ = false;
    bool watcher_present_ = false;
    bool registered_ = false;
    unsigned registration_ = 0; // tells a stale registration reply from the current one
};

} // namespace tessel::gtk
