#include "tessel/fatal.hpp"

#include <cstdio>

#include "app_core.hpp"
#ifdef _WIN32
#include "win32/fatal_box.hpp"
#endif

namespace tessel {

void fatal(const std::string& message) {
    throw FatalStop(message);
}

void end_with_fatal_stop(std::string_view line) noexcept {
    // Written first and in one call: the box may wait for a long time, or for ever.
    std::string text(line);
    text += '\n';
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
#ifdef _WIN32
    win32::show_fatal_box(line);
#endif
    end_process(101);
}

} // namespace tessel
