// A picture handed to the shell: straight RGBA rows, top to bottom, four bytes a pixel.
#pragma once

#include <cstdint>
#include <vector>

namespace tessel {

struct Image {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;

    bool operator==(const Image&) const = default;
};

} // namespace tessel
