// Listener bookkeeping and drag-and-drop payloads for events sent into pages.
#include "page/page_events.hpp"

#include <algorithm>

#include "page/page_path.hpp"

namespace tessel {
namespace {

// Physical coordinates go out under the keys x and y.
nlohmann::json position_json(const PhysicalPosition& p) {
    return {{"x", p.x}, {"y", p.y}};
}

// Each path goes through page_path, so a name that is not valid Unicode arrives as an
// {invalidName} object.
nlohmann::json paths_json(const std::vector<std::filesystem::path>& paths) {
    auto out = nlohmann::json::array();
    for (const auto& p : paths)
        out.push_back(page_path(p));
    return out;
}

} // namespace

PageEvent page_event_for(const DragDropEvent& event) {
    // One overload per alternative, chosen by std::visit; only enter and drop carry paths, and
    // leave carries no position.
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

std::uint32_t PageListeners::listen(std::string event, std::uint64_t handler) {
    // The first listener gets 1; next_id_ only grows.
    const auto id = next_id_++;
    listeners_.push_back({id, std::move(event), handler});
    return id;
}

void PageListeners::unlisten(std::string_view event, std::uint32_t id) {
    // Both the id and the event must match; an unknown pair removes nothing.
    std::erase_if(listeners_, [&](const Listener& l) { return l.id == id && l.event == event; });
}

// A copy of the matches in registration order, unchanged by later listen or unlisten calls.
std::vector<PageListeners::Listener> PageListeners::listening_to(std::string_view event) const {
    std::vector<Listener> out;
    for (const auto& l : listeners_)
        if (l.event == event)
            out.push_back(l);
    return out;
}

std::string event_delivery_script(const PageListeners::Listener& listener, const nlohmann::json& payload) {
    // The handler goes in as a decimal number and the message as a JSON literal; the guard skips
    // the call when window.__TESSEL__ is absent.
    const nlohmann::json message{{"event", listener.event}, {"id", listener.id}, {"payload", payload}};
    return "window.__TESSEL__ && window.__TESSEL__.core.__deliver(" + std::to_string(listener.handler) +
           ", " + message.dump() + ");";
}

} // namespace tessel
