// A top-level window with the page view inside: creation from the window definition, the window
// operations and events, the page's command channel and navigation limits, and native file drops
// through an OLE drop target on the window and on the windows the view puts inside it.
#include "win32/win32_window.hpp"

#include <windows.h>

#include <dwmapi.h>
#include <ole2.h>
#include <shellapi.h>

#include <algorithm>
#include <cmath>

#include "tessel/fatal.hpp"
#include "win32/com.hpp"
#include "win32/dpi.hpp"
#include "win32/win32_app.hpp"

namespace tessel::win32 {
namespace {

// Used both to register the class and to name it in CreateWindowExW, so the two must match.
constexpr wchar_t kWindowClass[] = L"TesselWindow";
constexpr int kAppIconId = 32512;
// The page's own backgrounds, shown before it draws and while the window grows, so the dark theme does
// not flash white.
constexpr COLORREF kLightBackground = RGB(0xF3, 0xF3, 0xF3);
constexpr COLORREF kDarkBackground = RGB(0x20, 0x20, 0x20);
// The title bar's dark mode: 20 from Windows 10 20H1 on, 19 before.
constexpr DWORD kDarkTitleBar = 20;
constexpr DWORD kDarkTitleBarBefore20H1 = 19;
// The line a failed shell build stops the program with.
constexpr std::string_view kStartFailure = "error while running tessel application: ";

// Messages that arrive before WM_NCCREATE, or after the user data is cleared to 0, have no window
// object and go straight to DefWindowProcW.
LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
        // lpCreateParams is the `this` that build passes to CreateWindowExW, so from here on each
        // message finds its Win32WebviewWindow.
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    if (auto* window = reinterpret_cast<Win32WebviewWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA))) {
        // Starts at 0 and stays 0 if the handler never assigns it inside guard.
        LRESULT result = 0;
        guard([&] { result = window->on_message(hwnd, message, wparam, lparam); });
        return result;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
}

void register_class() {
    // The lambda in a static local runs once per process, so every window after the first reuses
    // the same class.
    static const bool registered = [] {
        HINSTANCE instance = GetModuleHandleW(nullptr);
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof(wc);
        wc.style = CS_HREDRAW | CS_VREDRAW;
        wc.lpfnWndProc = window_proc;
        wc.hInstance = instance;
        wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        wc.hbrBackground = nullptr; // each window erases with its theme's colour
        wc.lpszClassName = kWindowClass;
        wc.hIcon = static_cast<HICON>(
            LoadImageW(instance, MAKEINTRESOURCEW(kAppIconId), IMAGE_ICON, 0, 0, LR_DEFAULTSIZE | LR_SHARED));
        wc.hIconSm = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(kAppIconId), IMAGE_ICON,
                                                   GetSystemMetrics(SM_CXSMICON),
                                                   GetSystemMetrics(SM_CYSMICON), LR_SHARED));
        // A failed registration is not reported here; CreateWindowExW in build then returns null
        // and build stops through fatal.
        return RegisterClassExW(&wc) != 0;
    }();
    (void)registered;
}

std::optional<Theme> system_theme() {
    DWORD light = 1;
    DWORD size = sizeof(light);
    // A missing key or value gives nullopt; apply_theme then treats the theme as light, because
    // only Theme::Dark selects the dark colours.
    if (RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                     L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &light, &size) != ERROR_SUCCESS)
        return std::nullopt;
    // Any nonzero value means light, so 0 is the only value that gives Dark.
    return light ? Theme::Light : Theme::Dark;
}

std::vector<std::filesystem::path> dropped_paths(IDataObject* data) {
    std::vector<std::filesystem::path> paths;
    FORMATETC format{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    STGMEDIUM medium{};
    // Null data, or data without a CF_HDROP file list (dragged text, for example), gives an empty
    // list, and DragEnter then refuses the drag.
    if (!data || FAILED(data->GetData(&format, &medium)))
        return paths;
    auto* drop = static_cast<HDROP>(medium.hGlobal);
    // An index of 0xFFFFFFFF asks DragQueryFileW for the number of files rather than a name.
    const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
    for (UINT i = 0; i < count; ++i) {
        const UINT length = DragQueryFileW(drop, i, nullptr, 0);
        // The returned length leaves out the terminator, so the buffer gets one extra character
        // for it. For C:\a.txt the length is 8 and the buffer is 9; resize then drops the NUL so
        // the path has exactly 8 characters.
        std::wstring name(length + 1, L'\0');
        DragQueryFileW(drop, i, name.data(), length + 1);
        name.resize(length);
        paths.emplace_back(std::move(name));
    }
    ReleaseStgMedium(&medium);
    return paths;
}

} // namespace

// Files dragged over the window from outside, as the window's drag-and-drop events; the view never
// sees them, so a dropped file never becomes a navigation.
class DropTarget final : public ComObject<IDropTarget> {
  public:
    explicit DropTarget(Win32WebviewWindow* window) : window_(window) {}
    // Called from the window's destructor; OLE may still hold references to the target, so later
    // callbacks find a null window and emit nothing.
    void detach() { window_ = nullptr; }

    HRESULT STDMETHODCALLTYPE DragEnter(IDataObject* data, DWORD, POINTL point, DWORD* effect) override {
        auto paths = dropped_paths(data);
        // Whether this drag was accepted. DragOver, DragLeave and Drop only emit when it is true,
        // so a refused drag produces no event at all.
        entered_ = window_ && !paths.empty();
        *effect = entered_ ? DROPEFFECT_COPY : DROPEFFECT_NONE;
        if (entered_)
            guard([&] {
                window_->emit(window_event::DragDrop{drag_drop::Enter{std::move(paths), position(point)}});
            });
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE DragOver(DWORD, POINTL point, DWORD* effect) override {
        *effect = entered_ && window_ ? DROPEFFECT_COPY : DROPEFFECT_NONE;
        if (entered_ && window_)
            guard([&] { window_->emit(window_event::DragDrop{drag_drop::Over{position(point)}}); });
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE DragLeave() override {
        if (entered_ && window_)
            guard([&] { window_->emit(window_event::DragDrop{drag_drop::Leave{}}); });
        entered_ = false;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE Drop(IDataObject* data, DWORD, POINTL point, DWORD* effect) override {
        // Reset before anything else, so the next drag starts fresh whether or not this drop is
        // accepted.
        const bool entered = entered_;
        entered_ = false;
        auto paths = dropped_paths(data);
        *effect = entered && window_ && !paths.empty() ? DROPEFFECT_COPY : DROPEFFECT_NONE;
        if (*effect == DROPEFFECT_COPY)
            guard([&] {
                window_->emit(window_event::DragDrop{drag_drop::Drop{std::move(paths), position(point)}});
            });
        return S_OK;
    }

  private:
    // Private, so code outside the class cannot delete it directly; its owner releases its
    // reference with Release instead.
    ~DropTarget() override = default;

    // In physical pixels of the window's client area.
    PhysicalPosition position(POINTL point) const {
        // POINTL holds screen coordinates. For a client area whose origin is at screen (100, 50),
        // the point (130, 70) becomes (30, 20). No DPI scaling is applied.
        POINT p{point.x, point.y};
        ScreenToClient(window_->hwnd(), &p);
        return {static_cast<double>(p.x), static_cast<double>(p.y)};
    }

    bool implements(REFIID riid) const override { return IsEqualIID(riid, IID_IDropTarget); }

    Win32WebviewWindow* window_;
    // Set by DragEnter and cleared by DragLeave and Drop.
    bool entered_ = false;
};

Win32WebviewWindow::Win32WebviewWindow(Win32App& app, std::string label)
    : WebviewWindow(app, std::move(label)), app_(app) {}

std::shared_ptr<Win32WebviewWindow> Win32WebviewWindow::create(Win32App& app,
                                                               const WindowDefinition& definition) {
    // The constructor is private, so make_shared cannot reach it. build runs only after the object
    // has its final address, because CreateWindowExW and the view's callbacks keep `this`.
    std::shared_ptr<Win32WebviewWindow> window(new Win32WebviewWindow(app, definition.label));
    window->build(definition);
    return window;
}

Win32WebviewWindow::~Win32WebviewWindow() {
    // close_now comes first, so the native window and the view are gone before the drop target is
    // detached.
    close_now();
    if (drop_target_) {
        // Detached before Release, so any reference OLE still holds finds no window.
        drop_target_->detach();
        drop_target_->Release();
    }
    if (background_)
        DeleteObject(background_);
}

// Tears down without calling native_destroyed, unlike the WM_DESTROY branch. Clearing the user
// data below means the WM_DESTROY that DestroyWindow sends goes to DefWindowProcW and not to
// on_message.
void Win32WebviewWindow::close_now() {
    if (!hwnd_)
        return;
    HWND hwnd = hwnd_;
    // Registrations are revoked while their windows still exist.
    for (HWND w : drop_windows_)
        RevokeDragDrop(w);
    drop_windows_.clear();
    view_.reset();
    // No message may reach this object once it is gone.
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    // Cleared before DestroyWindow, so destroyed() is already true during the destruction.
    hwnd_ = nullptr;
    DestroyWindow(hwnd);
}

RECT Win32WebviewWindow::outer_for_inner(int width, int height, UINT dpi) const {
    // Adds the frame for the stored styles at the given DPI to a client size, giving the outer
    // window size.
    return outer_for_client(RECT{0, 0, width, height}, style_, ex_style_, dpi);
}

double Win32WebviewWindow::scale() const {
    const UINT dpi = hwnd_ ? window_dpi(hwnd_) : 0;
    // With no window, or a DPI of 0, the scale is 1.0. At 144 DPI it is 144 / 96 = 1.5.
    return (dpi ? dpi : USER_DEFAULT_SCREEN_DPI) / static_cast<double>(USER_DEFAULT_SCREEN_DPI);
}

void Win32WebviewWindow::build(const WindowDefinition& d) {
    register_class();
    // For example, decorations on with resizable off gives WS_OVERLAPPEDWINDOW without the thick
    // frame and without the maximize box.
    style_ = d.decorations ? WS_OVERLAPPEDWINDOW : WS_POPUP;
    if (!d.resizable)
        style_ &= ~static_cast<DWORD>(WS_THICKFRAME);
    if (!d.resizable || !d.maximizable)
        style_ &= ~static_cast<DWORD>(WS_MAXIMIZEBOX);
    if (!d.minimizable)
        style_ &= ~static_cast<DWORD>(WS_MINIMIZEBOX);
    // The parent does not paint over the view's child windows when it erases or draws.
    style_ |= WS_CLIPCHILDREN;
    ex_style_ = 0;
    // A tool window gets no taskbar button.
    if (d.skipTaskbar)
        ex_style_ |= WS_EX_TOOLWINDOW;
    if (d.alwaysOnTop)
        ex_style_ |= WS_EX_TOPMOST;
    auto logical = [](std::optional<double> v) {
        // Rounds to whole logical pixels; an absent value becomes 0, which means no limit.
        return v ? static_cast<std::uint32_t>(std::lround(*v)) : 0u;
    };
    min_width_ = logical(d.minWidth);
    min_height_ = logical(d.minHeight);
    max_width_ = logical(d.maxWidth);
    max_height_ = logical(d.maxHeight);

    // Sized for the primary monitor first; put right below once the window knows its own monitor.
    UINT dpi = system_dpi();
    auto physical = [](double v, UINT at) {
        // Converts logical to physical pixels: 800 at 144 DPI becomes lround(800 × 144 / 96) =
        // 1200.
        return static_cast<int>(std::lround(v * at / USER_DEFAULT_SCREEN_DPI));
    };
    RECT outer = outer_for_inner(physical(d.width, dpi), physical(d.height, dpi), dpi);
    int x = CW_USEDEFAULT, y = CW_USEDEFAULT;
    // Only a full x and y pair is used; with one of them missing, the system picks the position.
    if (d.x && d.y) {
        x = physical(*d.x, dpi);
        y = physical(*d.y, dpi);
    }
    const std::wstring title = wide(d.title);
    HWND hwnd =
        CreateWindowExW(ex_style_, kWindowClass, title.c_str(), style_, x, y, outer.right - outer.left,
                        outer.bottom - outer.top, nullptr, nullptr, GetModuleHandleW(nullptr), this);
    if (!hwnd)
        fatal("cannot create the window " + label());
    hwnd_ = hwnd;
    // The window now knows its own monitor, so the client size is computed again for that
    // monitor's DPI.
    dpi = window_dpi(hwnd_);
    last_dpi_ = dpi;
    outer = outer_for_inner(physical(d.width, dpi), physical(d.height, dpi), dpi);
    int width = outer.right - outer.left, height = outer.bottom - outer.top;
    UINT flags = SWP_NOZORDER | SWP_NOACTIVATE;
    // Centres in the monitor's work area. With a work area from 0 to 1920 and a width of 1216, x =
    // (1920 − 1216) / 2 = 352.
    if (d.center) {
        MONITORINFO info{};
        info.cbSize = sizeof(info);
        GetMonitorInfoW(MonitorFromWindow(hwnd_, MONITOR_DEFAULTTOPRIMARY), &info);
        const RECT& work = info.rcWork;
        x = work.left + (work.right - work.left - width) / 2;
        y = work.top + (work.bottom - work.top - height) / 2;
    } else {
        // SWP_NOMOVE keeps the position given at creation, so x and y here are ignored.
        flags |= SWP_NOMOVE;
        x = y = 0;
    }
    SetWindowPos(hwnd_, nullptr, x, y, width, height, flags);
    // Only greys the Close item of the system menu.
    if (!d.closable)
        EnableMenuItem(GetSystemMenu(hwnd_, FALSE), SC_CLOSE, MF_BYCOMMAND | MF_GRAYED);
    // Read before the view is made and apply_theme runs, so the first background already matches
    // the theme.
    last_theme_ = system_theme();
    drop_enabled_ = d.dragDropEnabled;

    // The view is created after the native window exists, because view_->create needs hwnd_. It is
    // released in close_now or WM_DESTROY before this object goes away, which keeps the `this`
    // captured by the callbacks below valid.
    view_ = make_web_view();
    apply_theme();
    const auto& ctx = app_.context();
    // The global scripts are added before create and navigate, and only when the manifest enables
    // withGlobalTessel.
    if (ctx.manifestSettings.app.withGlobalTessel)
        for (auto script : ctx.globalApiScripts)
            view_->add_script(std::string(script));
    WebViewCallbacks callbacks;
    callbacks.on_created = [this](std::expected<void, std::string> created) {
        view_created(std::move(created));
    };
    callbacks.on_request = [this](const WebRequest& request, WebResponder respond) {
        guard([&] { app_.answer(request, std::move(respond)); });
    };
    callbacks.on_message = [this](const WebMessage& message, MessageReply reply) {
        guard([&] { on_page_message(message, std::move(reply)); });
    };
    callbacks.allow_navigation = [this](const std::string& url) {
        // The shell's own page, or the address the window was made to open; never a dropped file or any
        // other place, in the top frame or a sub-frame.
        return url.starts_with(kPageOrigin) || url == start_url_;
    };
    callbacks.on_navigated = [this](const std::string&) {
        // A new document has no callbacks for the old page's listeners.
        listeners().clear();
        take_drops();
    };
    view_->create(hwnd_, app_.data_folder(), std::move(callbacks), d.devtools.value_or(false));
    fit_view();

    RECT client{};
    GetClientRect(hwnd_, &client);
    // A baseline, so a later WM_SIZE or WM_MOVE that repeats these values emits no event.
    last_size_ = {static_cast<std::uint32_t>(client.right), static_cast<std::uint32_t>(client.bottom)};
    RECT window_rect{};
    GetWindowRect(hwnd_, &window_rect);
    last_position_ = {static_cast<double>(window_rect.left), static_cast<double>(window_rect.top)};

    // An App address is put under kPageOrigin; any other kind is kept as given. It is stored
    // before navigate so that allow_navigation accepts it.
    start_url_ = d.url.kind == WebviewUrl::Kind::App ? std::string(kPageOrigin) + d.url.value : d.url.value;
    view_->navigate(start_url_);
    if (d.visible) {
        // Maximized wins. Otherwise the window is activated only when both focus and focusable are
        // set. A window that is not visible is never shown here.
        const int show =
            d.maximized ? SW_SHOWMAXIMIZED : (d.focus && d.focusable ? SW_SHOW : SW_SHOWNOACTIVATE);
        ShowWindow(hwnd_, show);
        UpdateWindow(hwnd_);
    }
}

void Win32WebviewWindow::view_created(std::expected<void, std::string> created) {
    // A view that fails to start ends the program with kStartFailure followed by the error text.
    if (!created) {
        end_with_fatal_stop(std::string(kStartFailure) + created.error());
    }
    fit_view();
    // The view's own child windows exist only after creation, so drop registration runs now.
    take_drops();
}

void Win32WebviewWindow::take_drops() {
    // Does nothing when drops are disabled, the window is gone or there is no view.
    if (!drop_enabled_ || !hwnd_ || !view_)
        return;
    // One target is created once and shared by the window and all of its descendants.
    if (!drop_target_)
        drop_target_ = new DropTarget(this);
    // The view's own windows would swallow the drop; the same target listens on each of them. The view
    // may make more of them as pages load, so this runs again on every navigation.
    std::vector<HWND> now{hwnd_};
    // EnumChildWindows visits every descendant, not only the direct children.
    EnumChildWindows(
        hwnd_,
        [](HWND child, LPARAM data) -> BOOL {
            reinterpret_cast<std::vector<HWND>*>(data)->push_back(child);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&now));
    for (HWND w : now) {
        // Windows already registered are skipped, so running again on each navigation registers
        // only new windows.
        if (std::find(drop_windows_.begin(), drop_windows_.end(), w) != drop_windows_.end())
            continue;
        // A window that already has a drop target makes RegisterDragDrop fail, so any existing
        // target is revoked first.
        RevokeDragDrop(w);
        // Only windows that registered successfully are remembered, so close_now and WM_DESTROY
        // revoke exactly those.
        if (SUCCEEDED(RegisterDragDrop(w, drop_target_)))
            drop_windows_.push_back(w);
    }
}

void Win32WebviewWindow::on_page_message(const WebMessage& message, MessageReply reply) {
    // Which page sent it is settled before its text is looked at: both the posting document and the
    // view must be the shell's page.
    const bool local_page = message.source.starts_with(kPageOrigin) && shows_local_page();
    page_message(message.text, local_page, std::move(reply));
}

void Win32WebviewWindow::fit_view() {
    if (!view_ || !hwnd_)
        return;
    RECT client{};
    GetClientRect(hwnd_, &client);
    // The view fills the whole client area.
    view_->set_bounds(client);
    // Hidden in the tray or minimized, the page need not draw.
    view_->set_visible(IsWindowVisible(hwnd_) && !IsIconic(hwnd_));
}

void Win32WebviewWindow::apply_theme() {
    const bool dark = last_theme_ == Theme::Dark;
    const COLORREF colour = dark ? kDarkBackground : kLightBackground;
    // The previous brush is freed before it is replaced.
    if (background_)
        DeleteObject(background_);
    background_ = CreateSolidBrush(colour);
    if (view_)
        view_->set_background(colour);
    const BOOL dark_title = dark ? TRUE : FALSE;
    // Tries attribute 20 first and uses 19 only if DWM rejects it.
    if (FAILED(DwmSetWindowAttribute(hwnd_, kDarkTitleBar, &dark_title, sizeof dark_title)))
        DwmSetWindowAttribute(hwnd_, kDarkTitleBarBefore20H1, &dark_title, sizeof dark_title);
    // Erasing is requested, so WM_ERASEBKGND repaints with the new brush.
    InvalidateRect(hwnd_, nullptr, TRUE);
}

LRESULT Win32WebviewWindow::on_message(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_CLOSE:
        close_requested();
        return 0; // the listeners decide, after they have run
    // Runs when something other than close_now destroys the window, for example destroy(); it does
    // the same teardown as close_now and then reports it through native_destroyed.
    case WM_DESTROY: {
        for (HWND w : drop_windows_)
            RevokeDragDrop(w);
        drop_windows_.clear();
        view_.reset();
        SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
        hwnd_ = nullptr;
        native_destroyed();
        return 0;
    }
    case WM_ERASEBKGND: {
        // While CreateWindowExW is still running, hwnd_ is null; then, and when there is no brush,
        // the default erase runs.
        if (!hwnd_ || !background_)
            break;
        RECT client{};
        GetClientRect(hwnd_, &client);
        FillRect(reinterpret_cast<HDC>(wparam), &client, background_);
        // Nonzero tells Windows the background is already erased.
        return 1;
    }
    case WM_WINDOWPOSCHANGED:
        // Moved, shown, hidden, minimized or restored: the view learns each (its pop-ups open where the
        // window now is). The size and move messages still follow from the default handling.
        if (hwnd_)
            fit_view();
        // Falls through to DefWindowProcW, which sends the WM_SIZE and WM_MOVE handled below.
        break;
    case WM_SIZE: {
        if (!hwnd_)
            break;
        fit_view();
        // A minimized window has no client area: 0 x 0, and the restored size again afterwards.
        const PhysicalSize size{LOWORD(lparam), HIWORD(lparam)};
        // Minimizing reports 0 x 0 and restoring reports the old size again, so each one emits
        // Resized.
        if (size != last_size_) {
            last_size_ = size;
            emit(window_event::Resized{size});
        }
        return 0;
    }
    case WM_MOVE: {
        // While minimized the window sits at a position the system chooses, so it is not reported
        // as a move.
        if (!hwnd_ || IsIconic(hwnd_))
            break;
        RECT r{};
        // The outer top-left is used, not the client origin in lparam, to match the baseline
        // stored in build.
        GetWindowRect(hwnd_, &r);
        const PhysicalPosition position{static_cast<double>(r.left), static_cast<double>(r.top)};
        if (position != last_position_) {
            last_position_ = position;
            emit(window_event::Moved{position});
        }
        return 0;
    }
    case WM_ACTIVATE: {
        if (!hwnd_)
            break;
        const bool active = LOWORD(wparam) != WA_INACTIVE;
        if (active && view_)
            view_->focus();
        emit(window_event::Focused{active});
        return 0;
    }
    case WM_GETMINMAXINFO: {
        if (!hwnd_)
            break;
        auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
        const UINT dpi = window_dpi(hwnd_);
        // Converts logical limits to physical pixels at the current DPI. A minimum width of 400 at
        // 120 DPI gives a client width of 500, and the frame is added on top.
        auto physical = [dpi](std::uint32_t v) { return static_cast<int>(std::lround(v * dpi / 96.0)); };
        if (min_width_ || min_height_) {
            const RECT r = outer_for_inner(physical(min_width_), physical(min_height_), dpi);
            // Each axis is set only when its limit is nonzero; the 0 computed for the other axis
            // is not used.
            if (min_width_)
                info->ptMinTrackSize.x = r.right - r.left;
            if (min_height_)
                info->ptMinTrackSize.y = r.bottom - r.top;
        }
        if (max_width_ || max_height_) {
            const RECT r = outer_for_inner(physical(max_width_), physical(max_height_), dpi);
            if (max_width_)
                info->ptMaxTrackSize.x = r.right - r.left;
            if (max_height_)
                info->ptMaxTrackSize.y = r.bottom - r.top;
        }
        return 0;
    }
    case WM_DPICHANGED: {
        if (!hwnd_)
            break;
        const UINT dpi = HIWORD(wparam);
        const auto* suggested = reinterpret_cast<const RECT*>(lparam);
        // Applies the size and position Windows suggests for the new DPI, keeping the same logical
        // size.
        SetWindowPos(hwnd_, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                     suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
        // Moving from 96 to 144 DPI emits a scale of 1.5, and only when inner_size() has a value.
        if (dpi != last_dpi_) {
            last_dpi_ = dpi;
            if (auto size = inner_size())
                emit(window_event::ScaleFactorChanged{dpi / static_cast<double>(USER_DEFAULT_SCREEN_DPI),
                                                      *size});
        }
        return 0;
    }
    case WM_QUERYENDSESSION:
        // Agrees to let the session end.
        return TRUE;
    case WM_ENDSESSION:
        // Every top-level window of ours hears it; the first runs the exit, the others find it done.
        if (wparam)
            app_.end_session(0);
        return 0;
    case WM_SETTINGCHANGE: {
        // Only the ImmersiveColorSet setting triggers a new registry read. ThemeChanged is emitted
        // when the read succeeds and the theme differs from the last one.
        if (lparam && std::wstring_view(reinterpret_cast<const wchar_t*>(lparam)) == L"ImmersiveColorSet") {
            const auto theme = system_theme();
            if (theme && theme != last_theme_) {
                last_theme_ = theme;
                apply_theme();
                emit(window_event::ThemeChanged{*theme});
            }
        }
        break;
    }
    default:
        break;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
}

void Win32WebviewWindow::destroy() {
    // The user data is still set, so the resulting WM_DESTROY reaches on_message and calls
    // native_destroyed.
    DestroyWindow(hwnd_);
}

bool Win32WebviewWindow::shows_local_page() const {
    // Checks the view's current address; on_page_message checks the message's source separately.
    return view_ && view_->current_url().starts_with(kPageOrigin);
}

void Win32WebviewWindow::run_page_script(const std::string& script) {
    if (view_)
        view_->execute_script(script);
}

PhysicalSize Win32WebviewWindow::native_inner_size() const {
    RECT client{};
    GetClientRect(hwnd_, &client);
    return PhysicalSize{static_cast<std::uint32_t>(client.right), static_cast<std::uint32_t>(client.bottom)};
}

void Win32WebviewWindow::native_set_size(PhysicalSize size) {
    // Each side is raised to at least 1 before the frame is added.
    const RECT outer =
        outer_for_inner(static_cast<int>(std::max<std::uint32_t>(size.width, 1)),
                        static_cast<int>(std::max<std::uint32_t>(size.height, 1)), window_dpi(hwnd_));
    const int width = outer.right - outer.left, height = outer.bottom - outer.top;
    // SetWindowPos would restore a minimized window, so the new size goes into the restored
    // rectangle instead, and SW_SHOWMINNOACTIVE keeps it minimized without activating it.
    if (IsIconic(hwnd_)) {
        // A minimized window keeps the size it comes back with in its placement.
        WINDOWPLACEMENT placement{};
        placement.length = sizeof(placement);
        GetWindowPlacement(hwnd_, &placement);
        placement.rcNormalPosition.right = placement.rcNormalPosition.left + width;
        placement.rcNormalPosition.bottom = placement.rcNormalPosition.top + height;
        placement.showCmd = SW_SHOWMINNOACTIVE;
        SetWindowPlacement(hwnd_, &placement);
        return;
    }
    SetWindowPos(hwnd_, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

std::expected<PhysicalSize, std::string> Win32WebviewWindow::native_work_area() const {
    MONITORINFO info{};
    info.cbSize = sizeof(info);
    if (!GetMonitorInfoW(MonitorFromWindow(hwnd_, MONITOR_DEFAULTTOPRIMARY), &info))
        return std::unexpected(std::string("no monitor"));
    const RECT& work = info.rcWork;
    // An empty or inverted work area is reported as an error rather than as a zero size.
    if (work.right <= work.left || work.bottom <= work.top)
        return std::unexpected(std::string("the monitor has no work area"));
    return PhysicalSize{static_cast<std::uint32_t>(work.right - work.left),
                        static_cast<std::uint32_t>(work.bottom - work.top)};
}

bool Win32WebviewWindow::native_is_minimized() const {
    return IsIconic(hwnd_) != FALSE;
}

bool Win32WebviewWindow::native_is_visible() const {
    return IsWindowVisible(hwnd_) != FALSE;
}

void Win32WebviewWindow::native_show() {
    ShowWindow(hwnd_, SW_SHOW);
}

void Win32WebviewWindow::native_hide() {
    ShowWindow(hwnd_, SW_HIDE);
}

void Win32WebviewWindow::native_minimize() {
    ShowWindow(hwnd_, SW_MINIMIZE);
}

void Win32WebviewWindow::native_unminimize() {
    // SW_RESTORE would also un-maximize a maximized window, so it is sent only when the window is
    // minimized.
    if (IsIconic(hwnd_))
        ShowWindow(hwnd_, SW_RESTORE);
}

void Win32WebviewWindow::native_set_focus() {
    // The view is focused after the window comes to the front, so keystrokes go to the page.
    SetForegroundWindow(hwnd_);
    if (view_)
        view_->focus();
}

} // namespace tessel::win32
