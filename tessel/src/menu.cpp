// The backend-independent part of the app handle: menu descriptions and the shell's not-found text.
#include "tessel/app.hpp"

#include <atomic>

#include "tessel/plugin.hpp"

namespace tessel {

namespace {

// Shared guard of the three menu factories: it asks the backend whether the caller runs on the
// event-loop thread and fails with a fixed text otherwise, so no menu value is ever built off that
// thread.
std::expected<void, std::string> require_loop_thread(const AppBackend& backend) {
    if (!backend.on_event_loop_thread())
        return std::unexpected(std::string("menus can only be created on the event-loop thread"));
    return {};
}

} // namespace

std::expected<MenuItem, std::string> App::menu_item(std::string id, std::string text, bool enabled,
                                                    std::optional<std::string> accelerator) const {
    if (auto ok = require_loop_thread(*backend_); !ok)
        return std::unexpected(ok.error());
    return MenuItem{std::move(id), std::move(text), enabled, std::move(accelerator)};
}

std::expected<Separator, std::string> App::separator() const {
    if (auto ok = require_loop_thread(*backend_); !ok)
        return std::unexpected(ok.error());
    return Separator{};
}

std::expected<Menu, std::string> App::menu(std::vector<MenuEntry> entries) const {
    if (auto ok = require_loop_thread(*backend_); !ok)
        return std::unexpected(ok.error());
    // One counter for every App in the process, atomic so that concurrent calls never get the same
    // id; the first menu is "menu-0", the next "menu-1", and ids keep rising for the life of the
    // process.
    static std::atomic<unsigned> next_id{0};
    return Menu{"menu-" + std::to_string(next_id++), std::move(entries)};
}

App TrayIcon::app_handle() const {
    return backend_->app_handle();
}

std::string command_not_found_text(std::string_view command) {
    return "Command " + std::string(command) + " not found";
}

} // namespace tessel
