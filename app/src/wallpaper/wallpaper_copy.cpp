// The start-up wallpaper's copy: its name after the picture's format, and the copy itself.
#include "wallpaper/wallpaper_copy.hpp"

#include <array>

#include "config/config_file.hpp"

namespace muralto {
namespace {

namespace fs = std::filesystem;
using namespace std::string_view_literals;

struct Signature {
    std::string_view head;
    std::string_view extension;
};

constexpr std::array kSignatures{
    Signature{"\xFF\xD8\xFF"sv, ".jpg"sv},
    Signature{"\x89PNG\r\n\x1A\n"sv, ".png"sv},
    Signature{"BM"sv, ".bmp"sv},
};

fs::path copy_named(const fs::path& config_file, std::string_view extension) {
    return config_file.parent_path() / (std::string(kWallpaperCopyStem) + std::string(extension));
}

} // namespace

std::string_view picture_extension(std::string_view head) {
    for (const Signature& signature : kSignatures) {
        if (head.starts_with(signature.head))
            return signature.extension;
    }
    return {};
}

std::expected<fs::path, std::string> copy_startup_wallpaper(const fs::path& source,
                                                            const fs::path& config_file) {
    // A copy cut short by the end of the process leaves its temporary file behind, whichever its format.
    remove_stale_temporaries(copy_named(config_file, ""));
    for (const Signature& signature : kSignatures)
        remove_stale_temporaries(copy_named(config_file, signature.extension));
    return copy_file_atomically(
        source, [&](std::string_view head) { return copy_named(config_file, picture_extension(head)); },
        kLargestWallpaperCopy);
}

} // namespace muralto
