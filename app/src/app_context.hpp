// The application manifest as constants, and the builder of the context the shell is made from.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "tessel/context.hpp"
#include "tessel/events.hpp"

namespace muralto {

inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; img-src 'self' asset: https://asset.localhost; font-src 'self' data:; "
    "connect-src ipc: http://ipc.localhost";

// The main window's smallest client area. A stored size never comes back smaller.
inline constexpr tessel::PhysicalSize kMainWindowMinSize{400, 300};

// The 32x32 RGBA pixels of the program's icon, decoded when the program is built.
std::span<const std::uint8_t> default_window_icon_rgba();

// Takes the table over whole; every other value is a constant. A failed check is a fatal stop.
tessel::AppContext build_app_context(tessel::AssetTable assets);

// The context thread's one step.
tessel::AppContext context_thread_body(tessel::AssetTable assets);

} // namespace muralto
