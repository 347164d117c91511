// The reporting wrappers around the desktop wallpaper component.
#include "wallpaper/wallpaper.hpp"

#include <cstdio>
#include <string>

#include "error_line.hpp"
#include "text/path_text.hpp"
#include "wallpaper/desktop_wallpaper.hpp"

namespace muralto {
namespace {

// Joins the prefix and the error's display text into one line, which goes out through
// print_error_line.
void report(const char* prefix, const WallpaperError& error) {
    print_error_line(prefix + error.display_text());
}

} // namespace

// The path goes down as text; a failure is reported here, so callers only see false.
bool set_wallpaper(const std::filesystem::path& path) {
    if (auto result = set_desktop_wallpaper(text::path_text(path)); !result) {
        report("failed to set wallpaper: ", result.error());
        return false;
    }
    return true;
}

// A failed read is reported and becomes nothing, so callers can tell it apart from an empty path.
std::optional<std::filesystem::path> get_current_wallpaper() {
    auto result = get_desktop_wallpaper();
    if (!result) {
        report("failed to get current wallpaper: ", result.error());
        return std::nullopt;
    }
    return text::path_from_utf8(*result);
}

} // namespace muralto
