// The page view as the Windows shell sees it: a view made inside a parent window, with its bounds, the
// scripts that run before the page's own, navigation, requests for the two local origins answered by the
// shell, and the page's command channel. WebView2 is the program's implementation; the tests link a
// stand-in that records what the shell hands it. Every call and callback happens on the UI thread.
#pragma once

#include <windows.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "page/local_files.hpp"

namespace tessel::win32 {

// The shell's page, and local files by one percent-encoded path after the slash.
inline constexpr std::string_view kPageOrigin = "https://tessel.localhost/";
inline constexpr std::string_view kAssetOrigin = "https://asset.localhost/";

struct WebRequest {
    std::string url; // UTF-8, percent escapes as the page wrote them
    std::string method;
};

struct WebResponse {
    int status = 200;
    std::string reason = "OK";
    std::vector<std::pair<std::string, std::string>> headers; // Content-Type among them
    // Bytes in memory, or a file already opened (and checked) that the view reads while it streams the
    // response: never opened again by name, so what is served is what was checked.
    std::variant<std::vector<std::uint8_t>, std::shared_ptr<OpenFile>> body;
};

// The view's own 404, for a request nobody answers or a file gone by the time it is read: no headers.
inline WebResponse view_not_found() {
    return WebResponse{404, "Not Found", {}, {}};
}

struct WebMessage {
    std::string source; // the address of the document that posted it, UTF-8
    std::string text;   // the text the page posted
};

// Sends the reply text back to the document that posted the message. Called at most once, maybe after
// the handler has returned; a reply to a document that has gone away is dropped.
using MessageReply = std::function<void(std::string text)>;

// Answers a request, at once or later (a thumbnail is made off the UI thread), always on the UI thread
// and at most once. An answer for a view that has gone away is dropped.
using WebResponder = std::function<void(WebResponse response)>;

struct WebViewCallbacks {
    // Once: the view exists (and may be shown), or it could not be made, with a one-line reason that
    // names what is missing (the runtime, the loader, a refused environment). A view that loses its
    // browser later makes itself again without a word here, unless that fails: then this says why.
    std::function<void(std::expected<void, std::string>)> on_created;
    // Every request for an address under kPageOrigin or kAssetOrigin, and only those.
    std::function<void(const WebRequest&, WebResponder)> on_request;
    // A message from the page's channel (see below).
    std::function<void(const WebMessage&, MessageReply)> on_message;
    // Whether a navigation to this address may go ahead, in the top frame or a sub-frame; the shell's
    // own navigate() asks too. Refused ones are cancelled. Requests for new windows are always refused.
    std::function<bool(const std::string& url)> allow_navigation;
    // A new document has begun in the top frame: the old page's callbacks are gone.
    std::function<void(const std::string& url)> on_navigated;
};

// The page's side of the channel: the view gives the page, before any of its scripts,
// window.__TESSEL_IPC__ with postMessage(text) returning a promise of the reply text (rejected with a
// text if no reply can come). How messages and replies are paired on the way is the view's own matter.
//
// The view turns off what the page does not expect: the browser's context menu, reload and zoom keys,
// and taking file drops itself (a dropped file must never become a navigation). The shell takes file
// drops with its own drop target on the parent window and on the windows the view puts inside it.
class WebView {
  public:
    virtual ~WebView() = default;

    // Starts making the view inside `parent`, its profile in `data_folder` (made if missing). The
    // callbacks live as long as the view. Every other call may come before on_created: the view keeps
    // them and applies them in order once it exists.
    virtual void create(HWND parent, const std::filesystem::path& data_folder, WebViewCallbacks callbacks,
                        bool devtools) = 0;
    // A script run at the start of every later document, in the order added.
    virtual void add_script(std::string script) = 0;
    // In the parent's client coordinates, physical pixels.
    virtual void set_bounds(RECT bounds) = 0;
    // Hidden, the view stops drawing and lets its page idle.
    virtual void set_visible(bool visible) = 0;
    // What shows where the page has not drawn yet (at start, while resizing), the theme's colour.
    virtual void set_background(COLORREF colour) = 0;
    // Gives the keyboard focus to the page.
    virtual void focus() = 0;
    virtual void navigate(const std::string& url) = 0;
    // Runs a script in the current top-frame document; its result is not wanted.
    virtual void execute_script(const std::string& script) = 0;
    // The top-frame document's address, empty before the first one.
    virtual std::string current_url() const = 0;
};

// From the implementation the program links: WebView2, or the tests' stand-in.
std::unique_ptr<WebView> make_web_view();

} // namespace tessel::win32
