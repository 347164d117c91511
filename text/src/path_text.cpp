// Native paths to and from UTF-8 text: the bytes themselves on Linux, UTF-16 on Windows.
#include "text/path_text.hpp"

#include "text/utf8.hpp"

namespace text {

std::string path_text(const std::filesystem::path& path) {
#ifdef _WIN32
    return utf8_from_utf16_lossy(std::wstring_view(path.native()));
#else
    return utf8_lossy(path.native());
#endif
}

std::optional<std::string> path_utf8(const std::filesystem::path& path) {
#ifdef _WIN32
    return utf8_from_utf16(std::wstring_view(path.native()));
#else
    if (!is_valid_utf8(path.native()))
        return std::nullopt;
    return path.native();
#endif
}

std::filesystem::path path_from_utf8(std::string_view text) {
#ifdef _WIN32
    return std::filesystem::path(wide_from_utf8(text));
#else
    return std::filesystem::path(std::string(text));
#endif
}

} // namespace text
