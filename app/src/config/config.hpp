// The configuration record: its members and defaults, and its two JSON forms (pretty for the file,
// compact for the page). Everything here is a pure function of its input.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace muralto {

struct AppConfig {
    std::uint64_t interval = 60;
    std::optional<std::string> startDt;
    std::optional<std::string> endDt;
    std::optional<std::vector<std::string>> weekly;
    std::optional<std::vector<std::uint32_t>> monthly;
    std::optional<std::filesystem::path> defaultWallpaperPath;
    std::vector<std::filesystem::path> fileTargets;
    bool random = true;
    std::optional<std::uint32_t> windowWidth;
    std::optional<std::uint32_t> windowHeight;
    std::optional<bool> windowMinimized;

    bool operator==(const AppConfig&) const = default;
};

// A read or write failure: the whole message as the caller shows it after its own prefix
// (for the text reader, with its " at line L column C" suffix).
struct ConfigError {
    std::string message;
};

AppConfig default_config();

std::expected<AppConfig, ConfigError> config_from_json(std::string_view text);
std::optional<AppConfig> config_from_text_or_none(std::string text);
std::expected<AppConfig, ConfigError> config_from_value(const nlohmann::json& value);

std::expected<std::string, ConfigError> config_to_pretty_json(const AppConfig& config);
std::expected<std::string, ConfigError> config_to_json(AppConfig config);

AppConfig clone_config(const AppConfig& config);

} // namespace muralto
