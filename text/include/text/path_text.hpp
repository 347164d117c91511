// Paths as UTF-8 text. The lossy form is for showing a path (each part that is not valid text replaced
// by U+FFFD: bytes that are not UTF-8 on Linux, unpaired surrogates on Windows); the strict form is what
// the configuration file stores, and a path that is not valid Unicode has none.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace text {

// The path's text, whatever is not valid Unicode replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);

// The path's UTF-8 text, or nothing when the path is not valid Unicode.
std::optional<std::string> path_utf8(const std::filesystem::path& path);

// The native path named by a UTF-8 text (UTF-16 on Windows; the bytes themselves on Linux). On Windows
// what is not valid UTF-8 is repaired to U+FFFD rather than guessed at.
std::filesystem::path path_from_utf8(std::string_view text);

} // namespace text
