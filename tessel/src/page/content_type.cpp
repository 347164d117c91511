// Extension to content type for the page and local-file protocols.
#include "page/content_type.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

namespace tessel {

// Only the last path component is looked at, so a dot in a directory name does not count:
// "/a.b/readme" has no extension and is octet-stream, "/x/Photo.JPG" gives "jpg" and image/jpeg,
// and "a.tar.gz" gives "gz", not in the table, so octet-stream.
std::string_view content_type_for(std::string_view path) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 22> kTypes{{
        {"html", "text/html"},      {"htm", "text/html"},
        {"js", "text/javascript"},  {"mjs", "text/javascript"},
        {"css", "text/css"},        {"json", "application/json"},
        {"svg", "image/svg+xml"},   {"png", "image/png"},
        {"jpg", "image/jpeg"},      {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},       {"bmp", "image/bmp"},
        {"webp", "image/webp"},     {"ico", "image/vnd.microsoft.icon"},
        {"ttf", "font/ttf"},        {"otf", "font/otf"},
        {"woff", "font/woff"},      {"woff2", "font/woff2"},
        {"txt", "text/plain"},      {"wasm", "application/wasm"},
        {"xml", "application/xml"}, {"avif", "image/avif"},
    }};
    const auto slash = path.find_last_of('/');
    const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = name.find_last_of('.');
    if (dot == std::string_view::npos)
        return "application/octet-stream";
    std::string ext(name.substr(dot + 1));
    // Each byte goes through unsigned char because std::tolower on a negative char value is
    // undefined.
    std::ranges::transform(ext, ext.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // A linear search of the table; the result views a static literal, so it outlives the call and
    // the path it was chosen for.
    for (const auto& [known, type] : kTypes)
        if (known == ext)
            return type;
    return "application/octet-stream";
}

} // namespace tessel
