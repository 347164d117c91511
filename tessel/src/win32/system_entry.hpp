// System calls that only newer builds of Windows have, found at run time: imported directly, any one of
// them keeps the whole program from starting on an older build.
#pragma once

#include <windows.h>

namespace tessel::win32 {

// The entry point `name` of a DLL already loaded in the process (kernel32, user32), or nullptr where
// this Windows lacks it. `Fn` is the function's type, e.g. decltype(GetDpiForWindow).
template <typename Fn> Fn* system_entry(const wchar_t* module_name, const char* name) noexcept {
    HMODULE module = GetModuleHandleW(module_name);
    if (!module)
        return nullptr;
    // Through the one function-pointer type that may stand for any other.
    return reinterpret_cast<Fn*>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

} // namespace tessel::win32
