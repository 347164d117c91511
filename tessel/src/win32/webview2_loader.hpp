// Finding the WebView2 runtime: WebView2Loader.dll beside the program, loaded at run time (its static
// form needs Microsoft's C runtime), and the installed Microsoft Edge WebView2 Runtime behind it.
#pragma once

#include <windows.h>

#include <WebView2.h>

#include <expected>
#include <filesystem>
#include <string>

namespace tessel::win32 {

inline constexpr char kLoaderName[] = "WebView2Loader.dll";

struct WebView2Loader {
    using CreateEnvironment =
        HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                 ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
    using AvailableVersion = HRESULT(STDAPICALLTYPE*)(PCWSTR, LPWSTR*);
    CreateEnvironment create_environment = nullptr;
    AvailableVersion available_version = nullptr;
};

// The loader's two entry points from the DLL in `folder` (the program's own by default), once the
// installed runtime is known to be there; otherwise the one-line reason, naming the Microsoft Edge
// WebView2 Runtime. The DLL stays loaded.
std::expected<WebView2Loader, std::string> load_webview2();
std::expected<WebView2Loader, std::string> load_webview2(const std::filesystem::path& folder);

// "<system message> (0x80070002)".
std::string hresult_text(HRESULT hr);

} // namespace tessel::win32
