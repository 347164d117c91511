// FormatMessageW for the system's error codes, converted to UTF-8.
#include "tessel/system_message.hpp"

#include <windows.h>

#include <string_view>

namespace tessel {
namespace {

// Runs in two passes: the first measures the UTF-8 size with no buffer, the second fills it. Empty
// input returns early, because a zero-length input makes the measuring call fail.
std::string utf8_of(std::wstring_view units) {
    if (units.empty())
        return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, units.data(), static_cast<int>(units.size()), nullptr, 0,
                                         nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, units.data(), static_cast<int>(units.size()), out.data(), size, nullptr,
                        nullptr);
    return out;
}

} // namespace

// Uses the default language (0). An unknown code, or a message longer than the 2048-unit buffer,
// makes FormatMessageW return 0. The fallback text then names both the code and FormatMessageW's
// own error.
std::string system_message(std::uint32_t code) {
    wchar_t buffer[2048];
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                        code, 0, buffer, static_cast<DWORD>(std::size(buffer)), nullptr);
    if (length == 0) {
        const DWORD lookup_error = GetLastError();
        return "OS Error " + std::to_string(code) + " (FormatMessageW() returned error " +
               std::to_string(lookup_error) + ")";
    }
    std::wstring_view text(buffer, length);
    // The system ends its messages with "\r\n" (and some with a space before it).
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) {
        text.remove_suffix(1);
    }
    return utf8_of(text);
}

// Code 5 gives "<system text> (os error 5)".
std::string os_error_text(std::uint32_t code) {
    return system_message(code) + " (os error " + std::to_string(code) + ")";
}

} // namespace tessel
