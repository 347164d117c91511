// Lossy conversion of native path strings to UTF-8.
#include "path_text.hpp"

#include "utf8.hpp"

#include <string_view>

namespace muralto {
namespace {

// What each surrogate unit without a partner becomes in the output.
constexpr std::string_view kReplacementUtf8 = "\xEF\xBF\xBD";

// Unused on builds other than Windows. A high unit followed by a low unit is joined into one code
// point: for 0xD83D then 0xDE00, 0x10000 + (0x3D << 10) + 0x200 gives 0x1F600.
[[maybe_unused]] std::string from_native_units(std::wstring_view units) {
    std::string out;
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char32_t unit = static_cast<char32_t>(units[i]);
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF) {
            append_utf8(out,
                        0x10000 + ((unit - 0xD800) << 10) + (static_cast<char32_t>(units[i + 1]) - 0xDC00));
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            out += kReplacementUtf8;
        } else {
            append_utf8(out, unit);
        }
    }
    return out;
}

} // namespace

// Never fails: invalid parts are replaced, not rejected.
std::string path_text(const std::filesystem::path& path) {
#ifdef _WIN32
    return from_native_units(path.native());
#else
    return utf8_lossy(path.native());
#endif
}

} // namespace muralto
