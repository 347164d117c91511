// Points GSettings at a keyfile in a fresh temporary folder, once per test process and before anything
// uses GSettings, so that tests never touch the user's real desktop settings.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace muralto::testing_support {

inline std::filesystem::path& settings_home_storage() {
    static std::filesystem::path home;
    return home;
}

inline const std::filesystem::path& keyfile_settings_home() {
    static const bool ready = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "muralto-settings-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            std::abort();
        settings_home_storage() = pattern;
        ::setenv("GSETTINGS_BACKEND", "keyfile", 1);
        ::setenv("XDG_CONFIG_HOME", pattern.c_str(), 1);
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(settings_home_storage(), ignored);
        });
        return true;
    }();
    (void)ready;
    return settings_home_storage();
}

} // namespace muralto::testing_support
