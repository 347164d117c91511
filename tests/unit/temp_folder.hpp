// A fresh, uniquely named folder under the system's temporary folder, on every platform the tests run on.
#pragma once

#include <filesystem>
#include <random>
#include <string>
#include <string_view>

namespace muralto::testing_support {

inline std::filesystem::path make_temp_folder(std::string_view prefix) {
    std::random_device seed;
    std::mt19937_64 random(seed());
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    for (;;) {
        const std::filesystem::path candidate = base / (std::string(prefix) + std::to_string(random()));
        // create_directory is false when the name is taken: try another one.
        if (std::filesystem::create_directory(candidate)) return candidate;
    }
}

} // namespace muralto::testing_support
