// The page's side of the shell, the same on every backend: the reply envelope of a command, the shell's own
// "event" plug-in over a window's page listeners, and what the two local protocols answer (the page from the
// asset table, local files inside the asset scope).
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "page/page_events.hpp"
#include "page/page_files.hpp"
#include "tessel/command.hpp"
#include "tessel/context.hpp"
#include "tessel/plugin.hpp"
#include "tessel/window.hpp"

namespace tessel {

// {"ok": true, "value": ...} or {"ok": false, "error": "..."}, as the page's invoke() reads it.
std::string reply_envelope(const CommandReply& reply);

// "plugin:event|listen" and "|unlisten". `listeners_of` gives the listeners of the calling window's
// page, or null for a window that has none.
Plugin event_plugin(std::function<PageListeners*(Window&)> listeners_of);

struct PageAnswer {
    std::vector<std::pair<std::string, std::string>> headers; // Content-Type among them
    std::vector<std::uint8_t> body;
};

// The page protocol's answer for a request path ("/index.html"), with the completed policy and a fresh
// nonce; nothing when no entry answers.
std::optional<PageAnswer> answer_page_request(const AppContext& context, std::string_view request_path);

// The file a local-file request path names, when the protocol is on and the file is inside its scope.
std::optional<std::filesystem::path> asset_file_for(const AppContext& context, std::string_view request_path);

// The headers of a local-file response; the page lives on another origin and may fetch() it too.
std::vector<std::pair<std::string, std::string>> asset_file_headers(const std::filesystem::path& file);

// The headers of a reduced copy of a local file, which is always a PNG.
std::vector<std::pair<std::string, std::string>> thumbnail_headers();

} // namespace tessel
