// The WebView2 view where the runtime is missing, as on these machines: what the program stops with
// names what is missing, and it reaches the shell as a failed creation on a later turn of the loop.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <thread>

#include "temp_folder.hpp"
#include "win32/web_view.hpp"
#include "win32/webview2_loader.hpp"
#include "win32/webview2_stream.hpp"

namespace tessel::win32 {
namespace {

using muralto::testing_support::TempFolder;

// The product name every missing-runtime message must contain.
constexpr std::string_view kRuntime = "Microsoft Edge WebView2 Runtime";

TEST(LoadWebView2, WithoutTheLoaderBesideTheProgramNamesTheLoaderAndTheRuntime) {
    TempFolder empty;
    // An empty folder has no loader in it.
    const auto loaded = load_webview2(empty.path());
    ASSERT_FALSE(loaded);
    EXPECT_NE(loaded.error().find("WebView2Loader.dll"), std::string::npos) << loaded.error();
    EXPECT_NE(loaded.error().find(kRuntime), std::string::npos) << loaded.error();
    // The message must be a single line.
    EXPECT_EQ(loaded.error().find('\n'), std::string::npos) << loaded.error();
}

TEST(LoadWebView2, WithTheLoaderButNoRuntimeSaysTheRuntimeIsNotInstalled) {
    TempFolder folder;
    // Copies the loader file named by MURALTO_WEBVIEW2_LOADER_DLL beside nothing else, so only the
    // runtime can be missing.
    std::filesystem::copy_file(MURALTO_WEBVIEW2_LOADER_DLL, folder.path() / "WebView2Loader.dll");
    const auto loaded = load_webview2(folder.path());
    if (loaded) {
        // A machine with the runtime: the loader is usable.
        EXPECT_NE(loaded->create_environment, nullptr);
        GTEST_SKIP() << "the WebView2 Runtime is installed here";
    }
    EXPECT_TRUE(loaded.error().starts_with("the Microsoft Edge WebView2 Runtime is not installed"))
        << loaded.error();
}

// Reads until a read fails, returns S_FALSE or gives no bytes, keeping the bytes of that last
// read. S_FALSE is how IStream::Read reports a short read at the end. A failed read is also
// flagged through EXPECT_TRUE.
std::string read_all(IStream* stream) {
    std::string read;
    char buffer[4096];
    for (;;) {
        ULONG got = 0;
        const HRESULT hr = stream->Read(buffer, sizeof buffer, &got);
        EXPECT_TRUE(SUCCEEDED(hr));
        read.append(buffer, got);
        if (FAILED(hr) || hr == S_FALSE || got == 0)
            return read;
    }
}

TEST(FileStream, ReadsTheWholeFileInPiecesAndTellsItsSize) {
    TempFolder folder;
    std::string content;
    // 70000 bytes take many 4096-byte reads, and the pattern i * 7 makes a byte read out of place
    // show up in the compare.
    for (int i = 0; i < 70000; ++i)
        content.push_back(static_cast<char>(i * 7));
    // A name with non-ASCII characters, a space and '#', which the open must take as a wide path
    // unchanged.
    const auto file = folder.path() / L"\u753b\u50cf a#b.png";
    std::ofstream(file, std::ios::binary) << content;

    auto opened = open_regular_file(file);
    ASSERT_TRUE(opened);
    auto stream = file_stream(std::move(*opened));
    ASSERT_TRUE(stream);
    // STATFLAG_NONAME asks Stat for no name, so nothing in stat needs freeing.
    STATSTG stat{};
    ASSERT_EQ(stream->Stat(&stat, STATFLAG_NONAME), S_OK);
    EXPECT_EQ(stat.cbSize.QuadPart, content.size());

    EXPECT_EQ(read_all(stream.get()), content);
    char buffer[16];

    // After reading to the end, seeks back to offset 10 and reads 3 bytes from there.
    LARGE_INTEGER back{};
    back.QuadPart = 10;
    ULARGE_INTEGER at{};
    ASSERT_EQ(stream->Seek(back, STREAM_SEEK_SET, &at), S_OK);
    EXPECT_EQ(at.QuadPart, 10u);
    ULONG got = 0;
    ASSERT_EQ(stream->Read(buffer, 3, &got), S_OK);
    EXPECT_EQ(std::string(buffer, got), content.substr(10, 3));
    // The stream is for reading only, so a write must fail.
    EXPECT_FALSE(SUCCEEDED(stream->Write("x", 1, nullptr)));
}

TEST(FileStream, NothingIsOpenedForWhatIsNotARegularFile) {
    TempFolder folder;
    // A folder and a missing path both give nothing.
    EXPECT_FALSE(open_regular_file(folder.path()));
    EXPECT_FALSE(open_regular_file(folder.path() / "missing.png"));
}

// The view reads a response from a thread of its own: a stream that is not agile would be marshalled
// back to the UI thread for every read, or refused.
TEST(ResponseStreams, AreAgileAndReadBackWhole) {
    TempFolder folder;
    const std::string content = "0123456789abcdef";
    const auto file = folder.path() / "f.bin";
    std::ofstream(file, std::ios::binary) << content;
    auto opened = open_regular_file(file);
    ASSERT_TRUE(opened);
    const std::pair<const char*, ComPtr<IStream>> streams[] = {
        {"memory", memory_stream(std::vector<std::uint8_t>(content.begin(), content.end()))},
        {"file", file_stream(std::move(*opened))},
    };
    for (const auto& [name, stream] : streams) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(stream);
        // IAgileObject marks the stream as usable from any thread without marshalling.
        EXPECT_TRUE(stream.query<IAgileObject>(IID_IAgileObject));
        std::string read;
        // Reads on a new thread and joins at once, as the view's own reading thread would.
        std::thread([&] { read = read_all(stream.get()); }).join();
        EXPECT_EQ(read, content);
        LARGE_INTEGER back{};
        back.QuadPart = 4;
        // The seek and the read after it run on this thread and start at byte 4, showing the
        // stream stays usable here after the other thread's reads.
        ASSERT_EQ(stream->Seek(back, STREAM_SEEK_SET, nullptr), S_OK);
        EXPECT_EQ(read_all(stream.get()), content.substr(4));
    }
}

LRESULT CALLBACK parent_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    return DefWindowProcW(hwnd, message, wparam, lparam);
}

HWND make_parent() {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = parent_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"WebView2TestParent";
    // A message-only window whose procedure does only the default handling.
    RegisterClassExW(&wc);
    // A message-only window: the view never gets as far as showing anything, and the tests run with no
    // display.
    return CreateWindowExW(0, wc.lpszClassName, L"parent", 0, 0, 0, 400, 300, HWND_MESSAGE, nullptr,
                           wc.hInstance, nullptr);
}

// The test program has no loader beside it.
TEST(WebView2View, AMissingLoaderIsAFailedCreationReportedLater) {
    // OLE is set up on this thread for the view and taken down after it.
    ASSERT_TRUE(SUCCEEDED(OleInitialize(nullptr)));
    HWND parent = make_parent();
    ASSERT_NE(parent, nullptr);
    TempFolder data;

    std::optional<std::expected<void, std::string>> created;
    int requests = 0, navigations = 0;
    WebViewCallbacks callbacks;
    // Fails the test if a result comes twice; the first one is kept to be checked after the loop.
    callbacks.on_created = [&](std::expected<void, std::string> result) {
        EXPECT_FALSE(created) << "reported twice";
        created = std::move(result);
    };
    callbacks.on_request = [&](const WebRequest&, WebResponder) { ++requests; };
    callbacks.allow_navigation = [&](const std::string&) {
        ++navigations;
        return true;
    };
    auto view = make_web_view();
    // These calls come before the creation result is known. With creation failing, they must lead
    // to no request, no navigation and no URL.
    view->add_script("window.x = 1;");
    view->create(parent, data.path() / "profile", std::move(callbacks), false);
    view->navigate(std::string(kPageOrigin));
    view->set_bounds(RECT{0, 0, 400, 300});
    // The result must not arrive inside create, only on a later turn of the loop.
    EXPECT_FALSE(created) << "reported inside create()";

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Pumps this thread's messages until the result arrives or 10 s pass. Between rounds,
    // MsgWaitForMultipleObjects waits up to 50 ms or until input arrives, so the loop does not
    // spin.
    while (!created && std::chrono::steady_clock::now() < deadline) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        if (!created)
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
    }
    ASSERT_TRUE(created) << "no creation result within 10 s";
    ASSERT_FALSE(*created);
    EXPECT_NE(created->error().find(kRuntime), std::string::npos) << created->error();
    EXPECT_NE(created->error().find("WebView2Loader.dll"), std::string::npos) << created->error();
    EXPECT_EQ(view->current_url(), "");
    EXPECT_EQ(requests, 0);
    EXPECT_EQ(navigations, 0);

    // The view goes before its parent window, and OLE is uninitialized last, after both.
    view.reset();
    DestroyWindow(parent);
    OleUninitialize();
}

} // namespace
} // namespace tessel::win32
