// What the program calls to read and set the desktop wallpaper: failures are written to standard error
// as one line each, and the callers carry on.
#pragma once

#include <filesystem>
#include <optional>

namespace muralto {

// Sets the wallpaper to the path's text form (text that is not valid replaced by U+FFFD). True when the
// system took it.
bool set_wallpaper(const std::filesystem::path& path);

// The current wallpaper; an empty path when none is set, nothing when it cannot be read.
std::optional<std::filesystem::path> get_current_wallpaper();

} // namespace muralto
