// A picture handed to the shell: straight RGBA rows, top to bottom, four bytes a pixel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tessel {

struct Image {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;

    bool operator==(const Image&) const = default;
};

// Whether `bytes` bytes are exactly a width x height picture of RGBA pixels; an empty picture is none.
inline bool is_rgba_picture(std::uint32_t width, std::uint32_t height, std::size_t bytes) {
    return width != 0 && height != 0 && bytes == static_cast<std::size_t>(width) * height * 4;
}

} // namespace tessel
