// Menus as descriptions: text items with an id, the predefined separator, and a menu of them in order.
// The app handle creates them (App::menu_item, separator, menu); a tray icon turns a menu into
// a native one. A chosen item comes back as a MenuEvent with the item's id.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tessel {

struct MenuItem {
    std::string id;
    std::string text;
    bool enabled = true;
    std::optional<std::string> accelerator;
    bool operator==(const MenuItem&) const = default;
};

struct Separator {
    bool operator==(const Separator&) const = default;
};

using MenuEntry = std::variant<MenuItem, Separator>;

struct Menu {
    std::string id;
    std::vector<MenuEntry> entries;
    bool operator==(const Menu&) const = default;
};

} // namespace tessel
