// Fatal stops: an error the program cannot work past. Thrown as FatalStop and caught wherever control
// enters from C or a thread body, which decides how far the stop reaches.
#pragma once

#include <stdexcept>
#include <string>

namespace tessel {

class FatalStop : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

[[noreturn]] void fatal(const std::string& message);

} // namespace tessel
