// A call from the page to a named command and its reply; the dispatcher type through which the shell
// hands calls that are not its own plug-ins' to the program.
#pragma once

#include <expected>
#include <functional>
#include <memory>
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

// What a command answers with: a parsed value, or JSON text already written the way the page is to read
// it, which goes to the page as it stands. A long list is thus written once, not built as a parsed value
// and written again.
class ReplyValue;
// A value on success, one line of error text on failure.
using CommandReply = std::expected<ReplyValue, std::string>;

class ReplyValue {
  public:
    ReplyValue(nlohmann::json value = nullptr) : value_(std::move(value)) {}
    // `text` is one JSON value, compact, keys in the order nlohmann::json keeps them.
    static ReplyValue json_text(std::string text) {
        ReplyValue reply;
        reply.text_ = std::move(text);
        return reply;
    }

    // A reply still to be worked out, away from the event loop (a long file read): the shell runs `work`
    // aside (App::run_aside), so nothing else reaches the program meanwhile, and answers with its result.
    static ReplyValue aside(std::function<CommandReply()> work);
    const std::function<CommandReply()>* aside_work() const { return aside_.get(); }

    // The ready text, or null for a parsed value.
    const std::string* text() const { return text_ ? &*text_ : nullptr; }
    // The parsed value; null for a ready text.
    const nlohmann::json& value() const { return value_; }
    // The value as parsed; a ready text is parsed for it.
    nlohmann::json parsed() const { return text_ ? nlohmann::json::parse(*text_) : value_; }

    friend bool operator==(const ReplyValue& a, const nlohmann::json& b) { return a.parsed() == b; }

  private:
    nlohmann::json value_;
    std::optional<std::string> text_;
    std::shared_ptr<const std::function<CommandReply()>> aside_;
};

inline ReplyValue ReplyValue::aside(std::function<CommandReply()> work) {
    ReplyValue reply;
    reply.aside_ = std::make_shared<const std::function<CommandReply()>>(std::move(work));
    return reply;
}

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
