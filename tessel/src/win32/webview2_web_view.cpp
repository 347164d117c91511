// The program's web view on WebView2: environment and controller made asynchronously inside the parent,
// the shell's two origins answered from its callbacks, the page's command channel over web messages,
// navigation and new windows limited, the browser's own menu, keys, zoom and file drops turned off, and
// a web process that is lost brought back (the page reloaded, or the whole view made again).
#include <windows.h>

#include <WebView2.h>

#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "page/posted_messages.hpp"
#include "text/utf8.hpp"
#include "win32/com.hpp"
#include "win32/message_window.hpp"
#include "win32/web_view.hpp"
#include "win32/webview2_loader.hpp"
#include "win32/webview2_stream.hpp"

namespace tessel::win32 {
namespace {

// Private messages for the message-only window in posts_. Offsets from WM_APP stay clear of the
// system's own messages, and only the handler made in create answers them.
constexpr UINT kReportFailure = WM_APP + 1;
constexpr UINT kMakeAgain = WM_APP + 2;

std::wstring wide(std::string_view text) {
    return text::wide_from_utf8(text);
}

// A null pointer gives an empty string, so a getter that wrote nothing reads as "".
std::string narrow(const wchar_t* text) {
    if (!text)
        return {};
    return text::utf8_from_utf16_lossy(std::wstring_view(text));
}

// A string the web view allocated for us.
class TaskString {
  public:
    // Frees whatever the runtime wrote through put(). CoTaskMemFree does nothing with null, so an
    // unfilled TaskString is harmless.
    ~TaskString() { CoTaskMemFree(p_); }
    // Hands out the slot for a getter's out-parameter. It does not free what p_ already holds, so
    // each TaskString in this file takes a single value.
    LPWSTR* put() { return &p_; }
    std::string utf8() const { return narrow(p_); }

  private:
    LPWSTR p_ = nullptr;
};

class WebView2View;

// Handlers outlive the view when the runtime calls back late: they reach it only while it is alive.
struct Alive {
    WebView2View* view;
};

class WebView2View final : public WebView {
  public:
    WebView2View() : alive_(std::make_shared<Alive>(Alive{this})) {}
    ~WebView2View() override;

    void create(HWND parent, const std::filesystem::path& data_folder, WebViewCallbacks callbacks,
                bool devtools) override;
    void add_script(std::string script) override;
    void set_bounds(RECT bounds) override;
    void set_visible(bool visible) override;
    void set_background(COLORREF colour) override;
    void focus() override;
    void navigate(const std::string& url) override;
    void execute_script(const std::string& script) override;
    std::string current_url() const override;

  private:
    void report_posted_failure();
    void make_again();
    void start();
    void tear_down();
    void on_process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind);
    void apply_background();
    void fail(std::string reason);
    void post_failure(std::string reason);
    HRESULT environment_created(HRESULT result, ICoreWebView2Environment* environment);
    HRESULT controller_created(HRESULT result, ICoreWebView2Controller* controller);
    void configure();
    void listen();
    void inject(const std::string& script);
    void script_added();
    void run_or_keep(std::function<void()> operation);

    HRESULT on_resource_requested(ICoreWebView2WebResourceRequestedEventArgs* args);
    void respond(ICoreWebView2WebResourceRequestedEventArgs* args, ICoreWebView2Deferral* deferral,
                 WebResponse answer);
    HRESULT on_web_message(ICoreWebView2WebMessageReceivedEventArgs* args);
    HRESULT on_navigation_starting(ICoreWebView2NavigationStartingEventArgs* args);
    void reply(const std::string& id, const std::string& source, const std::string& text);

    // Replaced on each make_again, which cuts off every handler given out before it.
    std::shared_ptr<Alive> alive_;
    WebViewCallbacks callbacks_;
    HWND parent_ = nullptr;
    std::unique_ptr<MessageWindow> posts_; // for what runs on a later turn of the message loop
    std::filesystem::path data_folder_;
    bool devtools_ = false;
    // Set by the first failure reported, so on_created hears of at most one failure per attempt.
    // make_again clears it.
    bool failed_ = false;
    bool created_ = false; // on_created has said so
    // Only make_again sets it. From then on, fail prefixes each reason to say the view was lost.
    bool making_again_ = false;
    // The reason waits here between post_failure and the posted message. There is one slot only,
    // so a second post before delivery replaces the first reason.
    std::string posted_failure_;

    ComPtr<ICoreWebView2Environment> environment_;
    ComPtr<ICoreWebView2Controller> controller_;
    ComPtr<ICoreWebView2> webview_;
    // Each registration token is paired with the member that removes it, so tear_down can undo
    // every registration without knowing which event it was.
    std::vector<std::pair<EventRegistrationToken, HRESULT (ICoreWebView2::*)(EventRegistrationToken)>>
        tokens_;

    std::vector<std::string> scripts_; // every script, in order, for a view made again
    // The address last asked for. make_again falls back on it when the view reports no address of
    // its own.
    std::string last_navigation_;
    // Counts injections whose completion handler has not run yet. ready_ is set only when this
    // drops to zero.
    int scripts_in_flight_ = 0;
    bool ready_ = false; // the page's scripts are in place: navigations may run
    // Operations queued by run_or_keep until ready_. They use controller_ and webview_, which
    // exist by then.
    std::vector<std::function<void()>> kept_;
    // bounds_, visible_ and background_ are remembered so that a controller made later, first or
    // again, gets them in controller_created.
    RECT bounds_{};
    bool visible_ = true;
    COLORREF background_ = RGB(255, 255, 255);
};

// tear_down runs first so that late callbacks find no view. posts_ goes next, so that no posted
// message reaches a view being destroyed.
WebView2View::~WebView2View() {
    tear_down();
    posts_.reset();
}

// Lets go of the runtime's objects; whatever of theirs calls back later finds no view.
void WebView2View::tear_down() {
    // Cleared before anything is removed or closed, so a callback fired during the removals or
    // Close already finds no view.
    alive_->view = nullptr;
    if (webview_)
        for (const auto& [token, remove] : tokens_)
            (webview_.get()->*remove)(token);
    tokens_.clear();
    if (controller_)
        controller_->Close();
    webview_.reset();
    controller_.reset();
    environment_.reset();
}

// Stores everything start and make_again need later. posts_ is made before start, because start
// may post a failure.
void WebView2View::create(HWND parent, const std::filesystem::path& data_folder, WebViewCallbacks callbacks,
                          bool devtools) {
    parent_ = parent;
    data_folder_ = data_folder;
    callbacks_ = std::move(callbacks);
    devtools_ = devtools;
    // The lambda captures `this`. posts_ belongs to the view and is reset in its destructor, so
    // the window never outlives it. Unknown messages return nullopt and get default handling.
    posts_ = MessageWindow::create(MessageWindow::Kind::MessageOnly,
                                   [this](UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
                                       if (message == kReportFailure)
                                           report_posted_failure();
                                       else if (message == kMakeAgain)
                                           make_again();
                                       else
                                           return std::nullopt;
                                       return 0;
                                   });
    start();
}

void WebView2View::start() {
    auto loader = load_webview2();
    if (!loader)
        return post_failure(loader.error());
    std::error_code ignored;
    std::filesystem::create_directories(data_folder_, ignored);
    // The handler reaches the view through a weak_ptr. If the view is gone or was made again, it
    // returns S_OK and does nothing.
    auto handler = make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
        IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
        [alive = std::weak_ptr(alive_)](HRESULT result, ICoreWebView2Environment* environment) {
            auto a = alive.lock();
            return a && a->view ? a->view->environment_created(result, environment) : S_OK;
        });
    const HRESULT hr = loader->create_environment(nullptr, data_folder_.c_str(), nullptr, handler.get());
    // A failure returned at once is posted, so the shell hears of it on a later turn, just as it
    // hears of success from the handler.
    if (FAILED(hr))
        post_failure("the Microsoft Edge WebView2 Runtime refused to start: " + hresult_text(hr));
}

// The shell learns of a failure on a later turn of the message loop, as it learns of success.
void WebView2View::post_failure(std::string reason) {
    posted_failure_ = std::move(reason);
    // With no window, or when posting fails, the failure is reported at once instead.
    if (!posts_ || !posts_->post(kReportFailure))
        fail(std::move(posted_failure_));
}

void WebView2View::report_posted_failure() {
    fail(std::move(posted_failure_));
}

// Ignored once ready_ is set, so a failure arriving after the view is in use never reaches
// on_created. Example: a refused environment gives on_created(unexpected("...refused to start:
// ...")) once, and any later fail does nothing.
void WebView2View::fail(std::string reason) {
    if (failed_ || ready_)
        return;
    failed_ = true;
    if (making_again_)
        reason = "the page's view was lost and could not be made again: " + reason;
    if (callbacks_.on_created)
        callbacks_.on_created(std::unexpected(std::move(reason)));
}

// The result returned goes back to the runtime. Failures reach the shell through fail instead,
// which is why every path returns S_OK.
HRESULT WebView2View::environment_created(HRESULT result, ICoreWebView2Environment* environment) {
    if (FAILED(result) || !environment) {
        fail("the Microsoft Edge WebView2 Runtime refused to start: " +
             hresult_text(FAILED(result) ? result : E_FAIL));
        return S_OK;
    }
    // By COM rule an in-parameter is only lent for the call, so a reference is added and handed to
    // environment_ through adopt.
    environment->AddRef();
    environment_ = ComPtr<ICoreWebView2Environment>::adopt(environment);
    auto handler = make_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
        IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
        [alive = std::weak_ptr(alive_)](HRESULT hr, ICoreWebView2Controller* controller) {
            auto a = alive.lock();
            if (a && a->view)
                return a->view->controller_created(hr, controller);
            // Made for a view that is gone: nobody will show it.
            if (SUCCEEDED(hr) && controller)
                controller->Close();
            return S_OK;
        });
    const HRESULT hr = environment_->CreateCoreWebView2Controller(parent_, handler.get());
    if (FAILED(hr))
        fail("the Microsoft Edge WebView2 Runtime could not make the page's view: " + hresult_text(hr));
    return S_OK;
}

HRESULT WebView2View::controller_created(HRESULT result, ICoreWebView2Controller* controller) {
    if (FAILED(result) || !controller) {
        fail("the Microsoft Edge WebView2 Runtime could not make the page's view: " +
             hresult_text(FAILED(result) ? result : E_FAIL));
        return S_OK;
    }
    // Same lent-reference rule as the environment: AddRef, then adopt.
    controller->AddRef();
    controller_ = ComPtr<ICoreWebView2Controller>::adopt(controller);
    if (FAILED(controller_->get_CoreWebView2(webview_.put())) || !webview_) {
        fail("the Microsoft Edge WebView2 Runtime gave a view without a page");
        return S_OK;
    }
    // The saved state is applied before any script or navigation, so the first document already
    // has the right background, bounds and visibility.
    apply_background();
    configure();
    listen();
    controller_->put_Bounds(bounds_);
    controller_->put_IsVisible(visible_ ? TRUE : FALSE);

    // The channel first, then the shell's scripts in their order; navigations wait for all of them.
    inject(std::string(posted_channel_script()));
    for (const auto& script : scripts_)
        inject(script);
    // created_ keeps the success report to the first controller. A view made again does not report
    // creation twice.
    if (callbacks_.on_created && !created_) {
        created_ = true;
        callbacks_.on_created({});
    }
    // When every injection failed at once, the count is already zero and ready_ is set here.
    // Otherwise the last completion handler sets it. Example: the channel plus two scripts give a
    // count of 3, and the third completion reaches zero and runs kept_.
    script_added();
    return S_OK;
}

void WebView2View::configure() {
    ComPtr<ICoreWebView2Settings> settings;
    if (SUCCEEDED(webview_->get_Settings(settings.put())) && settings) {
        settings->put_AreDefaultContextMenusEnabled(FALSE);
        settings->put_IsZoomControlEnabled(FALSE);
        settings->put_AreDevToolsEnabled(devtools_ ? TRUE : FALSE);
        // Reload, zoom, find, print and the other browser keys; editing keys stay.
        if (auto settings3 = settings.query<ICoreWebView2Settings3>(IID_ICoreWebView2Settings3))
            settings3->put_AreBrowserAcceleratorKeysEnabled(FALSE);
    }
    // A file dropped on the view must not become a navigation to it: the shell takes drops itself.
    if (auto controller4 = controller_.query<ICoreWebView2Controller4>(IID_ICoreWebView2Controller4))
        controller4->put_AllowExternalDrop(FALSE);
    // Where the runtime can, requests from every source, frames and workers too: the older filter alone
    // is known to miss some of them.
    const auto webview22 = webview_.query<ICoreWebView2_22>(IID_ICoreWebView2_22);
    // Each filter is the origin followed by "*", which matches every address under it. The older
    // filter is used when the newer interface is absent or its call fails.
    for (const auto origin : {kPageOrigin, kAssetOrigin}) {
        const std::wstring filter = wide(origin) + L"*";
        if (!webview22 || FAILED(webview22->AddWebResourceRequestedFilterWithRequestSourceKinds(
                              filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL,
                              COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_ALL)))
            webview_->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
    }
}

// Each handler finds the view through view_of, so none keeps the view alive. A token is kept only
// when its registration succeeded.
void WebView2View::listen() {
    const std::weak_ptr<Alive> alive = alive_;
    auto view_of = [alive] {
        auto a = alive.lock();
        return a ? a->view : nullptr;
    };
    // One variable is reused for every registration. emplace_back copies its value each time.
    EventRegistrationToken token{};

    auto requested = make_handler<ICoreWebView2WebResourceRequestedEventHandler>(
        IID_ICoreWebView2WebResourceRequestedEventHandler,
        [view_of](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
            auto* view = view_of();
            return view ? view->on_resource_requested(args) : S_OK;
        });
    if (SUCCEEDED(webview_->add_WebResourceRequested(requested.get(), &token)))
        tokens_.emplace_back(token, &ICoreWebView2::remove_WebResourceRequested);

    auto message = make_handler<ICoreWebView2WebMessageReceivedEventHandler>(
        IID_ICoreWebView2WebMessageReceivedEventHandler,
        [view_of](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
            auto* view = view_of();
            return view ? view->on_web_message(args) : S_OK;
        });
    if (SUCCEEDED(webview_->add_WebMessageReceived(message.get(), &token)))
        tokens_.emplace_back(token, &ICoreWebView2::remove_WebMessageReceived);

    // The same decision for the top frame and for sub-frames.
    auto starting = make_handler<ICoreWebView2NavigationStartingEventHandler>(
        IID_ICoreWebView2NavigationStartingEventHandler,
        [view_of](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
            auto* view = view_of();
            return view ? view->on_navigation_starting(args) : S_OK;
        });
    if (SUCCEEDED(webview_->add_NavigationStarting(starting.get(), &token)))
        tokens_.emplace_back(token, &ICoreWebView2::remove_NavigationStarting);
    if (SUCCEEDED(webview_->add_FrameNavigationStarting(starting.get(), &token)))
        tokens_.emplace_back(token, &ICoreWebView2::remove_FrameNavigationStarting);

    // Handled without a new view given: window.open() gets null and no window opens.
    auto new_window = make_handler<ICoreWebView2NewWindowRequestedEventHandler>(
        IID_ICoreWebView2NewWindowRequestedEventHandler,
        [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
            return args->put_Handled(TRUE);
        });
    if (SUCCEEDED(webview_->add_NewWindowRequested(new_window.get(), &token)))
        tokens_.emplace_back(token, &ICoreWebView2::remove_NewWindowRequested);

    // The new top-frame document has begun: its address is the one it now shows.
    auto loading = make_handler<ICoreWebView2ContentLoadingEventHandler>(
        IID_ICoreWebView2ContentLoadingEventHandler,
        [view_of](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*) {
            // Called with current_url, so a document still at "about:blank" is reported as an
            // empty address.
            auto* view = view_of();
            if (view && view->callbacks_.on_navigated)
                view->callbacks_.on_navigated(view->current_url());
            return S_OK;
        });
    if (SUCCEEDED(webview_->add_ContentLoading(loading.get(), &token)))
        tokens_.emplace_back(token, &ICoreWebView2::remove_ContentLoading);

    // With the browser's menu and keys off, the user has no way to reload a page whose process is gone.
    auto failed = make_handler<ICoreWebView2ProcessFailedEventHandler>(
        IID_ICoreWebView2ProcessFailedEventHandler,
        [view_of](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
            COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
            auto* view = view_of();
            if (view && SUCCEEDED(args->get_ProcessFailedKind(&kind)))
                view->on_process_failed(kind);
            return S_OK;
        });
    if (SUCCEEDED(webview_->add_ProcessFailed(failed.get(), &token)))
        tokens_.emplace_back(token, &ICoreWebView2::remove_ProcessFailed);
}

// A lost or unresponsive page process only needs the page reloaded. A lost browser process takes
// the whole view with it and needs make_again.
void WebView2View::on_process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
    switch (kind) {
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE:
        webview_->Reload();
        break;
    case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
        // Not from inside the runtime's own call: on a later turn of the message loop.
        if (!posts_ || !posts_->post(kMakeAgain))
            make_again();
        break;
    default:
        break; // the runtime brings back the processes that are not the page's
    }
}

// The browser process is gone and the view with it: a new one, the same scripts, the same address.
void WebView2View::make_again() {
    // Returns when there is no controller. Example: two posted kMakeAgain messages, where the
    // second arrives after tear_down and before the new controller exists.
    if (!controller_)
        return;
    std::string url = current_url();
    if (url.empty())
        url = last_navigation_;
    tear_down();
    // A fresh Alive lets the old one be freed, so handlers from the lost view and its creation
    // find nothing.
    alive_ = std::make_shared<Alive>(Alive{this});
    ready_ = false;
    failed_ = false;
    making_again_ = true;
    // The old completion handlers will never reach this view, so the count starts again at zero.
    // scripts_ is kept and injected again in controller_created.
    scripts_in_flight_ = 0;
    // Operations kept for the lost view are dropped. The navigation below queues the address
    // again, since ready_ is now false.
    kept_.clear();
    if (!url.empty())
        navigate(url);
    // start comes after navigate, so the navigation waits in kept_ until the new view's scripts
    // are in place.
    start();
}

// The count rises before the call. The completion handler lowers it whatever HRESULT it gets, so a
// script the runtime rejected still counts as done.
void WebView2View::inject(const std::string& script) {
    ++scripts_in_flight_;
    auto done = make_handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
        IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
        [alive = std::weak_ptr(alive_)](HRESULT, LPCWSTR) {
            auto a = alive.lock();
            if (a && a->view) {
                --a->view->scripts_in_flight_;
                a->view->script_added();
            }
            return S_OK;
        });
    if (FAILED(webview_->AddScriptToExecuteOnDocumentCreated(wide(script).c_str(), done.get())))
        --scripts_in_flight_;
}

// ready_ is set before the kept operations run, so any of them that call run_or_keep run at once
// and are not queued again.
void WebView2View::script_added() {
    if (scripts_in_flight_ > 0 || ready_)
        return;
    ready_ = true;
    auto kept = std::move(kept_);
    // Leaves the moved-from vector in a known empty state.
    kept_.clear();
    for (auto& operation : kept)
        operation();
}

void WebView2View::run_or_keep(std::function<void()> operation) {
    if (ready_)
        operation();
    else
        kept_.push_back(std::move(operation));
}

// Before the view exists the script is only stored, and controller_created injects all of them in
// order. Afterwards it is injected at once and affects documents created from then on.
void WebView2View::add_script(std::string script) {
    scripts_.push_back(std::move(script));
    if (webview_)
        inject(scripts_.back());
}

void WebView2View::set_bounds(RECT bounds) {
    bounds_ = bounds;
    if (controller_) {
        controller_->put_Bounds(bounds);
        // Tells the runtime that the window moved, since put_Bounds alone is relative to the
        // parent.
        controller_->NotifyParentWindowPositionChanged();
    }
}

void WebView2View::set_visible(bool visible) {
    visible_ = visible;
    if (controller_)
        controller_->put_IsVisible(visible ? TRUE : FALSE);
}

void WebView2View::set_background(COLORREF colour) {
    background_ = colour;
    apply_background();
}

// Alpha 255 makes the colour opaque. The COLORREF is split into its red, green and blue parts.
void WebView2View::apply_background() {
    if (auto controller2 = controller_.query<ICoreWebView2Controller2>(IID_ICoreWebView2Controller2))
        controller2->put_DefaultBackgroundColor(
            COREWEBVIEW2_COLOR{255, GetRValue(background_), GetGValue(background_), GetBValue(background_)});
}

void WebView2View::focus() {
    run_or_keep([this] { controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC); });
}

void WebView2View::navigate(const std::string& url) {
    // Recorded at once, even when the navigation itself is kept for later, so make_again can use
    // it.
    last_navigation_ = url;
    run_or_keep([this, url] { webview_->Navigate(wide(url).c_str()); });
}

void WebView2View::execute_script(const std::string& script) {
    run_or_keep([this, script] {
        auto ignore = make_handler<ICoreWebView2ExecuteScriptCompletedHandler>(
            IID_ICoreWebView2ExecuteScriptCompletedHandler, [](HRESULT, LPCWSTR) { return S_OK; });
        // The result of the script is discarded by a handler that returns S_OK.
        webview_->ExecuteScript(wide(script).c_str(), ignore.get());
    });
}

std::string WebView2View::current_url() const {
    if (!webview_)
        return {};
    TaskString source;
    if (FAILED(webview_->get_Source(source.put())))
        return {};
    std::string url = source.utf8();
    // The view says "about:blank" before its first document.
    return url == "about:blank" ? std::string() : url;
}

// Requests outside the two origins are left alone. The check repeats the filters because a filter
// on an origin prefix alone is not relied on here.
HRESULT WebView2View::on_resource_requested(ICoreWebView2WebResourceRequestedEventArgs* args) {
    ComPtr<ICoreWebView2WebResourceRequest> request;
    if (FAILED(args->get_Request(request.put())) || !request)
        return S_OK;
    TaskString uri, method;
    request->get_Uri(uri.put());
    request->get_Method(method.put());
    WebRequest asked{uri.utf8(), method.utf8()};
    if (!asked.url.starts_with(kPageOrigin) && !asked.url.starts_with(kAssetOrigin))
        return S_OK;

    if (!callbacks_.on_request) {
        // With no on_request callback, each request gets view_not_found() at once, without a
        // deferral.
        respond(args, nullptr, view_not_found());
        return S_OK;
    }
    // The view waits for a deferred answer (a thumbnail comes later); the arguments are kept until then.
    ComPtr<ICoreWebView2Deferral> deferral;
    if (FAILED(args->GetDeferral(deferral.put())))
        deferral.reset();
    // The arguments are lent only for the call, so a reference keeps them valid until the answer
    // comes.
    args->AddRef();
    auto kept = ComPtr<ICoreWebView2WebResourceRequestedEventArgs>::adopt(args);
    callbacks_.on_request(asked, [alive = std::weak_ptr(alive_), kept, deferral](WebResponse answer) {
        auto a = alive.lock();
        if (a && a->view)
            a->view->respond(kept.get(), deferral.get(), std::move(answer));
        else if (deferral)
            deferral->Complete();
    });
    return S_OK;
}

void WebView2View::respond(ICoreWebView2WebResourceRequestedEventArgs* args, ICoreWebView2Deferral* deferral,
                           WebResponse answer) {
    ComPtr<IStream> body;
    // The body comes from bytes in memory or from an opened file. For any other alternative, or a
    // null file pointer, the response has no body.
    if (auto* bytes = std::get_if<std::vector<std::uint8_t>>(&answer.body))
        body = memory_stream(std::move(*bytes));
    else if (auto* file = std::get_if<std::shared_ptr<OpenFile>>(&answer.body); file && *file)
        body = file_stream(std::move(**file));
    ComPtr<ICoreWebView2WebResourceResponse> response;
    const std::wstring headers = wide(response_header_block(answer.headers));
    if (SUCCEEDED(environment_->CreateWebResourceResponse(
            body.get(), answer.status, wide(answer.reason).c_str(), headers.c_str(), response.put())))
        args->put_Response(response.get());
    // The deferral is completed even when the response could not be made, so the request ends
    // either way.
    if (deferral)
        deferral->Complete();
}

HRESULT WebView2View::on_web_message(ICoreWebView2WebMessageReceivedEventArgs* args) {
    TaskString source, json;
    args->get_Source(source.put());
    if (FAILED(args->get_WebMessageAsJson(json.put())))
        return S_OK;
    // Only messages in the channel's format go on. Anything else gets no callback and no reply.
    auto posted = posted_message_from_json(json.utf8());
    // Not the channel's own message: nobody waits for a reply.
    if (!posted || !callbacks_.on_message)
        return S_OK;
    const std::string from = source.utf8();
    // The reply closure keeps the message's id and the origin it came from, so reply can match it
    // and check it.
    MessageReply send = [alive = std::weak_ptr(alive_), id = posted->id, from](std::string text) {
        auto a = alive.lock();
        if (a && a->view)
            a->view->reply(id, from, text);
    };
    callbacks_.on_message(WebMessage{from, std::move(posted->text)}, std::move(send));
    return S_OK;
}

// A reply goes only to a document of the origin that asked, so another page never reads it.
void WebView2View::reply(const std::string& id, const std::string& source, const std::string& text) {
    // The reply is dropped when the view now shows a different origin. Example: a message from the
    // page origin whose reply comes after a navigation to the asset origin.
    if (!webview_ || !same_origin(current_url(), source))
        return;
    webview_->PostWebMessageAsJson(wide(posted_reply_json(id, text)).c_str());
}

HRESULT WebView2View::on_navigation_starting(ICoreWebView2NavigationStartingEventArgs* args) {
    TaskString uri;
    // An address that cannot be read is cancelled rather than allowed.
    if (FAILED(args->get_Uri(uri.put())))
        return args->put_Cancel(TRUE);
    // With no allow_navigation callback, every navigation goes ahead.
    if (callbacks_.allow_navigation && !callbacks_.allow_navigation(uri.utf8()))
        return args->put_Cancel(TRUE);
    return S_OK;
}

} // namespace

std::unique_ptr<WebView> make_web_view() {
    return std::make_unique<WebView2View>();
}

} // namespace tessel::win32
