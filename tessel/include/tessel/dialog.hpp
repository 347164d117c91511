// The open-file dialog as the dialog plug-in sees it: the page's options, the glob patterns that match
// a filter's extensions in any letter case, and the picker that shows the dialog (replaceable in tests).
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tessel/plugin.hpp"
#include "tessel/window.hpp"

namespace tessel::plugin::dialog {

struct Filter {
    std::string name;
    std::vector<std::string> extensions;
};

struct OpenOptions {
    bool multiple = false;
    bool directory = false;
    bool recursive = false;
    std::optional<std::string> title;
    std::optional<std::filesystem::path> default_path;
    std::vector<Filter> filters;
};

// From the page's { options } argument; a member of the wrong type is an error naming it.
std::expected<OpenOptions, std::string> open_options_from_json(const nlohmann::json& options);

// "jpg" -> "*.[jJ][pP][gG]": GTK's patterns compare letters exactly.
std::string pattern_for_extension(std::string_view extension);

// Nothing when the user cancelled, else the chosen paths.
using PickResult = std::optional<std::vector<std::filesystem::path>>;
using OpenPicker =
    std::function<void(Window& parent, const OpenOptions&, std::function<void(PickResult)> done)>;

// The native dialog of the backend.
OpenPicker native_open_picker();

// The plug-in with another picker.
Plugin init_with(OpenPicker picker);

} // namespace tessel::plugin::dialog
