// Events the shell sends into a page: the listeners a page registered through "plugin:event|listen",
// the drag-and-drop payloads they receive, and the script that delivers one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "tessel/events.hpp"

namespace tessel {

inline constexpr std::string_view kDragEnterEvent = "tessel://drag-enter";
inline constexpr std::string_view kDragOverEvent = "tessel://drag-over";
inline constexpr std::string_view kDragDropEvent = "tessel://drag-drop";
inline constexpr std::string_view kDragLeaveEvent = "tessel://drag-leave";

struct PageEvent {
    std::string_view name;
    nlohmann::json payload;
};

// { type: "enter", paths, position: { x, y } }, { type: "over", position }, ... { type: "leave" }; each of
// the paths as page_path gives it.
PageEvent page_event_for(const DragDropEvent& event);

// The listeners of one page. Ids grow from 1 and are never reused while the page lives.
class PageListeners {
  public:
    struct Listener {
        std::uint32_t id;
        std::string event;
        std::uint64_t handler; // the page's callback number
    };

    std::uint32_t listen(std::string event, std::uint64_t handler);
    void unlisten(std::string_view event, std::uint32_t id);
    // A new page in the view: its callbacks are gone.
    void clear() { listeners_.clear(); }
    std::vector<Listener> listening_to(std::string_view event) const;

  private:
    std::uint32_t next_id_ = 1;
    std::vector<Listener> listeners_;
};

// The script that hands one event to a page callback.
std::string event_delivery_script(const PageListeners::Listener& listener, const nlohmann::json& payload);

} // namespace tessel
