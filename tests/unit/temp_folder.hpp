// A fresh, uniquely named folder under the system's temporary folder, on every platform the tests run on.
#pragma once

#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <system_error>

namespace muralto::testing_support {

inline std::filesystem::path make_temp_folder(std::string_view prefix) {
    std::random_device seed;
    std::mt19937_64 random(seed());
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    for (;;) {
        const std::filesystem::path candidate = base / (std::string(prefix) + std::to_string(random()));
        // create_directory is false when the name is taken: try another one.
        if (std::filesystem::create_directory(candidate))
            return candidate;
    }
}

// Owns such a folder and removes it, with everything in it, when the test ends.
class TempFolder {
  public:
    explicit TempFolder(std::string_view prefix = "muralto_test_") : path_(make_temp_folder(prefix)) {}
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

} // namespace muralto::testing_support
