// The command channel's message as the page's script sends it: the JSON text {"cmd": name, "args": {...}}.
// Every backend reads it through here, so the page cannot nest it deeper than the shell will go.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tessel {

struct CommandMessage {
    std::string name;
    nlohmann::json args = nlohmann::json::object(); // an object; {} when the message has none
};

// Deeper than any command's arguments need; copying or printing a value recurses once per level.
inline constexpr std::size_t kMaxCommandMessageDepth = 128;

// Whether the JSON text opens arrays and objects deeper than `limit` anywhere outside its strings. Text
// that is not JSON is left to the parser.
bool nested_deeper_than(std::string_view json_text, std::size_t limit);

// Fails with "invalid command message", or with the nesting limit when the text goes deeper than it
// (checked before the text is parsed at all).
std::expected<CommandMessage, std::string> parse_command_message(std::string_view text);

} // namespace tessel
