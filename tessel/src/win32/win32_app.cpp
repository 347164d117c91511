// The Windows backend's application: building it, the message loop and its timers, the two origins of
// the page, the hidden window for posted work, tray messages and TaskbarCreated, and its windows and
// tray icons.
#include "win32/win32_app.hpp"

#include <windows.h>

#include <ole2.h>
#include <shlobj.h>

#include <algorithm>
#include <chrono>

#include "page/answers.hpp"
#include "page/local_files.hpp"
#include "page/thumbnail.hpp"
#include "text/utf8.hpp"
#include "win32/win32_tray.hpp"
#include "win32/win32_window.hpp"

namespace tessel {

std::expected<Application, std::string> Builder::build(AppContext context) {
    auto app = std::make_shared<win32::Win32App>(std::move(context), std::move(*parts_));
    parts_ = std::make_unique<Parts>();
    return application_of(std::move(app));
}

namespace win32 {
namespace {

// The part of an address after its origin, without query or fragment, as a request path ("/x.js").
std::string request_path(std::string_view url, std::string_view origin) {
    std::string_view rest = url.substr(origin.size());
    rest = rest.substr(0, rest.find_first_of("?#"));
    return "/" + std::string(rest);
}

std::string request_query(std::string_view url) {
    const auto mark = url.find('?');
    if (mark == std::string_view::npos)
        return {};
    auto query = url.substr(mark + 1);
    return std::string(query.substr(0, query.find('#')));
}

WebResponse not_found() {
    return WebResponse{404, "Not Found", {{"Content-Type", "text/plain"}}, std::vector<std::uint8_t>{}};
}

std::filesystem::path local_app_data() {
    PWSTR raw = nullptr;
    std::filesystem::path folder;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &raw)))
        folder = raw;
    CoTaskMemFree(raw);
    return folder;
}

} // namespace

std::wstring wide(std::string_view text) {
    return text::wide_from_utf8(text);
}

std::string narrow(std::wstring_view text) {
    return text::utf8_from_utf16_lossy(text);
}

Win32App::Win32App(AppContext context, Builder::Parts parts)
    : AppCore(std::move(context), std::move(parts)) {}

Win32App::~Win32App() {
    thumbnails_.reset();
    messages_.reset();
}

std::expected<void, std::string> Win32App::init() {
    // OLE rather than plain COM: file drops need it, and the web view wants a single-threaded apartment.
    if (FAILED(OleInitialize(nullptr)))
        return std::unexpected(std::string("cannot initialise OLE on the UI thread"));

    // A hidden top-level window rather than a message-only one: only top-level windows hear the
    // TaskbarCreated broadcast.
    messages_ = MessageWindow::create(
        MessageWindow::Kind::TopLevel,
        [this](UINT message, WPARAM wparam, LPARAM lparam) { return on_message(message, wparam, lparam); });
    if (!messages_)
        return std::unexpected(std::string("cannot create the shell's message window"));
    taskbar_created_ = RegisterWindowMessageW(L"TaskbarCreated");

    // The page's storage (its theme among it) lives in the folder named by the identifier.
    const auto& identity = context().manifestSettings.identity;
    const std::string id = identity.identifier.empty() ? identity.productName : identity.identifier;
    data_folder_ = local_app_data() / wide(id);
    return {};
}

std::optional<LRESULT> Win32App::on_message(UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == kPostedWork) {
        std::unique_ptr<std::function<void()>> work(reinterpret_cast<std::function<void()>*>(lparam));
        guard(*work);
        return 0;
    }
    if (message == kTrayMessage) {
        guard([&] {
            for (const auto& tray : trays_)
                if (tray->is_about(wparam, lparam))
                    tray->on_notify(wparam, lparam);
        });
        return 0;
    }
    if (message == WM_TIMER) {
        auto it = timers_.find(static_cast<UINT_PTR>(wparam));
        if (it == timers_.end())
            return 0;
        KillTimer(message_window(), it->first);
        auto work = std::move(it->second);
        timers_.erase(it);
        deliver(std::move(work));
        return 0;
    }
    if (message == WM_QUERYENDSESSION)
        return TRUE;
    if (message == WM_ENDSESSION) {
        if (wparam)
            end_session(0);
        return 0;
    }
    if (taskbar_created_ && message == taskbar_created_) {
        // Explorer came back: it has forgotten every icon.
        guard([&] {
            for (const auto& tray : trays_)
                tray->add_to_taskbar();
        });
        return 0;
    }
    return std::nullopt;
}

void Win32App::post(std::function<void()> work) {
    auto* posted = new std::function<void()>(std::move(work));
    if (!messages_ || !messages_->post(kPostedWork, 0, reinterpret_cast<LPARAM>(posted)))
        delete posted;
}

void Win32App::answer(const WebRequest& request, WebResponder respond) {
    if (request.url.starts_with(kPageOrigin)) {
        auto answer = answer_page_request(context(), request_path(request.url, kPageOrigin));
        if (!answer)
            return respond(not_found());
        return respond(WebResponse{200, "OK", std::move(answer->headers), std::move(answer->body)});
    }
    if (request.url.starts_with(kAssetOrigin)) {
        auto file = asset_file_for(context(), request_path(request.url, kAssetOrigin));
        if (!file)
            return respond(not_found());
        if (const auto size = thumbnail_size_from_query(request_query(request.url)))
            return serve_thumbnail(*file, *size, std::move(respond));
        // Regular files only; the view streams the very file that was checked.
        auto opened = open_regular_file(*file);
        if (!opened)
            return respond(not_found());
        return respond(WebResponse{200, "OK", asset_file_headers(*file),
                                   std::make_shared<OpenFile>(std::move(*opened))});
    }
    respond(not_found());
}

void Win32App::serve_thumbnail(const std::filesystem::path& file, int size, WebResponder respond) {
    if (!thumbnails_)
        thumbnails_ = std::make_unique<ThumbnailPool>(ThumbnailPool::default_threads());
    // The pool goes first when the application does, so a job never outlives what it uses.
    thumbnails_->submit([app = this, file, size, respond = std::move(respond)]() mutable {
        std::optional<Thumbnail> thumbnail;
        try {
            thumbnail = make_thumbnail(file, size, app->decoder_, nullptr);
        } catch (const std::bad_alloc&) {
            thumbnail.reset(); // out of memory on a huge picture: a broken one, not a lost answer
        }
        // Answered from the message loop: the view is the UI thread's.
        app->post([thumbnail = std::move(thumbnail), respond = std::move(respond)]() mutable {
            if (!thumbnail)
                return respond(not_found());
            respond(WebResponse{200, "OK", thumbnail_headers(),
                                std::vector<std::uint8_t>(thumbnail->bytes.begin(), thumbnail->bytes.end())});
        });
    });
}

std::shared_ptr<WebviewWindow> Win32App::create_window(const WindowDefinition& definition) {
    return Win32WebviewWindow::create(*this, definition);
}

std::expected<std::shared_ptr<TrayBackend>, std::string> Win32App::create_tray(TrayIconDesc desc) {
    auto tray = Win32Tray::create(*this, std::move(desc));
    if (!tray)
        return std::unexpected(tray.error());
    trays_.push_back(*tray);
    return *tray;
}

void Win32App::run_later(Duration delay, std::function<void()> work) {
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(delay).count();
    const UINT_PTR id = next_timer_++;
    timers_.emplace(id, std::move(work));
    // USER_TIMER_MINIMUM is the shortest the system waits; a zero delay still waits a turn of the loop.
    if (!SetTimer(message_window(), id,
                  static_cast<UINT>(std::clamp<decltype(ms)>(ms, USER_TIMER_MINIMUM, USER_TIMER_MAXIMUM)),
                  nullptr)) {
        auto failed = std::move(timers_[id]);
        timers_.erase(id);
        deliver(std::move(failed));
    }
}

void Win32App::remove_tray_icons() {
    for (const auto& tray : trays_)
        tray->remove_from_taskbar();
}

void Win32App::run_loop() {
    MSG msg;
    while (!quitting() && GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

void Win32App::quit_loop() {
    PostQuitMessage(0);
}

} // namespace win32
} // namespace tessel
