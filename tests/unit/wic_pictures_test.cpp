// The Windows Imaging Component's side of the thumbnails: a photo decoded small, and small files that
// declare huge pictures refused before their pixels are decoded.
#include "win32/wic_pictures.hpp"

#include <windows.h>

#include <gtest/gtest.h>
#include <psapi.h>

#include <fstream>

#include "crafted_pictures.hpp"
#include "temp_folder.hpp"

namespace tessel::win32 {
namespace {

namespace fs = std::filesystem;

// Reads the highest working set the process has had so far. The counter never falls, so a decode
// that briefly took a declared size in memory still shows here afterwards. The call's result is
// not checked, and zero is left on failure.
std::size_t peak_working_set() {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    K32GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
    return counters.PeakWorkingSetSize;
}

// Reads the current working set, which is the base of the ceiling the test allows.
std::size_t working_set() {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    K32GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
    return counters.WorkingSetSize;
}

TEST(WicPictureDecoder, RefusesPicturesThatDeclareMoreThanTheBudget) {
    using namespace muralto::testing_support;
    TempFolder temp;
    struct Case {
        const char* name;
        std::string bytes;
        bool refused;
    } cases[] = {
        {"bomb.png", one_bit_png(9000, 8000), true},
        {"huge.png", one_bit_png(30000, 30000, false), true},
        {"fine.png", one_bit_png(3000, 2000), false},
    };
    // Each crafted file is written before any decoding starts, so the memory that writing takes is
    // already in the peak when the ceiling is set.
    for (const auto& c : cases)
        std::ofstream(temp.path() / c.name, std::ios::binary) << c.bytes;
    WicPictureDecoder decoder;
    // The ceiling is the larger of the peak so far and the current set plus 100 MiB (100 << 20 =
    // 104857600 bytes). A 30000 by 30000 picture would need 900 million bytes even at one byte a
    // pixel, far above that.
    const std::size_t allowed = std::max(peak_working_set(), working_set() + (100u << 20));
    for (const auto& c : cases) {
        const auto picture = decoder.decode_file(temp.path() / c.name, 256);
        // An empty result means refused, so `!picture` must equal the case's `refused` flag.
        EXPECT_EQ(!picture, c.refused) << c.name;
        if (picture) {
            EXPECT_LE(std::max(picture->width(), picture->height()), 256) << c.name;
            EXPECT_TRUE(picture->png(256, {})) << c.name;
        }
        // This is checked after every case, so the case that pushed the peak over the ceiling is
        // the one named in the message.
        EXPECT_LE(peak_working_set(), allowed) << c.name << " took its declared size in memory";
    }
}

} // namespace
} // namespace tessel::win32
