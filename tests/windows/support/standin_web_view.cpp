// The tests' web view: a child window standing where the page would be, finishing its creation a turn of
// the message loop later (through a hidden window of its own), as the real view does.
#include "standin_web_view.hpp"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>

namespace tessel::win32 {
namespace {

// Private message the view posts to its own hidden window, so that creation finishes on a later
// turn of the message loop and never inside create() itself.
constexpr UINT kFinishCreation = WM_APP + 1;
constexpr wchar_t kClassName[] = L"TesselStandinWebView";

std::vector<StandinWebView*>& registry() {
    static std::vector<StandinWebView*> views;
    return views;
}

// One reason shared by the whole process: create() copies it, and it stays set for every later
// view until fail_creation_with(nullopt) clears it.
std::optional<std::string>& next_failure() {
    static std::optional<std::string> failure;
    return failure;
}

// The lambda-initialised static runs the registration on the first call only; a registration that
// fails is not tried again.
void register_class() {
    static const bool registered = [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = DefWindowProcW;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
        wc.lpszClassName = kClassName;
        return RegisterClassExW(&wc) != 0;
    }();
    (void)registered;
}

} // namespace

std::unique_ptr<WebView> make_web_view() {
    return std::make_unique<StandinWebView>();
}

StandinWebView::StandinWebView() {
    registry().push_back(this);
}

// Erase-remove takes out every occurrence of this pointer, so all() never hands out a destroyed
// view.
StandinWebView::~StandinWebView() {
    auto& views = registry();
    views.erase(std::remove(views.begin(), views.end(), this), views.end());
    if (child_)
        DestroyWindow(child_);
}

const std::vector<StandinWebView*>& StandinWebView::all() {
    return registry();
}

void StandinWebView::fail_creation_with(std::optional<std::string> reason) {
    next_failure() = std::move(reason);
}

void StandinWebView::create(HWND parent, const std::filesystem::path& data_folder, WebViewCallbacks callbacks,
                            bool devtools) {
    parent_ = parent;
    data_folder_ = data_folder;
    callbacks_ = std::move(callbacks);
    devtools_ = devtools;
    // Copied at this moment, so a fail_creation_with call made after create() leaves this view
    // unaffected.
    failure_ = next_failure();
    register_class();
    // Size, position and visibility come from bounds_ and visible_, so set_bounds or set_visible
    // calls made before create() still reach the new window; a RECT is edges, e.g. {10,20,110,70}
    // gives 100 by 50 at (10,20).
    child_ = CreateWindowExW(0, kClassName, L"", WS_CHILD | (visible_ ? WS_VISIBLE : 0), bounds_.left,
                             bounds_.top, bounds_.right - bounds_.left, bounds_.bottom - bounds_.top, parent,
                             nullptr, GetModuleHandleW(nullptr), nullptr);
    // With no child window, failure_ is set but nothing is posted, so on_created is never called
    // for this view.
    if (!child_) {
        failure_ = "the stand-in view's window could not be made";
        return;
    }
    // The handler leaves every other message to the window (nullopt) and captures this; the window
    // lives in posts_, a member of the view.
    posts_ = MessageWindow::create(MessageWindow::Kind::MessageOnly,
                                   [this](UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
                                       if (message != kFinishCreation)
                                           return std::nullopt;
                                       finish_creation();
                                       return 0;
                                   });
    // If the message window could not be made, nothing is posted and the view stays uncreated.
    if (posts_)
        posts_->post(kFinishCreation);
}

// On a failure it reports the reason through on_created and leaves created_ false. Otherwise it
// marks the view created, reports success, and then replays the addresses navigate() queued before
// creation, in their order.
void StandinWebView::finish_creation() {
    if (failure_) {
        if (callbacks_.on_created)
            callbacks_.on_created(std::unexpected(*failure_));
        return;
    }
    created_ = true;
    if (callbacks_.on_created)
        callbacks_.on_created({});
    // The queue is moved to a local before the replay so the loop runs over a vector nothing else
    // touches; clear() puts the member back in a known empty state, because a moved-from vector's
    // contents are unspecified.
    auto pending = std::move(pending_navigations_);
    pending_navigations_.clear();
    for (const auto& url : pending)
        go_to(url);
}

void StandinWebView::add_script(std::string script) {
    scripts_.push_back(std::move(script));
}

void StandinWebView::set_bounds(RECT bounds) {
    bounds_ = bounds;
    if (child_)
        MoveWindow(child_, bounds.left, bounds.top, bounds.right - bounds.left, bounds.bottom - bounds.top,
                   TRUE);
}

// SW_SHOWNA shows the window without activating it.
void StandinWebView::set_visible(bool visible) {
    visible_ = visible;
    if (child_)
        ShowWindow(child_, visible ? SW_SHOWNA : SW_HIDE);
}

// Only counts the calls; no window gets the keyboard focus.
void StandinWebView::focus() {
    ++focus_count_;
}

// Every address is recorded, including ones later refused; before creation it is only queued, and
// finish_creation replays it.
void StandinWebView::navigate(const std::string& url) {
    navigations_.push_back(url);
    if (!created_) {
        pending_navigations_.push_back(url);
        return;
    }
    go_to(url);
}

// A refusal from allow_navigation leaves url_ as it was and skips on_navigated; with no
// allow_navigation callback, every address passes.
bool StandinWebView::go_to(const std::string& url) {
    if (callbacks_.allow_navigation && !callbacks_.allow_navigation(url))
        return false;
    url_ = url;
    if (callbacks_.on_navigated)
        callbacks_.on_navigated(url);
    return true;
}

void StandinWebView::execute_script(const std::string& script) {
    executed_.push_back(script);
}

// With no on_message callback, the message is dropped and on_reply is never called.
void StandinWebView::post_message(std::string source, std::string text,
                                  std::function<void(std::string)> on_reply) {
    if (!callbacks_.on_message)
        return;
    callbacks_.on_message(WebMessage{std::move(source), std::move(text)}, std::move(on_reply));
}

// Unlike navigate(), this never queues: before creation it returns false without asking the shell.
bool StandinWebView::page_navigates(const std::string& url) {
    navigations_.push_back(url);
    return created_ && go_to(url);
}

// The answer slot is shared with the completion, so the slot stays valid even if the shell answers
// after this call has returned.
WebResponse StandinWebView::request(const std::string& url, const std::string& method) {
    if (!callbacks_.on_request)
        return view_not_found();
    auto answer = std::make_shared<std::optional<WebResponse>>();
    callbacks_.on_request(WebRequest{url, method},
                          [answer](WebResponse response) { *answer = std::move(response); });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The inner loop stops dispatching the moment the answer lands; with no handles,
    // MsgWaitForMultipleObjects sleeps at most 50 ms or until a message arrives.
    while (!*answer && std::chrono::steady_clock::now() < until) {
        MSG msg;
        while (!*answer && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        if (!*answer)
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
    }
    // Status 0 with the reason "no answer" marks the timeout and cannot be confused with a real
    // HTTP status.
    if (!*answer)
        return WebResponse{0, "no answer", {}, {}};
    return std::move(**answer);
}

} // namespace tessel::win32
