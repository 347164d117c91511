// The shell's hidden windows: one window class, each window's messages handed to its procedure.
#include "message_window.hpp"

namespace tessel::win32 {
namespace {

constexpr wchar_t kClassName[] = L"TesselMessageWindow";

LRESULT CALLBACK message_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (const auto* window = reinterpret_cast<const MessageWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA)))
        if (const auto result = window->on_message(message, wparam, lparam))
            return *result;
    return DefWindowProcW(hwnd, message, wparam, lparam);
}

bool register_class() {
    static const bool registered = [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = message_proc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = kClassName;
        return RegisterClassExW(&wc) != 0;
    }();
    return registered;
}

} // namespace

std::unique_ptr<MessageWindow> MessageWindow::create(Kind kind, Procedure procedure) {
    if (!register_class())
        return nullptr;
    std::unique_ptr<MessageWindow> window(new MessageWindow(std::move(procedure)));
    window->hwnd_ = kind == Kind::TopLevel
                        ? CreateWindowExW(WS_EX_TOOLWINDOW, kClassName, L"", WS_POPUP, 0, 0, 0, 0, nullptr,
                                          nullptr, GetModuleHandleW(nullptr), nullptr)
                        : CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                          GetModuleHandleW(nullptr), nullptr);
    if (!window->hwnd_)
        return nullptr;
    // Set only once the window is made: what it hears while being made goes to the default handling.
    SetWindowLongPtrW(window->hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(window.get()));
    return window;
}

MessageWindow::~MessageWindow() {
    // No message reaches the procedure, or what it reaches, while the window goes.
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
    DestroyWindow(hwnd_);
}

bool MessageWindow::post(UINT message, WPARAM wparam, LPARAM lparam) const {
    return PostMessageW(hwnd_, message, wparam, lparam) != FALSE;
}

std::optional<LRESULT> MessageWindow::on_message(UINT message, WPARAM wparam, LPARAM lparam) const {
    return procedure_ ? procedure_(message, wparam, lparam) : std::nullopt;
}

} // namespace tessel::win32
