// The Windows shell's hidden windows against the real system: what is posted reaches the procedure on a
// later turn of the loop, what it leaves gets the default handling, and nothing reaches the procedure
// once the window is gone. Message-only windows: the unit tests run without a display, where no top-level
// window can be made; the shell's tests under Xvfb run the top-level one the application makes.
#include "win32/message_window.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include <vector>

namespace tessel::win32 {
namespace {

constexpr UINT kPing = WM_APP + 7;

// Dispatches what is waiting for this thread.
void turn_the_loop() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

struct Heard {
    std::vector<WPARAM> pings;
};

std::unique_ptr<MessageWindow> window_for(Heard& heard) {
    return MessageWindow::create(MessageWindow::Kind::MessageOnly,
                                 [&heard](UINT message, WPARAM wparam, LPARAM) -> std::optional<LRESULT> {
                                     if (message != kPing)
                                         return std::nullopt;
                                     heard.pings.push_back(wparam);
                                     return 42;
                                 });
}

TEST(MessageWindow, APostedMessageReachesTheProcedureOnALaterTurn) {
    Heard heard;
    auto window = window_for(heard);
    ASSERT_TRUE(window);
    ASSERT_TRUE(window->post(kPing, 1));
    ASSERT_TRUE(window->post(kPing, 2));
    EXPECT_TRUE(heard.pings.empty()) << "a posted message ran at once";
    turn_the_loop();
    EXPECT_EQ(heard.pings, (std::vector<WPARAM>{1, 2}));
    EXPECT_EQ(SendMessageW(window->hwnd(), kPing, 3, 0), 42) << "the procedure's answer was not kept";
    // Left to the default handling: WM_GETTEXTLENGTH of a window without a title.
    EXPECT_EQ(SendMessageW(window->hwnd(), WM_GETTEXTLENGTH, 0, 0), 0);
}

TEST(MessageWindow, NothingReachesTheProcedureOnceTheWindowIsGone) {
    Heard heard;
    auto window = window_for(heard);
    ASSERT_TRUE(window);
    const HWND hwnd = window->hwnd();
    ASSERT_TRUE(window->post(kPing, 1));
    window.reset();
    turn_the_loop();
    EXPECT_TRUE(heard.pings.empty());
    EXPECT_FALSE(IsWindow(hwnd));
}

} // namespace
} // namespace tessel::win32
