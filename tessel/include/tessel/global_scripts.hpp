// The global script interface the shell places in every page: its core script and one part per plug-in,
// in the order they must run (the core script creates the global object the others extend).
#pragma once

#include <array>
#include <string_view>
#include <vector>

namespace tessel {

inline constexpr std::array<std::string_view, 10> kGlobalScriptNames = {
    "core", "clipboard-manager", "dialog", "fs",      "global-shortcut",
    "http", "notification",      "os",     "process", "shell",
};

// The ten script texts in the order of kGlobalScriptNames; they live in constant data.
std::vector<std::string_view> global_api_scripts();

} // namespace tessel
