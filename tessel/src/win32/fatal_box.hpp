// The message box of a fatal stop on Windows.
#pragma once

#include <string_view>

namespace tessel::win32 {

// Shows the line in an error box titled with the program's file name and returns once it is closed.
// Nothing else of the program runs meanwhile: the box has a thread of its own, and the caller's thread,
// whose windows and posted work belong to a program that is stopping, waits without turning its loop.
void show_fatal_box(std::string_view line) noexcept;

} // namespace tessel::win32
