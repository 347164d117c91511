// What the tray tests share: the icon they show (a picture of one colour with the menu "Show" /
// separator / "Quit") and questions about the events that reached its handler.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <variant>
#include <vector>

#include "tessel/app.hpp"
#include "tessel/events.hpp"
#include "tessel/tray.hpp"

namespace tessel::testing_support {

// A `width` x `height` picture in which every pixel is `rgba`.
inline Image solid_image(std::uint32_t width, std::uint32_t height, std::array<std::uint8_t, 4> rgba) {
    Image image{width, height, {}};
    image.rgba.reserve(std::size_t{width} * height * 4);
    for (std::uint32_t i = 0; i < width * height; ++i)
        image.rgba.insert(image.rgba.end(), rgba.begin(), rgba.end());
    return image;
}

// The icon with the menu items "show" and "quit"; the handlers are the test's own.
inline TrayIconDesc show_quit_tray(App& app, Image icon, bool quit_enabled) {
    TrayIconDesc desc;
    desc.menu = *app.menu({*app.menu_item("show", "Show", true, std::nullopt), *app.separator(),
                           *app.menu_item("quit", "Quit", quit_enabled, std::nullopt)});
    desc.icon = std::move(icon);
    return desc;
}

inline bool is_double_click(const TrayIconEvent& e) {
    return std::holds_alternative<tray_event::DoubleClick>(e);
}

inline long count_clicks(const std::vector<TrayIconEvent>& events, MouseButton button,
                         MouseButtonState state) {
    return std::ranges::count_if(events, [&](const TrayIconEvent& e) {
        const auto* c = std::get_if<tray_event::Click>(&e);
        return c && c->button == button && c->button_state == state;
    });
}

} // namespace tessel::testing_support
