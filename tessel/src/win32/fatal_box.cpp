#include "fatal_box.hpp"

#include <windows.h>

#include <filesystem>
#include <string>

#include "text/utf8.hpp"

namespace tessel::win32 {
namespace {

struct Box {
    std::wstring text;
    std::wstring title;
};

DWORD WINAPI show(LPVOID raw) {
    const auto* box = static_cast<const Box*>(raw);
    MessageBoxW(nullptr, box->text.c_str(), box->title.c_str(), MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
    return 0;
}

} // namespace

void show_fatal_box(std::string_view line) noexcept {
    try {
        Box box{text::wide_from_utf8(line), L"Error"};
        // The program's file name for a title: nothing else names the program this early or this late.
        wchar_t path[MAX_PATH];
        const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
        if (n > 0 && n < MAX_PATH)
            box.title = std::filesystem::path(path).stem().wstring();
        HANDLE thread = CreateThread(nullptr, 0, show, &box, 0, nullptr);
        if (!thread) {
            show(&box); // no thread to be had: the box on this one is better than none
            return;
        }
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
    } catch (...) {
        // Out of memory for the texts: the line is on standard error already.
    }
}

} // namespace tessel::win32
