// A hidden window that takes the messages of one part of the Windows shell: what it posts itself for a
// later turn of the message loop and, made top-level, the broadcasts that only top-level windows hear.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <optional>

namespace tessel::win32 {

class MessageWindow {
  public:
    enum class Kind {
        MessageOnly, // hears what is posted or sent to it
        TopLevel,    // hidden, and hears the system's broadcasts too (TaskbarCreated)
    };
    // What the window makes of a message; nothing leaves it to the default handling.
    using Procedure = std::function<std::optional<LRESULT>(UINT message, WPARAM wparam, LPARAM lparam)>;

    // Null when the system makes no window.
    static std::unique_ptr<MessageWindow> create(Kind kind, Procedure procedure);
    ~MessageWindow();
    MessageWindow(const MessageWindow&) = delete;
    MessageWindow& operator=(const MessageWindow&) = delete;

    HWND hwnd() const { return hwnd_; }
    bool post(UINT message, WPARAM wparam = 0, LPARAM lparam = 0) const;

    // The window procedure needs this.
    std::optional<LRESULT> on_message(UINT message, WPARAM wparam, LPARAM lparam) const;

  private:
    explicit MessageWindow(Procedure procedure) : procedure_(std::move(procedure)) {}

    Procedure procedure_;
    HWND hwnd_ = nullptr;
};

} // namespace tessel::win32
