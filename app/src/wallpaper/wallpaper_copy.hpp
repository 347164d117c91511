// The copy beside config.json of a start-up wallpaper that the system rewrites with every picture set
// (Windows' TranscodedWallpaper, which holds a picture chosen in Settings, a slideshow's or a spotlight
// picture): putting back that file would put back the program's last picture, so the copy goes back.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace muralto {

inline constexpr const char* kWallpaperCopyStem = "startup-wallpaper";
// Far above any wallpaper the system transcodes, and small enough that neither the disk nor the start is
// at the mercy of whatever lies under that name.
inline constexpr std::uintmax_t kLargestWallpaperCopy = std::uintmax_t{256} * 1024 * 1024;

// ".jpg", ".png" or ".bmp" as the picture's first bytes say; "" for anything else, which the system then
// reads by its content, as it read the file copied.
std::string_view picture_extension(std::string_view head);

// Copies the picture at `source` beside `config_file`, as "startup-wallpaper" with the extension its
// bytes call for, replacing an earlier copy of that name whole. The copy's path, or why it failed.
std::expected<std::filesystem::path, std::string>
copy_startup_wallpaper(const std::filesystem::path& source, const std::filesystem::path& config_file);

} // namespace muralto
