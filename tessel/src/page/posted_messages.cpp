// Pairing posted command texts with replies, response header blocks, and the page's side of the pairing.
#include "page/posted_messages.hpp"

#include <nlohmann/json.hpp>

#include "page/command_message.hpp"

namespace tessel {
namespace {

// The length 3 keeps the NUL in the set; from the bare literal the view would stop at it and hold
// only CR and LF.
bool safe_header_text(std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// Ids are "<random per document>-<count>", so that a reply meant for an earlier document is ignored.
// A message event from anywhere but the view's host is not a reply and is ignored too.
constexpr std::string_view kChannelScript = R"js((function () {
  "use strict";
  const host = window.chrome && window.chrome.webview;
  if (!host || window.__TESSEL_IPC__) return;
  const bytes = new Uint8Array(16);
  crypto.getRandomValues(bytes);
  const documentKey = Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
  const pending = new Map();
  let next = 1;
  host.addEventListener("message", (event) => {
    const data = event.data;
    if (!data || typeof data.id !== "string" || typeof data.text !== "string") return;
    const settle = pending.get(data.id);
    if (!settle) return;
    pending.delete(data.id);
    settle(data.text);
  });
  function postMessage(text) {
    return new Promise((resolve, reject) => {
      const id = documentKey + "-" + next++;
      pending.set(id, resolve);
      try {
        host.postMessage({ id, text: String(text) });
      } catch (e) {
        pending.delete(id);
        reject(String((e && e.message) || e));
      }
    });
  }
  Object.defineProperty(window, "__TESSEL_IPC__", {
    value: Object.freeze({ postMessage }),
    writable: false,
    configurable: false,
  });
})();
)js";

std::optional<std::string> origin_of(std::string_view url) {
    // A scheme is required and may not be empty: "://x" and "tessel.localhost" have no origin.
    const auto scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos || scheme_end == 0)
        return std::nullopt;
    const auto host_end = url.find_first_of("/?#", scheme_end + 3);
    std::string origin(url.substr(0, host_end));
    if (origin.size() == scheme_end + 3)
        return std::nullopt;
    for (auto& c : origin)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return origin;
}

} // namespace

bool same_origin(std::string_view a, std::string_view b) {
    const auto first = origin_of(a);
    // Two addresses that both lack an origin are not the same origin.
    return first && first == origin_of(b);
}

std::optional<PostedMessage> posted_message_from_json(std::string_view json) {
    // Depth is checked on the raw text before parsing, and parsing is told not to throw, so
    // malformed JSON comes back as a discarded value that fails the object test.
    if (nested_deeper_than(json, kMaxCommandMessageDepth))
        return std::nullopt;
    const auto message = nlohmann::json::parse(json, nullptr, false);
    if (!message.is_object())
        return std::nullopt;
    const auto id = message.find("id");
    const auto text = message.find("text");
    if (id == message.end() || text == message.end() || !id->is_string() || !text->is_string())
        return std::nullopt;
    auto id_text = id->get<std::string>();
    // Ids of 1 to kMaxPostedMessageId characters; the text may be any string, empty included.
    if (id_text.empty() || id_text.size() > kMaxPostedMessageId)
        return std::nullopt;
    return PostedMessage{std::move(id_text), text->get<std::string>()};
}

std::string posted_reply_json(std::string_view id, std::string_view reply) {
    const nlohmann::json out{{"id", std::string(id)}, {"text", std::string(reply)}};
    // The replace handler puts U+FFFD for bytes that are not UTF-8 instead of throwing, and the
    // false leaves other characters unescaped.
    return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string response_header_block(const std::vector<std::pair<std::string, std::string>>& headers) {
    std::string block;
    for (const auto& [name, value] : headers) {
        // A skipped header leaves no gap: CRLF goes only between kept lines, with none at the end,
        // and an empty list gives an empty block.
        if (name.empty() || name.find_first_of(": \t") != std::string::npos || !safe_header_text(name) ||
            !safe_header_text(value))
            continue;
        if (!block.empty())
            block += "\r\n";
        block += name;
        block += ": ";
        block += value;
    }
    return block;
}

std::string_view posted_channel_script() {
    // A view of a constant string, valid for the whole program.
    return kChannelScript;
}

} // namespace tessel
