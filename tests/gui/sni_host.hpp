// A small StatusNotifierWatcher and host for tests, on a connection of its own to the test's session
// bus: it takes the watcher's name, accepts the item that registers, reads the item's properties and its
// menu (the D-Bus menu protocol), and sends activations and menu clicks. Every call is asynchronous and
// waited for by turning the default main loop, with a bound, so an item in the same process still
// answers.
#pragma once

#include <gio/gio.h>

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessel::testing {

class SniHost {
  public:
    struct MenuEntry {
        int id = 0;
        std::string label;
        std::string type; // "separator", or empty for a standard item
        bool enabled = true;
    };
    struct Pixmap {
        int width = 0, height = 0;
        std::vector<std::uint8_t> argb;
    };

    // Connects to DBUS_SESSION_BUS_ADDRESS and owns the watcher's name.
    static std::expected<std::unique_ptr<SniHost>, std::string> start(double seconds = 10);
    ~SniHost();

    // Waits until an item has registered; its bus name, or an error after `seconds`.
    std::expected<std::string, std::string> wait_for_item(double seconds = 20);

    std::expected<std::string, std::string> string_property(const char* name);
    std::expected<std::vector<Pixmap>, std::string> icon_pixmaps();
    std::expected<std::vector<MenuEntry>, std::string> menu();

    // Item methods with their (x, y): "Activate", "SecondaryActivate", "ContextMenu".
    std::expected<void, std::string> call_item(const char* method, int x = 0, int y = 0);
    // Sends the menu protocol's "clicked" event for the entry with this label.
    std::expected<void, std::string> click_menu(const std::string& label);

    // Gives the watcher's name up, as a panel that quits does.
    void leave();

    struct Calls;

  private:
    SniHost() = default;
    std::expected<GVariant*, std::string> call(const char* path, const char* interface, const char* method,
                                               GVariant* parameters, const GVariantType* reply_type);
    std::expected<GVariant*, std::string> property(const char* name);

    GDBusConnection* connection_ = nullptr;
    guint own_id_ = 0;
    guint object_id_ = 0;
    bool owned_ = false;
    bool lost_ = false;
    std::optional<std::string> item_service_;
    std::string item_path_ = "/StatusNotifierItem";
};

} // namespace tessel::testing
