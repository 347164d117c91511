// Listener bookkeeping, drag-and-drop payloads and uri-list decoding for events sent into pages.
#include "page_events.hpp"

#include <algorithm>

namespace tessel {
namespace {

// Length of the valid UTF-8 sequence at s[i], or 0.
[[maybe_unused]] std::size_t utf8_sequence(std::string_view s, std::size_t i) {
    // The caller keeps i below s.size(), since s[i] is read before any bounds check.
    const auto b = static_cast<unsigned char>(s[i]);
    std::size_t len;
    unsigned min;
    if (b < 0x80)
        return 1;
    // Lead bytes 0xC0, 0xC1 and 0xF5 and above fall to the final else, as do continuation bytes
    // 0x80–0xBF, so none of them can start a sequence.
    if (b >= 0xC2 && b <= 0xDF)
        len = 2, min = 0x80;
    else if (b >= 0xE0 && b <= 0xEF)
        len = 3, min = 0x800;
    else if (b >= 0xF0 && b <= 0xF4)
        len = 4, min = 0x10000;
    else
        return 0;
    // A sequence cut off by the end of the string counts as invalid.
    if (i + len > s.size())
        return 0;
    // The mask keeps the lead byte's payload bits: 0x7F >> 2 is 0x1F for two bytes. For C3 A9 this
    // gives 0x03, then (0x03 << 6) | 0x29 = 0xE9, which is at least 0x80, so the length is 2.
    unsigned cp = b & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) {
        const auto c = static_cast<unsigned char>(s[i + k]);
        if ((c & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (c & 0x3F);
    }
    // This rejects overlong forms (E0 80 80 decodes to 0, below 0x800), surrogates (ED A0 80 gives
    // 0xD800) and values past Unicode (F4 90 80 80 gives 0x110000).
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return len;
}

nlohmann::json position_json(const PhysicalPosition& p) {
    return {{"x", p.x}, {"y", p.y}};
}

// Each path goes through path_text, so every name in the JSON array is valid UTF-8.
nlohmann::json paths_json(const std::vector<std::filesystem::path>& paths) {
    auto out = nlohmann::json::array();
    for (const auto& p : paths)
        out.push_back(path_text(p));
    return out;
}

} // namespace

// Gives the native path as UTF-8 text, putting U+FFFD in place of whatever cannot be decoded.
std::string path_text(const std::filesystem::path& path) {
#ifdef _WIN32
    // UTF-16 names: an unpaired surrogate becomes U+FFFD.
    const std::wstring& units = path.native();
    std::string out;
    // Encodes one code point in 1 to 4 bytes; it is never given a surrogate, and never anything
    // above 0x10FFFF.
    const auto put = [&out](char32_t cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    };
    for (std::size_t i = 0; i < units.size(); ++i) {
        const auto unit = static_cast<char32_t>(units[i]);
        const bool high = unit >= 0xD800 && unit <= 0xDBFF;
        // A high surrogate followed by a low one is a pair: D83D DE00 gives 0x10000 + (0x3D << 10)
        // + 0x200 = 0x1F600.
        if (high && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            put(0x10000 + ((unit - 0xD800) << 10) + (static_cast<char32_t>(units[i + 1]) - 0xDC00));
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            put(0xFFFD);
        } else {
            put(unit);
        }
    }
    return out;
#else
    const std::string& raw = path.native();
    std::string out;
    out.reserve(raw.size());
    // Each bad byte becomes one U+FFFD and the scan resumes at the next byte, so a lone E2 82 at
    // the end gives two replacements.
    for (std::size_t i = 0; i < raw.size();) {
        const auto len = utf8_sequence(raw, i);
        if (len == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(raw, i, len);
            i += len;
        }
    }
    return out;
#endif
}

std::vector<std::filesystem::path> paths_from_uris(const std::vector<std::string>& uris) {
    std::vector<std::filesystem::path> paths;
    for (std::string_view uri : uris) {
        constexpr std::string_view kScheme = "file://";
        if (uri.size() < kScheme.size() ||
            !std::equal(kScheme.begin(), kScheme.end(), uri.begin(),
                        [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); }))
            continue;
        auto rest = uri.substr(kScheme.size());
        const auto slash = rest.find('/');
        if (slash == std::string_view::npos)
            continue;
        const auto host = rest.substr(0, slash);
        if (!host.empty() && host != "localhost")
            continue;
        // The path keeps its leading slash.
        rest = rest.substr(slash);
        if (const auto cut = rest.find_first_of("?#"); cut != std::string_view::npos)
            rest = rest.substr(0, cut);
        std::string decoded;
        bool ok = true;
        for (std::size_t i = 0; i < rest.size() && ok; ++i) {
            if (rest[i] != '%') {
                decoded.push_back(rest[i]);
                continue;
            }
            auto hex = [](char h) {
                return h >= '0' && h <= '9'   ? h - '0'
                       : h >= 'a' && h <= 'f' ? h - 'a' + 10
                       : h >= 'A' && h <= 'F' ? h - 'A' + 10
                                              : -1;
            };
            // A "%" without two hex digits after it, or "%00", drops the whole URI rather than
            // only cutting the path.
            if (i + 2 >= rest.size() || hex(rest[i + 1]) < 0 || hex(rest[i + 2]) < 0 ||
                (hex(rest[i + 1]) == 0 && hex(rest[i + 2]) == 0)) {
                ok = false;
                break;
            }
            // Two hex digits give one byte: "%20" is 2 * 16 + 0 = 32, a space.
            decoded.push_back(static_cast<char>(hex(rest[i + 1]) * 16 + hex(rest[i + 2])));
            i += 2;
        }
        // The bytes are UTF-8; on Windows a narrow path would read them in the ANSI code page.
        if (ok)
            paths.emplace_back(std::u8string(decoded.begin(), decoded.end()));
    }
    return paths;
}

// Enter and drop carry paths and a position, over carries only a position, and leave carries only
// its type.
PageEvent page_event_for(const DragDropEvent& event) {
    struct Visitor {
        PageEvent operator()(const drag_drop::Enter& e) const {
            return {
                kDragEnterEvent,
                {{"type", "enter"}, {"paths", paths_json(e.paths)}, {"position", position_json(e.position)}}};
        }
        PageEvent operator()(const drag_drop::Over& e) const {
            return {kDragOverEvent, {{"type", "over"}, {"position", position_json(e.position)}}};
        }
        PageEvent operator()(const drag_drop::Drop& e) const {
            return {
                kDragDropEvent,
                {{"type", "drop"}, {"paths", paths_json(e.paths)}, {"position", position_json(e.position)}}};
        }
        PageEvent operator()(const drag_drop::Leave&) const { return {kDragLeaveEvent, {{"type", "leave"}}}; }
    };
    return std::visit(Visitor{}, event);
}

// Ids come from a running counter, so listening twice to the same event with the same handler
// gives two separate listeners.
std::uint32_t PageListeners::listen(std::string event, std::uint64_t handler) {
    const auto id = next_id_++;
    listeners_.push_back({id, std::move(event), handler});
    return id;
}

void PageListeners::unlisten(std::string_view event, std::uint32_t id) {
    // Only a listener whose id and event both match is removed; an unknown pair changes nothing.
    std::erase_if(listeners_, [&](const Listener& l) { return l.id == id && l.event == event; });
}

// Gives copies, in the order they were added by listen.
std::vector<PageListeners::Listener> PageListeners::listening_to(std::string_view event) const {
    std::vector<Listener> out;
    for (const auto& l : listeners_)
        if (l.event == event)
            out.push_back(l);
    return out;
}

// For handler 7, id 3, event "x" and payload {}, this gives window.__TESSEL__ &&
// window.__TESSEL__.core.__deliver(7, {"event":"x","id":3,"payload":{}}); and the guard makes it
// do nothing on a page without window.__TESSEL__.
std::string event_delivery_script(const PageListeners::Listener& listener, const nlohmann::json& payload) {
    const nlohmann::json message{{"event", listener.event}, {"id", listener.id}, {"payload", payload}};
    return "window.__TESSEL__ && window.__TESSEL__.core.__deliver(" + std::to_string(listener.handler) +
           ", " + message.dump() + ");";
}

} // namespace tessel
