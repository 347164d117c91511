// Loading WebView2Loader.dll from the program's own folder and asking it for the installed runtime.
#include "win32/webview2_loader.hpp"

#include <cstdio>
#include <filesystem>
#include <vector>

#include "text/os_error.hpp"

namespace tessel::win32 {
namespace {

// Starts every failure message except the one for a runtime that is not installed.
constexpr std::string_view kCannotStart = "cannot start the Microsoft Edge WebView2 Runtime: ";

// Only the program's own folder: a loader found anywhere else on the search path is not ours.
std::expected<std::filesystem::path, std::string> program_folder() {
    // The buffer starts at MAX_PATH and doubles each round: 260, 520, … 33280. The path is refused
    // once a buffer of 32768 or more is still too small.
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0)
            return std::unexpected(text::system_error_text(GetLastError()));
        // A result equal to the buffer size means the path was cut short, so only a smaller count
        // is a whole path.
        if (n < buffer.size())
            return std::filesystem::path(std::wstring(buffer.data(), n)).parent_path();
        if (buffer.size() >= 32768)
            return std::unexpected(std::string("the program's path is too long"));
        buffer.resize(buffer.size() * 2);
    }
}

// Null when the DLL lacks the name. The casts go through void*.
template <typename Function> Function entry_point(HMODULE module, const char* name) {
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

} // namespace

// The code is printed as uppercase hex padded to eight digits, so an HRESULT of 1 shows as
// 0x00000001.
std::string hresult_text(HRESULT hr) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
    return text::system_message(static_cast<std::uint32_t>(hr)) + " (" + code + ")";
}

std::expected<WebView2Loader, std::string> load_webview2() {
    auto folder = program_folder();
    if (!folder)
        return std::unexpected(std::string(kCannotStart) +
                               "the program's folder is unknown: " + folder.error());
    return load_webview2(*folder);
}

std::expected<WebView2Loader, std::string> load_webview2(const std::filesystem::path& folder) {
    const std::string cannot_start(kCannotStart);
    const auto path = folder / kLoaderName;
    // Its own dependencies are looked up beside it, not in the current folder.
    HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!module)
        return std::unexpected(cannot_start + kLoaderName + " beside the program could not be loaded: " +
                               text::system_error_text(GetLastError()));
    WebView2Loader loader;
    loader.create_environment =
        entry_point<WebView2Loader::CreateEnvironment>(module, "CreateCoreWebView2EnvironmentWithOptions");
    loader.available_version =
        entry_point<WebView2Loader::AvailableVersion>(module, "GetAvailableCoreWebView2BrowserVersionString");
    if (!loader.create_environment || !loader.available_version)
        return std::unexpected(cannot_start + kLoaderName + " lacks the functions the program calls");

    // A null folder asks about the installed runtime. Success alone is not enough: the version
    // must also be a non-empty string. It is freed on every path, including when it is null.
    LPWSTR version = nullptr;
    const HRESULT hr = loader.available_version(nullptr, &version);
    const bool installed = SUCCEEDED(hr) && version && *version;
    CoTaskMemFree(version);
    // The HRESULT text is added only when the call failed; success with an empty version gives the
    // bare sentence.
    if (!installed)
        return std::unexpected(std::string("the Microsoft Edge WebView2 Runtime is not installed") +
                               (FAILED(hr) ? ": " + hresult_text(hr) : std::string()));
    // The module is never freed, so the two function pointers stay valid for the life of the
    // process.
    return loader;
}

} // namespace tessel::win32
