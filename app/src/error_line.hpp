// The program's reports on standard error: one line each, written in one call so that lines from the
// event loop and the record's worker never interleave.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace muralto {

inline void print_error_line(std::string_view line) {
    std::string text(line);
    text += '\n';
    std::fputs(text.c_str(), stderr);
}

} // namespace muralto
