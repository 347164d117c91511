// A call from the page to a named command and its reply; the dispatcher type through which the shell
// hands calls that are not its own plug-ins' to the program.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tessel {

class App;

struct CommandRequest {
    std::string name; // "save_config", "plugin:dialog|open"
    nlohmann::json args = nlohmann::json::object();
    std::string window_label; // label of the window that holds the calling web view
    std::string webview_label;
    bool local_page = true; // the caller is the shell's own page
};

// A JSON value on success, one line of error text on failure.
using CommandReply = std::expected<nlohmann::json, std::string>;

// Returns nothing when it does not know the command.
using CommandDispatcher = std::function<std::optional<CommandReply>(App&, const CommandRequest&)>;

// The shell's answer to an argument that is missing or does not convert to what the command takes.
inline std::string command_args_error_text(std::string_view command, std::string_view key,
                                           std::string_view reason) {
    std::string text = "invalid args `";
    text.append(key).append("` for command `").append(command).append("`: ").append(reason);
    return text;
}

} // namespace tessel
