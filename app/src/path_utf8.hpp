// Paths to and from UTF-8 text without loss: the form the configuration file stores. Paths that are not
// valid Unicode (bytes that are not UTF-8 on Linux, unpaired surrogates on Windows) have no such text.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace muralto {

// The path's UTF-8 text, or nothing when the path is not valid Unicode.
std::optional<std::string> path_utf8(const std::filesystem::path& path);

// The native path named by a UTF-8 text (UTF-16 on Windows; the bytes themselves on Linux).
std::filesystem::path path_from_utf8(std::string_view text);

} // namespace muralto
