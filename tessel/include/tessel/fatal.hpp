// Fatal stops: an error the program cannot work past. Thrown as FatalStop and caught wherever control
// enters from C or a thread body, which decides how far the stop reaches.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace tessel {

class FatalStop : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

[[noreturn]] void fatal(const std::string& message);

// Ends the process after a fatal stop with exit code 101: its line on standard error and, on Windows,
// where a GUI program's standard error reaches no one, in a message box as well.
[[noreturn]] void end_with_fatal_stop(std::string_view line) noexcept;

} // namespace tessel
