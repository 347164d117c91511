// The Windows backend's application: the message loop, the hidden window that receives posted work,
// tray notifications and TaskbarCreated, the windows and tray icons, the page's two origins served from
// the asset table and the disk, and the one-at-a-time delivery of events and commands to the program.
#pragma once

#include <windows.h>

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "builder_parts.hpp"
#include "command_router.hpp"
#include "tessel/builder.hpp"
#include "tessel/context.hpp"
#include "tessel/runtime.hpp"
#include "tessel/state.hpp"
#include "thumbnail.hpp"
#include "win32/web_view.hpp"
#include "win32/wic_pictures.hpp"

namespace tessel::win32 {

class Win32WebviewWindow;
class Win32Tray;

// Runs a callback that the system called: a fatal stop ends the process with code 101.
void guard(const std::function<void()>& body) noexcept;
[[noreturn]] void end_process(int code);

std::wstring wide(std::string_view text);
std::string narrow(std::wstring_view text);

class Win32App final : public AppBackend, public std::enable_shared_from_this<Win32App> {
  public:
    Win32App(AppContext context, Builder::Parts parts);
    ~Win32App() override;

    StateRegistry& state() override { return registry_; }
    Runtime& runtime() override { return runtime_; }
    std::shared_ptr<Window> get_webview_window(std::string_view label) override;
    std::optional<Image> default_window_icon() override;
    std::expected<TrayIcon, std::string> create_tray_icon(TrayIconDesc desc) override;
    void exit(int code) override;
    bool on_event_loop_thread() const override { return std::this_thread::get_id() == loop_thread_; }
    void run_later(Duration delay, std::function<void()> work) override;

    App handle() { return App(shared_from_this()); }

    std::expected<void, std::string> init();
    [[noreturn]] void run(RunEventHandler on_event);
    // The first half of run(): the manifest's windows, the asset table's prepare step, setup, Ready.
    // Tests turn the loop themselves after it.
    void start(RunEventHandler on_event);
    bool quitting() const { return quitting_; }
    int exit_code() const { return exit_code_; }
    // What run() does once the loop has ended: the Exit event, windows and tray icons gone.
    void finish();

    void deliver(std::function<void()> work);
    // Runs `work` from the message loop, outside any delivery (a modal dialog's own loop must not hold
    // the program's events back). Callable from any thread.
    void post(std::function<void()> work);
    void window_event(Win32WebviewWindow& window, WindowEvent event);
    void run_event(RunEvent event);
    void route_command(const std::shared_ptr<Win32WebviewWindow>& window, CommandRequest request,
                       std::function<void(CommandReply)> respond);
    void window_destroyed();
    // Answers at once, or (a thumbnail) later from the message loop.
    void answer(const WebRequest& request, WebResponder respond);

    const AppContext& context() const { return context_; }
    const std::vector<std::shared_ptr<Win32WebviewWindow>>& windows() const { return windows_; }
    const std::vector<std::shared_ptr<Win32Tray>>& trays() const { return trays_; }
    HWND message_window() const { return message_window_; }
    const std::filesystem::path& data_folder() const { return data_folder_; }

    // The hidden window's procedure needs this.
    LRESULT on_message(UINT message, WPARAM wparam, LPARAM lparam);

  private:
    void request_exit(std::optional<int> code);
    void serve_thumbnail(const std::filesystem::path& file, int size, WebResponder respond);

    AppContext context_;
    Builder::Parts parts_;
    StateRegistry registry_;
    Runtime runtime_;
    RunEventHandler on_run_;
    std::unique_ptr<CommandRouter> router_;
    std::vector<std::shared_ptr<Win32WebviewWindow>> windows_;
    std::vector<std::shared_ptr<Win32Tray>> trays_;
    std::thread::id loop_thread_ = std::this_thread::get_id();
    HWND message_window_ = nullptr;
    UINT taskbar_created_ = 0;
    std::filesystem::path data_folder_;
    std::map<UINT_PTR, std::function<void()>> timers_;
    WicPictureDecoder decoder_;
    std::unique_ptr<ThumbnailPool> thumbnails_;
    UINT_PTR next_timer_ = 1;

    std::deque<std::function<void()>> pending_;
    bool holding_ = true;
    bool delivering_ = false;
    std::atomic<bool> loop_running_{false};
    bool quitting_ = false;
    int exit_code_ = 0;
};

// Messages of the hidden window.
inline constexpr UINT kPostedWork = WM_APP + 1;  // lparam: a new std::function<void()>
inline constexpr UINT kTrayMessage = WM_APP + 2; // wparam: the icon's id, lparam: the mouse message

} // namespace tessel::win32
