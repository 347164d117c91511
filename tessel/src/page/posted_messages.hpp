// What a web view that carries only JSON messages and header text (WebView2) needs on top of the shared
// page channel: pairing a command text the page posts with its reply, and response headers as the one
// block of text such a view takes.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessel {

// The longest pairing id a page may use; the page's own ids are far shorter.
inline constexpr std::size_t kMaxPostedMessageId = 64;

// One posted command text, {"id": <text>, "text": <text>}. The id is the page's own, unique across
// documents, so a reply that arrives after a navigation finds no promise to settle in the new page.
struct PostedMessage {
    std::string id;
    std::string text;
};

// Nothing for anything that is not such an object, or whose id is empty or too long.
std::optional<PostedMessage> posted_message_from_json(std::string_view json);

// {"id": <id>, "text": <reply>}: what the view posts back; text that is not UTF-8 is repaired.
std::string posted_reply_json(std::string_view id, std::string_view reply);

// Whether both addresses have the same scheme, host and port ("https://tessel.localhost"), letter case
// aside. An address without "scheme://" has no origin and matches nothing.
bool same_origin(std::string_view a, std::string_view b);

// "Name: value" lines joined by CRLF. A header whose name or value could end the line early or start
// another (CR, LF, NUL; a colon or blank name) is left out rather than passed on.
std::string response_header_block(const std::vector<std::pair<std::string, std::string>>& headers);

// The script the view places before every other in each document: window.__TESSEL_IPC__ with
// postMessage(text) returning a promise of the reply text, over the view's own message channel.
std::string_view posted_channel_script();

} // namespace tessel
