// FormatMessageW for the system's error codes, converted to UTF-8.
#include <windows.h>

#include <string_view>

#include "text/os_error.hpp"
#include "text/utf8.hpp"

namespace text {

std::string system_message(std::uint32_t code) {
    wchar_t buffer[2048];
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                        code, 0, buffer, static_cast<DWORD>(std::size(buffer)), nullptr);
    if (length == 0) {
        const DWORD lookup_error = GetLastError();
        return "OS Error " + std::to_string(code) + " (FormatMessageW() returned error " +
               std::to_string(lookup_error) + ")";
    }
    std::wstring_view message(buffer, length);
    // The system ends its messages with "\r\n" (and some with a space before it).
    while (!message.empty() &&
           (message.back() == L'\r' || message.back() == L'\n' || message.back() == L' ')) {
        message.remove_suffix(1);
    }
    return utf8_from_utf16_lossy(message);
}

} // namespace text
