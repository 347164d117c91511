// Reading the page's command message, its nesting bounded before the parser sees it.
#include "page/command_message.hpp"

namespace tessel {

// One pass with a depth counter that ignores string contents: "[[1]]" reaches depth 2, so a limit
// of 1 gives true on the second "[" without scanning the rest.
bool nested_deeper_than(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            // The character after a backslash is skipped, so \" inside a string does not end it.
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit)
                return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

std::expected<CommandMessage, std::string> parse_command_message(std::string_view text) {
    if (nested_deeper_than(text, kMaxCommandMessageDepth)) {
        return std::unexpected("invalid command message: nested deeper than " +
                               std::to_string(kMaxCommandMessageDepth) + " levels");
    }
    // Parsed without exceptions: text that is not JSON becomes a discarded value, which is not an
    // object and so fails the check below.
    nlohmann::json message = nlohmann::json::parse(text, nullptr, false);
    const auto cmd = message.is_object() ? message.find("cmd") : message.end();
    if (!message.is_object() || cmd == message.end() || !cmd->is_string())
        return std::unexpected(std::string("invalid command message"));
    CommandMessage parsed{cmd->get<std::string>()};
    // Arguments that are missing or not an object leave the default empty object.
    if (const auto args = message.find("args"); args != message.end() && args->is_object())
        parsed.args = std::move(*args);
    return parsed;
}

} // namespace tessel
