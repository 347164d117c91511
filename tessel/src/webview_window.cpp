// The backend-neutral half of a window: the window operations' answer once the native window has gone,
// its events on their way to the program, and its page's command messages on their way to the router.
#include "webview_window.hpp"

#include "app_core.hpp"
#include "page/answers.hpp"
#include "page/command_message.hpp"
#include "tessel/access.hpp"

namespace tessel {
namespace {

// The single error text returned by every window operation once destroyed() is true.
std::unexpected<std::string> gone() {
    return std::unexpected(std::string("the window is gone"));
}

} // namespace

std::expected<PhysicalSize, std::string> WebviewWindow::inner_size() const {
    if (destroyed())
        return gone();
    return native_inner_size();
}

std::expected<void, std::string> WebviewWindow::set_size(PhysicalSize size) {
    if (destroyed())
        return gone();
    native_set_size(size);
    return {};
}

std::expected<PhysicalSize, std::string> WebviewWindow::work_area() const {
    if (destroyed())
        return gone();
    return native_work_area();
}

std::expected<bool, std::string> WebviewWindow::is_minimized() const {
    if (destroyed())
        return gone();
    return native_is_minimized();
}

std::expected<bool, std::string> WebviewWindow::is_visible() const {
    if (destroyed())
        return gone();
    return native_is_visible();
}

// A pointer-to-member call on a virtual function still dispatches to the backend's override. This
// one guard therefore serves every operation that takes no argument and returns nothing.
std::expected<void, std::string> WebviewWindow::unless_gone(void (WebviewWindow::*operation)()) {
    if (destroyed())
        return gone();
    (this->*operation)();
    return {};
}

std::expected<void, std::string> WebviewWindow::show() {
    return unless_gone(&WebviewWindow::native_show);
}

std::expected<void, std::string> WebviewWindow::hide() {
    return unless_gone(&WebviewWindow::native_hide);
}

std::expected<void, std::string> WebviewWindow::minimize() {
    return unless_gone(&WebviewWindow::native_minimize);
}

std::expected<void, std::string> WebviewWindow::unminimize() {
    return unless_gone(&WebviewWindow::native_unminimize);
}

std::expected<void, std::string> WebviewWindow::set_focus() {
    return unless_gone(&WebviewWindow::native_set_focus);
}

// One delivery script runs per listener registered for `name`; with no listener, nothing reaches
// the page.
void WebviewWindow::send_page_event(std::string_view name, const nlohmann::json& payload) {
    for (const auto& listener : listeners_.listening_to(name))
        run_page_script(event_delivery_script(listener, payload));
}

void WebviewWindow::emit(WindowEvent event) {
    // Only drag-and-drop events also go to the page, and they reach it synchronously, before the
    // program's deferred delivery.
    if (const auto* dd = std::get_if<window_event::DragDrop>(&event)) {
        const auto page = page_event_for(dd->event);
        send_page_event(page.name, page.payload);
    }
    // The captured shared_ptr keeps the window alive until the deferred closure has run.
    // shared_from_this requires the window to be owned by a shared_ptr already.
    auto keep = shared_from_this();
    core_.deliver([keep, event = std::move(event)] { keep->core_.window_event(*keep, event); });
}

void WebviewWindow::close_requested() {
    window_event::CloseRequested close{};
    auto keep = shared_from_this();
    core_.deliver([keep, close] {
        keep->core_.window_event(*keep, close);
        // The window is destroyed only when no listener prevented the close. The destroyed() check
        // skips windows that a listener has already closed.
        if (!close.request.is_prevented() && !keep->destroyed())
            keep->destroy();
    });
}

void WebviewWindow::native_destroyed() {
    auto keep = shared_from_this();
    core_.deliver([keep] { keep->core_.window_event(*keep, window_event::Destroyed{}); });
    // The program's Destroyed event is only queued, while the core is told of the destruction at
    // once.
    core_.window_destroyed();
}

void WebviewWindow::page_message(std::string_view text, bool local_page,
                                 std::function<void(std::string)> reply) {
    // The flag is shared by every copy of `respond`, so `reply` runs at most once even if the
    // router answers more than once. A missing `reply` still marks the message answered.
    auto answered = std::make_shared<bool>(false);
    auto respond = [answered, reply = std::move(reply)](CommandReply answer) {
        if (*answered)
            return;
        *answered = true;
        if (reply)
            reply(reply_envelope(answer));
    };
    // Another page's message is read (depth-bounded) only to name the refused command, and goes no
    // further.
    auto message = parse_command_message(text);
    // A message that cannot be parsed is answered with the parser's error, and nothing is routed.
    if (!message) {
        respond(std::unexpected(std::move(message.error())));
        return;
    }
    // A message from any page but the shell's own gets only a refusal naming its command.
    if (!local_page) {
        respond(std::unexpected(command_refusal_text(message->name)));
        return;
    }
    CommandRequest request;
    request.name = std::move(message->name);
    request.args = std::move(message->args);
    // The window and its single view share one label, so both fields get label_.
    request.window_label = label_;
    request.webview_label = label_;
    request.local_page = local_page;
    core_.route_command(shared_from_this(), std::move(request), std::move(respond));
}

} // namespace tessel
