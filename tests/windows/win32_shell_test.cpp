// The Windows shell with the program's own handlers, under Wine on a display of its own: the window from
// the program's definition, close hiding it, the stored size, a page message from another address, the
// open-file dialog with the page's filter, a file dropped from another window, the tray icon's messages,
// and the box every fatal stop shows. The page is the stand-in view, through which the test posts the page's
// messages and reads what the shell ran in it.
#include <windows.h>

#include <ole2.h>
#include <shellapi.h>
#include <shlobj.h>
#include <wincodec.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>
#include <variant>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app_context.hpp"
#include "assets.hpp"
#include "commands.hpp"
#include "config/config.hpp"
#include "context_thread.hpp"
#include "file_text.hpp"
#include "page/page_events.hpp"
#include "page/thumbnail.hpp"
#include "standin_web_view.hpp"
#include "startup.hpp"
#include "temp_folder.hpp"
#include "tessel/access.hpp"
#include "tessel/fatal.hpp"
#include "tessel/plugins.hpp"
#include "tessel/state.hpp"
#include "text/path_text.hpp"
#include "win32/win32_app.hpp"
#include "win32/win32_tray.hpp"
#include "win32/win32_window.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tessel;
using win32::StandinWebView;

// Turns the message loop until `done` holds; false when it still does not after `seconds` (a guard
// against a hang, not a speed check).
bool pump_until(const std::function<bool()>& done, double seconds = 20) {
    // duration<double> allows fractional seconds, so 0.3 gives a 300 ms bound.
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    // `done` is checked before each round, so a condition that already holds returns true without
    // pumping anything.
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        // Waits at most 10 ms for input or a posted message before checking `done` again, so the
        // loop does not spin.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
    return true;
}

// The program as run_main assembles it, on a folder of its own as the executable's folder.
struct Program {
    // The config is written before the app is built, in the folder that exe_path below reports as
    // the executable's, so startup reads it from there.
    explicit Program(std::optional<std::string> config_json = std::nullopt) {
        if (config_json)
            std::ofstream(folder.path() / "config.json") << *config_json;
        muralto::StartupPlatform platform;
        const fs::path exe = folder.path() / "muralto_desk.exe";
        // The executable path always points into the temp folder, and the wallpaper functions are
        // lambdas that read and change nothing on the machine.
        platform.exe_path = [exe]() -> std::expected<fs::path, std::error_code> { return exe; };
        platform.get_current_wallpaper = [] { return std::optional<fs::path>(); };
        platform.set_wallpaper = [](const fs::path&) { return true; };
        platform.handlers.exe_path = platform.exe_path;
        platform.handlers.set_wallpaper = platform.set_wallpaper;

        namespace plugin = tessel::plugin;
        Builder::Parts parts;
        parts.plugins = {plugin::clipboard_manager::init(),
                         plugin::fs::init(),
                         plugin::shell::init(),
                         plugin::http::init(),
                         plugin::dialog::init(),
                         plugin::notification::init(),
                         plugin::os::init(),
                         plugin::process::init(),
                         plugin::global_shortcut::Builder().build()};
        // Records the name of every command that reaches the handler before dispatching it, so a
        // test can tell which commands got through.
        parts.invoke_handler = [this](App& shell, const CommandRequest& request) {
            commands.push_back(request.name);
            return muralto::dispatch_command(shell, request);
        };
        parts.setup = [platform](App& shell) { return muralto::setup_app(shell, platform); };
        // Records every window event and counts drag events before the program's own handler sees
        // them; drag_events is atomic because the drag test's hand thread polls it.
        parts.window_listeners.push_back([this, platform](Window& window, const WindowEvent& event) {
            events.push_back(event);
            if (std::holds_alternative<window_event::DragDrop>(event))
                ++drag_events;
            muralto::handle_window_event(window, event, app->state(), platform.handlers);
        });
        // The lambdas above capture this, so a Program must stay at its address while the app
        // lives.
        app = std::make_shared<win32::Win32App>(muralto::build_app_context(muralto::embedded_asset_table()),
                                                std::move(parts));
        EXPECT_TRUE(app->init());
        // Keeps each tray event the run loop delivers, in order, for the tray tests.
        app->start([this](App&, RunEvent& event) {
            if (const auto* tray = std::get_if<run_event::TrayIconEvent>(&event))
                tray_events.push_back(tray->event);
        });
        // The view finishes its creation a turn of the loop later, so the constructor pumps until
        // it has.
        EXPECT_TRUE(pump_until([&] { return view().created(); })) << "the view never finished its creation";
    }

    win32::Win32WebviewWindow& window() {
        // Takes the first window the app holds, as the window the program's definition creates.
        return static_cast<win32::Win32WebviewWindow&>(*app->windows().front());
    }
    StandinWebView& view() { return *dynamic_cast<StandinWebView*>(window().web_view()); }

    // A command as the page at `source` sends it; the reply envelope once the shell has answered.
    nlohmann::json invoke(const std::string& source, const std::string& name,
                          const nlohmann::json& args = nlohmann::json::object()) {
        // The reply slot is shared with the callback; after a timeout the result is an empty json,
        // so the comparisons fail rather than hang.
        auto reply = std::make_shared<std::optional<std::string>>();
        // The page's envelope, e.g. {"cmd":"load_config_for_frontend","args":{}}.
        view().post_message(source, nlohmann::json{{"cmd", name}, {"args", args}}.dump(),
                            [reply](std::string text) { *reply = std::move(text); });
        EXPECT_TRUE(pump_until([&] { return reply->has_value(); })) << name << " was never answered";
        return reply->has_value() ? nlohmann::json::parse(**reply) : nlohmann::json();
    }

    muralto::testing_support::TempFolder folder;
    std::shared_ptr<win32::Win32App> app;
    std::vector<std::string> commands;
    std::vector<WindowEvent> events;
    std::vector<TrayIconEvent> tray_events;
    std::atomic<int> drag_events{0}; // read by the test's other threads
};

const std::string kPage = "https://tessel.localhost/index.html";

// Scales logical pixels by the window's DPI over 96, multiplying first so integer division loses
// as little as it can; e.g. 920 at 144 dpi gives 1380.
PhysicalSize logical_to_physical(HWND hwnd, std::uint32_t width, std::uint32_t height) {
    const UINT dpi = GetDpiForWindow(hwnd);
    return {width * dpi / 96, height * dpi / 96};
}

TEST(Win32Shell, WindowComesFromTheProgramsDefinition) {
    Program program;
    auto& window = program.window();
    wchar_t title[128] = {};
    GetWindowTextW(window.hwnd(), title, 128);
    EXPECT_EQ(win32::narrow(title), "Muralto Desk");
    EXPECT_EQ(window.inner_size(), logical_to_physical(window.hwnd(), 920, 680));
    EXPECT_EQ(window.is_visible(), true);
    ASSERT_FALSE(program.view().navigations().empty());
    EXPECT_THAT(program.view().navigations().front(), testing::StartsWith(std::string(win32::kPageOrigin)));

    // Asked for less than its minimum, the window stays at the minimum.
    ASSERT_TRUE(window.set_size({100, 100}));
    // 100 by 100 is below the minimum, so the window keeps 400 by 300 logical pixels.
    EXPECT_EQ(window.inner_size(), logical_to_physical(window.hwnd(), 400, 300));
    // The view follows the client area.
    const RECT bounds = program.view().bounds();
    EXPECT_EQ(PhysicalSize(static_cast<std::uint32_t>(bounds.right - bounds.left),
                           static_cast<std::uint32_t>(bounds.bottom - bounds.top)),
              *window.inner_size());
}

TEST(Win32Shell, CloseHidesTheWindowAndTheProgramRunsOn) {
    Program program;
    auto& window = program.window();
    // Posted rather than sent, so the close goes through the message loop as a user's close would;
    // the pump then waits for the window to hide.
    PostMessageW(window.hwnd(), WM_CLOSE, 0, 0);
    ASSERT_TRUE(pump_until([&] { return !IsWindowVisible(window.hwnd()); })) << "the window stayed visible";
    EXPECT_FALSE(window.destroyed());
    EXPECT_FALSE(program.app->quitting());
    EXPECT_TRUE(IsWindow(window.hwnd()));
}

// The colour the window shows where the page has not drawn: its background as it is erased.
COLORREF erased_colour(HWND window) {
    // The window erases into a 4 by 4 memory bitmap compatible with the screen, and the pixel at
    // (1,1), inside the bitmap, gives the colour.
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, 4, 4);
    HGDIOBJ old = SelectObject(dc, bitmap);
    SendMessageW(window, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
    const COLORREF colour = GetPixel(dc, 1, 1);
    // The old bitmap goes back into the DC before the bitmap is deleted, because GDI does not free
    // a bitmap that is still selected into a DC.
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
    ReleaseDC(nullptr, screen);
    return colour;
}

// Sets AppsUseLightTheme under the current user, 1 for light and 0 for dark; the value stays in
// the registry, so each case sets it itself before starting a Program.
void choose_light_theme(bool light) {
    const DWORD value = light ? 1 : 0;
    RegSetKeyValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                    L"AppsUseLightTheme", REG_DWORD, &value, sizeof value);
}

TEST(Win32Shell, BackgroundFollowsTheTheme) {
    constexpr COLORREF kLight = RGB(0xF3, 0xF3, 0xF3), kDark = RGB(0x20, 0x20, 0x20);
    struct Case {
        bool light_at_start;
        COLORREF at_start, after_change;
    };
    // A fresh Program for each case, so the starting colour comes from what startup reads, and the
    // second one from the settings change alone.
    for (const Case c : {Case{true, kLight, kDark}, Case{false, kDark, kLight}}) {
        SCOPED_TRACE(c.light_at_start ? "light first" : "dark first");
        choose_light_theme(c.light_at_start);
        Program program;
        const HWND hwnd = program.window().hwnd();
        EXPECT_EQ(program.view().background(), c.at_start);
        EXPECT_EQ(erased_colour(hwnd), c.at_start);
        // The user switches the theme while the program runs.
        choose_light_theme(!c.light_at_start);
        // SendMessage runs the window's handler before returning, so the checks right after see
        // its result; "ImmersiveColorSet" is the text the system sends with a theme change.
        SendMessageW(hwnd, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(L"ImmersiveColorSet"));
        EXPECT_EQ(program.view().background(), c.after_change);
        EXPECT_EQ(erased_colour(hwnd), c.after_change);
    }
}

TEST(Win32Shell, StoredSizeComesBack) {
    muralto::AppConfig config = muralto::default_config();
    config.windowWidth = 700;
    config.windowHeight = 500;
    // The stored 700 by 500 is compared as physical pixels directly, with no DPI scaling, unlike
    // the default size in the first test.
    Program program(*muralto::config_to_json(config));
    EXPECT_EQ(program.window().inner_size(), (PhysicalSize{700, 500}));
}

TEST(Win32Shell, PageFromAnotherAddressGetsNoCommand) {
    Program program;
    // The source is not the page's origin, so the shell answers with the refusal and the invoke
    // handler is never reached: commands stays empty.
    const auto refused = program.invoke("https://example.com/", "load_config_for_frontend");
    EXPECT_EQ(refused,
              (nlohmann::json{{"ok", false}, {"error", command_refusal_text("load_config_for_frontend")}}));
    EXPECT_THAT(program.commands, testing::IsEmpty());
    // The shell's own page is heard, so the refusal above came from the address alone.
    const auto answered = program.invoke(kPage, "load_config_for_frontend");
    EXPECT_EQ(answered.value("ok", false), true) << answered.dump();
    EXPECT_THAT(program.commands, testing::ElementsAre("load_config_for_frontend"));
}

// The local-file address of `p`: its whole path as one percent-encoded component.
std::string file_url(const fs::path& p) {
    // Every byte except letters, digits, '.', '-' and '_' is percent-encoded, separators included,
    // so the whole path is one component; e.g. "C:\a b" becomes "C%3A%5Ca%20b".
    std::string out = std::string(win32::kAssetOrigin);
    constexpr char kHex[] = "0123456789ABCDEF";
    // Bytes are taken as unsigned char so isalnum gets valid values, and each byte of a multi-byte
    // character is encoded on its own.
    for (unsigned char c : text::path_text(p)) {
        if (std::isalnum(c) || c == '.' || c == '-' || c == '_') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            // High nibble, then low: '#' (0x23) becomes "%23".
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

// A picture of one colour written with the system's own encoder (JPEG or PNG).
void write_picture(const fs::path& file, const GUID& container, UINT width, UINT height) {
    IWICImagingFactory* factory = nullptr;
    ASSERT_TRUE(SUCCEEDED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                           IID_IWICImagingFactory, reinterpret_cast<void**>(&factory))));
    IWICStream* stream = nullptr;
    ASSERT_TRUE(SUCCEEDED(factory->CreateStream(&stream)));
    ASSERT_TRUE(SUCCEEDED(stream->InitializeFromFilename(file.c_str(), GENERIC_WRITE)));
    IWICBitmapEncoder* encoder = nullptr;
    ASSERT_TRUE(SUCCEEDED(factory->CreateEncoder(container, nullptr, &encoder)));
    ASSERT_TRUE(SUCCEEDED(encoder->Initialize(stream, WICBitmapEncoderNoCache)));
    IWICBitmapFrameEncode* frame = nullptr;
    IPropertyBag2* options = nullptr;
    ASSERT_TRUE(SUCCEEDED(encoder->CreateNewFrame(&frame, &options)));
    ASSERT_TRUE(SUCCEEDED(frame->Initialize(options)));
    ASSERT_TRUE(SUCCEEDED(frame->SetSize(width, height)));
    // SetPixelFormat may replace the format with the nearest one the encoder supports; the
    // assertion checks that 24bpp BGR was kept, so the byte layout below matches.
    WICPixelFormatGUID format = GUID_WICPixelFormat24bppBGR;
    ASSERT_TRUE(SUCCEEDED(frame->SetPixelFormat(&format)));
    ASSERT_TRUE(format == GUID_WICPixelFormat24bppBGR);
    // Rows are padded to a multiple of 4 bytes; e.g. a width of 3 needs 9 bytes and gets a stride
    // of 12, and a width of 1000 needs 3000, which is already a multiple of 4.
    const UINT stride = (width * 3 + 3) / 4 * 4;
    std::vector<BYTE> pixels(static_cast<std::size_t>(stride) * height);
    for (UINT y = 0; y < height; ++y)
        for (UINT x = 0; x < width; ++x) {
            pixels[y * stride + x * 3 + 0] = 40;  // blue
            pixels[y * stride + x * 3 + 1] = 160; // green
            pixels[y * stride + x * 3 + 2] = 220; // red
        }
    ASSERT_TRUE(
        SUCCEEDED(frame->WritePixels(height, stride, static_cast<UINT>(pixels.size()), pixels.data())));
    ASSERT_TRUE(SUCCEEDED(frame->Commit()));
    ASSERT_TRUE(SUCCEEDED(encoder->Commit()));
    options->Release();
    frame->Release();
    encoder->Release();
    stream->Release();
    factory->Release();
}

// What the view streams for a local file: the bytes behind the handle the answer holds.
std::optional<std::string> served_file(const win32::WebResponse& response) {
    // Only a body that holds an open file handle counts; a byte body or an empty handle gives
    // nullopt.
    const auto* file = std::get_if<std::shared_ptr<tessel::OpenFile>>(&response.body);
    if (!file || !*file)
        return std::nullopt;
    std::string bytes(static_cast<std::size_t>((*file)->size()), '\0');
    DWORD got = 0;
    // A zeroed OVERLAPPED makes ReadFile start at offset 0, whatever the handle's current
    // position; whatever it reads in one call is kept, trimmed to `got`.
    OVERLAPPED from_start{};
    if (!ReadFile((*file)->get(), bytes.data(), static_cast<DWORD>(bytes.size()), &got, &from_start))
        return std::nullopt;
    bytes.resize(got);
    return bytes;
}

std::pair<int, int> png_size(const win32::WebResponse& response) {
    // {0,0} when the body is not bytes or its PNG size cannot be read, a size no case expects.
    const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&response.body);
    if (!bytes)
        return {0, 0};
    return png_dimensions(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()))
        .value_or(std::pair{0, 0});
}

TEST(Win32Shell, ThumbnailAddressGetsAReducedPng) {
    Program program;
    struct Case {
        const char* name;
        GUID container;
        UINT width, height;
        const char* query;
        std::pair<int, int> served;
    };
    // In these cases the query bounds the longer side: 3000 by 2000 at 120 gives 120 by 80
    // (2000*120/3000), 1000 by 2000 at 240 gives 120 by 240, and 60 by 40 stays as it is.
    const Case cases[] = {
        {"big.jpg", GUID_ContainerFormatJpeg, 3000, 2000, "?thumbnail=120", {120, 80}},
        {"tall.png", GUID_ContainerFormatPng, 1000, 2000, "?thumbnail=240", {120, 240}},
        // Never enlarged past the picture itself.
        {"small.png", GUID_ContainerFormatPng, 60, 40, "?thumbnail=120", {60, 40}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path picture = program.folder.path() / c.name;
        write_picture(picture, c.container, c.width, c.height);
        const auto thumbnail = program.view().request(file_url(picture) + c.query);
        ASSERT_EQ(thumbnail.status, 200) << thumbnail.reason;
        EXPECT_THAT(thumbnail.headers, testing::Contains(testing::Pair("Content-Type", "image/png")));
        EXPECT_EQ(png_size(thumbnail), c.served);
        // Without the query the whole file is served as before.
        const auto whole = program.view().request(file_url(picture));
        EXPECT_EQ(whole.status, 200);
        // The plain address serves the file itself: the same number of bytes as on disk.
        EXPECT_EQ(served_file(whole).value_or("").size(), fs::file_size(picture));
    }
}

TEST(Win32Shell, ThumbnailOfWhatIsNoPictureIsBroken) {
    Program program;
    const fs::path text = program.folder.path() / "words.jpg";
    std::ofstream(text) << "not a picture at all";
    const fs::path cut = program.folder.path() / "cut.png";
    write_picture(cut, GUID_ContainerFormatPng, 400, 300);
    // Cut to 60 bytes, so the PNG keeps the start of its header but loses its image data.
    fs::resize_file(cut, 60);
    // Text named .jpg, a cut PNG, a folder and a missing file: each must come back as 404.
    for (const auto& file : {text, cut, program.folder.path(), program.folder.path() / "missing.png"}) {
        SCOPED_TRACE(text::path_text(file));
        const auto answer = program.view().request(file_url(file) + "?thumbnail=120");
        EXPECT_EQ(answer.status, 404) << answer.reason;
    }
}

TEST(Win32Shell, PageIsServedAndOtherAddressesAreRefused) {
    Program program;
    // The origin's root serves the HTML page with a Content-Security-Policy header.
    const auto page = program.view().request("https://tessel.localhost/");
    EXPECT_EQ(page.status, 200);
    EXPECT_THAT(page.headers,
                testing::Contains(testing::Pair("Content-Type", testing::HasSubstr("text/html"))));
    EXPECT_THAT(page.headers, testing::Contains(testing::Key("Content-Security-Policy")));
    // Local files: regular files only, by their whole path as one component.
    const fs::path picture = program.folder.path() / "a b#c.png";
    std::ofstream(picture) << "png";
    const auto file = program.view().request(file_url(picture));
    EXPECT_EQ(file.status, 200);
    EXPECT_EQ(served_file(file), "png");
    EXPECT_EQ(program.view().request(file_url(program.folder.path())).status, 404);
    EXPECT_EQ(program.view().request(file_url(program.folder.path() / "missing.png")).status, 404);
    // page_navigates is true only when the view is created and allow_navigation lets the address
    // through; only the page's own origin passes here.
    EXPECT_FALSE(program.view().page_navigates("https://example.com/"));
    EXPECT_FALSE(program.view().page_navigates("file:///C:/windows/win.ini"));
    EXPECT_TRUE(program.view().page_navigates(kPage));
}

TEST(Win32Shell, LocalFileServedIsTheOneChecked) {
    Program program;
    const fs::path picture = program.folder.path() / "a.png";
    std::ofstream(picture) << "the picture";
    // The answer carries a handle opened when the path was checked; the view later streams from
    // that handle, not from the path.
    const auto answer = program.view().request(file_url(picture));
    ASSERT_EQ(answer.status, 200);
    // Swapped for another file (a link, a pipe, anything) after the check and before the view reads it.
    fs::rename(picture, program.folder.path() / "moved away.png");
    std::ofstream(picture) << "something else";
    // served_file reads through the answer's handle, so it sees the original bytes even though the
    // path now names another file.
    EXPECT_EQ(served_file(answer), "the picture");
}

// The dialog's windows in this process: the first top-level dialog box, and the texts of its lists.
HWND find_dialog() {
    // The state goes through LPARAM because the callback must be a captureless lambda that
    // converts to a function pointer; "#32770" is the system's dialog class, and returning FALSE
    // stops the enumeration at the first match.
    struct Search {
        DWORD pid = GetCurrentProcessId();
        HWND found = nullptr;
    } search;
    EnumWindows(
        [](HWND hwnd, LPARAM data) -> BOOL {
            auto* s = reinterpret_cast<Search*>(data);
            DWORD pid = 0;
            GetWindowThreadProcessId(hwnd, &pid);
            wchar_t name[64] = {};
            GetClassNameW(hwnd, name, 64);
            if (pid == s->pid && IsWindowVisible(hwnd) && std::wstring_view(name) == L"#32770") {
                s->found = hwnd;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

std::vector<std::string> combo_texts(HWND dialog) {
    std::vector<std::string> texts;
    EnumChildWindows(
        dialog,
        [](HWND child, LPARAM data) -> BOOL {
            wchar_t name[64] = {};
            GetClassNameW(child, name, 64);
            if (std::wstring_view(name) != L"ComboBox")
                return TRUE;
            // Reads each item of every ComboBox child, the file-type list among them;
            // CB_GETLBTEXTLEN does not count the terminator, hence the +1.
            const auto count = SendMessageW(child, CB_GETCOUNT, 0, 0);
            for (LRESULT i = 0; i < count; ++i) {
                std::wstring text(static_cast<std::size_t>(SendMessageW(child, CB_GETLBTEXTLEN, i, 0)) + 1,
                                  L'\0');
                SendMessageW(child, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(text.data()));
                reinterpret_cast<std::vector<std::string>*>(data)->push_back(win32::narrow(text.c_str()));
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&texts));
    return texts;
}

TEST(Win32Shell, OpenDialogShowsThePagesFilterAndCancelGivesNothing) {
    Program program;
    std::atomic<bool> seen{false};
    std::vector<std::string> texts;
    // The dialog has a loop of its own: another thread finds it, reads it and cancels it.
    std::thread watcher([&] {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        HWND dialog = nullptr;
        while (!(dialog = find_dialog()) && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (!dialog)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(300)); // its controls come after the frame
        texts = combo_texts(dialog);
        // `texts` is written before `seen` is set and read only after join(), which orders the two
        // threads' accesses.
        seen = true;
        // A posted IDCANCEL command closes the dialog as its Cancel button would, which returns
        // control to invoke().
        PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
    });
    const nlohmann::json options = {
        {"multiple", true},
        {"directory", false},
        {"recursive", true},
        {"filters", {{{"name", "Images"}, {"extensions", {"jpg", "jpeg", "png", "bmp", "gif", "webp"}}}}}};
    const auto reply = program.invoke(kPage, "plugin:dialog|open", {{"options", options}});
    watcher.join();
    ASSERT_TRUE(seen) << "no dialog came up";
    EXPECT_THAT(texts, testing::Contains(testing::HasSubstr("Images")));
    // Cancelling gives a successful reply whose value is null.
    EXPECT_EQ(reply, (nlohmann::json{{"ok", true}, {"value", nullptr}}));
}

// A file as Explorer offers it when dragged: CF_HDROP in global memory.
class FileData final : public IDataObject {
  public:
    explicit FileData(fs::path file) : file_(std::move(file)) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (riid == IID_IUnknown || riid == IID_IDataObject) {
            *out = static_cast<IDataObject*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs_; } // lives on the test's stack
    HRESULT STDMETHODCALLTYPE GetData(FORMATETC* format, STGMEDIUM* medium) override {
        if (QueryGetData(format) != S_OK)
            return DV_E_FORMATETC;
        const std::wstring& name = file_.native();
        // DROPFILES, then the wide path and two terminating characters; GHND zero-fills the block,
        // so those two come out as the path's terminator and the list's closing empty string. E.g.
        // a 10-character path needs sizeof(DROPFILES) plus 24 bytes.
        const SIZE_T bytes = sizeof(DROPFILES) + (name.size() + 2) * sizeof(wchar_t);
        HGLOBAL memory = GlobalAlloc(GHND, bytes);
        auto* drop = static_cast<DROPFILES*>(GlobalLock(memory));
        // pFiles is the offset from the start of the struct to the file list, which follows it
        // directly.
        drop->pFiles = sizeof(DROPFILES);
        drop->fWide = TRUE;
        std::memcpy(reinterpret_cast<char*>(drop) + sizeof(DROPFILES), name.c_str(),
                    name.size() * sizeof(wchar_t));
        GlobalUnlock(memory);
        medium->tymed = TYMED_HGLOBAL;
        medium->hGlobal = memory;
        // With pUnkForRelease null, the receiver owns the global memory and frees it.
        medium->pUnkForRelease = nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC* format) override {
        // Offers only CF_HDROP in global memory; every other request gets DV_E_FORMATETC.
        return format->cfFormat == CF_HDROP && (format->tymed & TYMED_HGLOBAL) ? S_OK : DV_E_FORMATETC;
    }
    HRESULT STDMETHODCALLTYPE GetCanonicalFormatEtc(FORMATETC*, FORMATETC* out) override {
        out->ptd = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EnumFormatEtc(DWORD direction, IEnumFORMATETC** out) override {
        if (direction != DATADIR_GET)
            return E_NOTIMPL;
        FORMATETC format{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
        // An enumerator holding the one format GetData serves.
        return SHCreateStdEnumFmtEtc(1, &format, out);
    }
    HRESULT STDMETHODCALLTYPE DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override {
        return OLE_E_ADVISENOTSUPPORTED;
    }
    HRESULT STDMETHODCALLTYPE DUnadvise(DWORD) override { return OLE_E_ADVISENOTSUPPORTED; }
    HRESULT STDMETHODCALLTYPE EnumDAdvise(IEnumSTATDATA**) override { return OLE_E_ADVISENOTSUPPORTED; }

  private:
    fs::path file_;
    ULONG refs_ = 1;
};

class DropSource final : public IDropSource {
  public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (riid == IID_IUnknown || riid == IID_IDropSource) {
            *out = static_cast<IDropSource*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs_; }
    // DoDragDrop calls this again and again during its loop; the first call marks the drag as
    // started, which the hand thread waits for, Escape cancels, and a released left button drops.
    HRESULT STDMETHODCALLTYPE QueryContinueDrag(BOOL escape, DWORD keys) override {
        dragging = true;
        if (escape)
            return DRAGDROP_S_CANCEL;
        return keys & MK_LBUTTON ? S_OK : DRAGDROP_S_DROP;
    }
    HRESULT STDMETHODCALLTYPE GiveFeedback(DWORD) override { return DRAGDROP_S_USEDEFAULTCURSORS; }
    std::atomic<bool> dragging{false};

  private:
    ULONG refs_ = 1;
};

void send_mouse(POINT at, DWORD flags) {
    INPUT input{};
    input.type = INPUT_MOUSE;
    // Absolute input is normalised to 0..65535 across the primary screen; e.g. x = 1160 on a
    // 1920-pixel-wide screen gives MulDiv(1160, 65535, 1919) = 39615.
    input.mi.dx = MulDiv(at.x, 65535, GetSystemMetrics(SM_CXSCREEN) - 1);
    input.mi.dy = MulDiv(at.y, 65535, GetSystemMetrics(SM_CYSCREEN) - 1);
    // The move flag goes with every button flag, so each press or release happens at `at`.
    input.mi.dwFlags = MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_MOVE | flags;
    SendInput(1, &input, sizeof(input));
}

TEST(Win32Shell, FileDroppedFromAnotherWindowReachesThePageWithItsPath) {
    Program program;
    auto& window = program.window();
    // Registers a page listener for the drag-drop event, so the shell has a page handler to
    // deliver the drop to later.
    const auto listening = program.invoke(kPage, "plugin:event|listen",
                                          {{"event", std::string(kDragDropEvent)}, {"handler", 7}});
    ASSERT_EQ(listening.value("ok", false), true) << listening.dump();
    const fs::path picture = program.folder.path() / "holiday photo.png";
    std::ofstream(picture) << "png";

    // Another window to drag from, away from the program's window.
    HWND source = CreateWindowExW(WS_EX_TOPMOST, L"STATIC", L"drag me", WS_POPUP | WS_VISIBLE | WS_BORDER,
                                  1100, 650, 120, 80, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(source, nullptr);
    RECT client{};
    GetClientRect(window.hwnd(), &client);
    // The client area's centre, turned into screen coordinates for SendInput; the drop's position
    // is checked later in client coordinates.
    POINT target{client.right / 2, client.bottom / 2};
    ClientToScreen(window.hwnd(), &target);
    const POINT start{1160, 690};

    FileData data(picture);
    DropSource drop_source;
    const auto dropped = [&] {
        for (const auto& e : program.events)
            if (const auto* dd = std::get_if<window_event::DragDrop>(&e))
                if (std::holds_alternative<drag_drop::Drop>(dd->event))
                    return true;
        return false;
    };
    // The pointer, as a user moves it: pressed on the source, carried over the window, let go there
    // once the window has heard the drag come in.
    send_mouse(start, MOUSEEVENTF_LEFTDOWN);
    ASSERT_TRUE(pump_until([] { return (GetKeyState(VK_LBUTTON) & 0x8000) != 0; }, 10))
        << "the button never went down";
    // DoDragDrop runs its own loop on this thread, so another thread moves the pointer. It waits
    // for the drag to start, moves in 20 even steps (step 10 is the midpoint), hovers over the
    // target until the window reports a drag event, then releases the button.
    std::thread hand([&] {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!drop_source.dragging && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        for (int step = 1; step <= 20; ++step) {
            send_mouse(
                {start.x + (target.x - start.x) * step / 20, start.y + (target.y - start.y) * step / 20}, 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
        // Bounded by the same 20 s deadline, so a window that never hears the drag still ends in a
        // release.
        while (program.drag_events == 0 && std::chrono::steady_clock::now() < end) {
            send_mouse(target, 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        send_mouse(target, MOUSEEVENTF_LEFTUP);
    });
    DWORD effect = 0;
    // Returns DRAGDROP_S_DROP once QueryContinueDrag reports the released button.
    const HRESULT hr = DoDragDrop(&data, &drop_source, DROPEFFECT_COPY, &effect);
    hand.join();
    DestroyWindow(source);
    EXPECT_EQ(hr, DRAGDROP_S_DROP);
    ASSERT_TRUE(pump_until(dropped, 5)) << "the window heard of no drop";

    std::vector<fs::path> paths;
    PhysicalPosition position;
    // The last Drop event wins, for both its paths and its position.
    for (const auto& e : program.events)
        if (const auto* dd = std::get_if<window_event::DragDrop>(&e))
            if (const auto* drop = std::get_if<drag_drop::Drop>(&dd->event)) {
                paths = drop->paths;
                position = drop->position;
            }
    EXPECT_THAT(paths, testing::ElementsAre(picture));
    EXPECT_NEAR(position.x, client.right / 2, 2);
    EXPECT_NEAR(position.y, client.bottom / 2, 2);
    // The page's listener got it, path and all.
    const std::string path_json = nlohmann::json(text::path_text(picture)).dump();
    EXPECT_THAT(program.view().executed(), testing::Contains(testing::AllOf(testing::HasSubstr("\"drop\""),
                                                                            testing::HasSubstr(path_json))));
}

// ---- the tray icon's messages, in the forms of NOTIFYICON_VERSION_4 ----

// The tray menus that opened while `body` ran, each closed as soon as it was seen, by their rectangles.
std::vector<RECT> menus_opened_by(const std::function<void()>& body) {
    // The timer callback cannot capture, so results reach it through this static pointer, which is
    // set only while the function runs.
    static std::vector<RECT>* seen = nullptr;
    std::vector<RECT> menus;
    seen = &menus;
    // A thread timer runs inside the menu's own loop too.
    const UINT_PTR timer = SetTimer(nullptr, 0, 20, [](HWND, UINT, UINT_PTR, DWORD) {
        HWND menu = FindWindowW(L"#32768", nullptr);
        if (!menu || !IsWindowVisible(menu))
            return;
        RECT r{};
        GetWindowRect(menu, &r);
        seen->push_back(r);
        EndMenu();
    });
    body();
    // Pumps for 0.3 s more, so a menu opened by a posted message is still seen and closed.
    pump_until([] { return false; }, 0.3);
    KillTimer(nullptr, timer);
    seen = nullptr;
    return menus;
}

TEST(Win32Shell, TrayMenuOpensFromTheKeyboardAndOnceForARightClick) {
    Program program;
    ASSERT_FALSE(program.app->trays().empty());
    const auto& tray = *program.app->trays().front();
    ASSERT_TRUE(tray.speaks_version_4()) << "the notification area kept the icon at the older forms";
    HWND owner = program.app->message_window();
    const auto notify = [&](UINT event, POINT at) {
        // The version 4 layout: wParam carries the anchor point, and lParam holds the event in its
        // low word and the icon id in its high word.
        SendMessageW(owner, win32::kTrayMessage, MAKEWPARAM(at.x, at.y), MAKELPARAM(event, tray.icon_id()));
    };

    struct Case {
        const char* what;
        std::vector<UINT> events;
        std::size_t menus;
    } const cases[] = {
        {"Enter on the icon chosen with Win+B", {NIN_KEYSELECT}, 1},
        {"Enter reported twice opens one menu", {NIN_KEYSELECT, NIN_KEYSELECT}, 1},
        {"the menu key or Shift+F10", {WM_CONTEXTMENU}, 1},
        {"a right click", {WM_RBUTTONDOWN, WM_RBUTTONUP, WM_CONTEXTMENU}, 1},
        {"a left click and its selection", {WM_LBUTTONDOWN, WM_LBUTTONUP, NIN_SELECT}, 0},
        {"a message about another icon", {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The pause lets anything left over from the previous case run out before this one is
        // counted.
        pump_until([] { return false; }, 0.3); // apart from the case before
        const POINT at{300, 200};
        const auto menus = menus_opened_by([&] {
            // The empty case sends Enter for icon id + 1, which is not this tray's icon, and
            // expects no menu.
            if (c.events.empty())
                SendMessageW(owner, win32::kTrayMessage, MAKEWPARAM(at.x, at.y),
                             MAKELPARAM(NIN_KEYSELECT, tray.icon_id() + 1));
            for (UINT event : c.events)
                notify(event, at);
        });
        ASSERT_EQ(menus.size(), c.menus);
        // At the point the notification area gives, not where the pointer happens to be.
        for (const RECT& r : menus) {
            // The menu's top-left must be within 2 pixels of the point given in wParam.
            EXPECT_NEAR(r.left, at.x, 2);
            EXPECT_NEAR(r.top, at.y, 2);
        }
    }
}

TEST(Win32Shell, TrayMouseEventsStillReachTheProgramInTheNewForms) {
    Program program;
    ASSERT_FALSE(program.app->trays().empty());
    const auto& tray = *program.app->trays().front();
    ASSERT_TRUE(tray.speaks_version_4());
    HWND owner = program.app->message_window();
    const POINT at{1200, 10};
    // Five events, expected in this order: left down, left up, a middle double-click, an Enter
    // from the mouse move, and a left double-click.
    for (UINT event : {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_MBUTTONDBLCLK, WM_MOUSEMOVE, WM_LBUTTONDBLCLK})
        SendMessageW(owner, win32::kTrayMessage, MAKEWPARAM(at.x, at.y), MAKELPARAM(event, tray.icon_id()));
    ASSERT_TRUE(pump_until([&] { return program.tray_events.size() >= 5; }, 10))
        << program.tray_events.size() << " events";
    ASSERT_EQ(program.tray_events.size(), 5u);
    const auto* down = std::get_if<tray_event::Click>(&program.tray_events[0]);
    ASSERT_NE(down, nullptr);
    EXPECT_EQ(down->button, MouseButton::Left);
    EXPECT_EQ(down->button_state, MouseButtonState::Down);
    EXPECT_EQ(down->position, (PhysicalPosition{1200, 10}));
    const auto* up = std::get_if<tray_event::Click>(&program.tray_events[1]);
    ASSERT_NE(up, nullptr);
    EXPECT_EQ(up->button_state, MouseButtonState::Up);
    const auto* middle = std::get_if<tray_event::DoubleClick>(&program.tray_events[2]);
    ASSERT_NE(middle, nullptr);
    EXPECT_EQ(middle->button, MouseButton::Middle);
    EXPECT_TRUE(std::holds_alternative<tray_event::Enter>(program.tray_events[3]));
    const auto* left = std::get_if<tray_event::DoubleClick>(&program.tray_events[4]);
    ASSERT_NE(left, nullptr);
    EXPECT_EQ(left->button, MouseButton::Left);
    // And the program's own handler acted on the left double-click: the shown window went away.
    EXPECT_TRUE(pump_until([&] { return !IsWindowVisible(program.window().hwnd()); }, 10));
}

// ---- fatal stops ----

// The child run of this program that ends in one of these, by name.
constexpr char kFatalCase[] = "MURALTO_FATAL_CASE";

// A context builder that stops fatally, used for the "context" case.
tessel::AppContext stopping_context_body(tessel::AssetTable) {
    tessel::fatal("no context here");
}

// Disabled, so it runs only when run_to_fatal_stop starts this executable with the filter and
// --gtest_also_run_disabled_tests; the case comes from the environment variable.
TEST(FatalStopChild, DISABLED_Run) {
    char which[64] = {};
    GetEnvironmentVariableA(kFatalCase, which, sizeof(which));
    const std::string name = which;
    if (name == "context") {
        muralto::create_context_on_thread(muralto::embedded_asset_table(), stopping_context_body);
    } else {
        if (name == "view")
            StandinWebView::fail_creation_with("the Microsoft Edge WebView2 Runtime is not installed");
        Builder::Parts parts;
        if (name == "setup")
            parts.setup = [](App&) -> std::expected<void, std::string> {
                return std::unexpected(std::string("the tray icon cannot be created"));
            };
        if (name == "handler")
            parts.window_listeners.push_back([](Window&, const WindowEvent& event) {
                if (std::holds_alternative<window_event::CloseRequested>(event)) {
                    // An empty registry has no AppState in it, so the program's state lookup meets
                    // a state that was never managed.
                    const tessel::StateRegistry empty;
                    muralto::app_state(empty);
                }
            });
        auto app = std::make_shared<win32::Win32App>(
            muralto::build_app_context(muralto::embedded_asset_table()), std::move(parts));
        ASSERT_TRUE(app->init());
        app->start([](App&, RunEvent&) {});
        // Closing the window gives the listener its CloseRequested event.
        if (name == "handler")
            PostMessageW(static_cast<win32::Win32WebviewWindow&>(*app->windows().front()).hwnd(), WM_CLOSE, 0,
                         0);
        // Up to 60 s for the fatal stop to end the process; reaching ADD_FAILURE means no stop
        // happened.
        pump_until([] { return false; }, 60);
    }
    ADD_FAILURE() << "no fatal stop";
}

struct FatalRun {
    DWORD exit_code = 0;
    std::string standard_error;
    std::wstring box_title;
    std::vector<std::string> box_texts; // of the box's static controls
};

std::wstring module_path() {
    std::wstring buffer(32768, L'\0');
    // Room for 32768 wide characters, then trimmed to the length GetModuleFileNameW reports.
    buffer.resize(GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size())));
    return buffer;
}

// Runs the child for one case; closes the first box the child shows, once its texts are read.
FatalRun run_to_fatal_stop(const std::string& which) {
    FatalRun run;
    muralto::testing_support::TempFolder folder;
    const fs::path err_file = folder.path() / "stderr.txt";
    // The handles are inheritable and CreateProcessW is passed TRUE for inheritance, so the child
    // writes standard error to the file and standard output to NUL.
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    HANDLE err = CreateFileW(err_file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                             CREATE_ALWAYS, 0, nullptr);
    HANDLE out = CreateFileW(L"NUL", GENERIC_WRITE, 0, &inherit, OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdError = err;
    startup.hStdOutput = out;
    std::wstring command = L"\"" + module_path() +
                           L"\" --gtest_filter=FatalStopChild.DISABLED_Run --gtest_also_run_disabled_tests";
    // Set in this process just for the start: the child inherits the environment because none is
    // passed, and the variable is cleared right after; GetLastError is read before anything else
    // can change it.
    SetEnvironmentVariableA(kFatalCase, which.c_str());
    PROCESS_INFORMATION child{};
    const BOOL started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                        folder.path().c_str(), &startup, &child);
    const DWORD start_error = GetLastError();
    SetEnvironmentVariableA(kFatalCase, nullptr);
    CloseHandle(err);
    CloseHandle(out);
    EXPECT_TRUE(started) << "error " << start_error << ", stderr file " << (err != INVALID_HANDLE_VALUE)
                         << ", NUL " << (out != INVALID_HANDLE_VALUE);
    if (!started)
        return run;

    struct Search {
        DWORD process;
        HWND box = nullptr;
    } search{child.dwProcessId};
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Stops once the box is found, after 60 s, or when the child has exited, since the wait then
    // no longer times out.
    while (!search.box && std::chrono::steady_clock::now() < end &&
           WaitForSingleObject(child.hProcess, 50) == WAIT_TIMEOUT) {
        EnumWindows(
            [](HWND hwnd, LPARAM data) -> BOOL {
                auto* s = reinterpret_cast<Search*>(data);
                DWORD process = 0;
                GetWindowThreadProcessId(hwnd, &process);
                wchar_t name[16] = {};
                GetClassNameW(hwnd, name, 16);
                if (process == s->process && std::wstring_view(name) == L"#32770" && IsWindowVisible(hwnd)) {
                    s->box = hwnd;
                    return FALSE;
                }
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&search));
    }
    if (search.box) {
        wchar_t title[256] = {};
        GetWindowTextW(search.box, title, 256);
        run.box_title = title;
        // Keeps the text of each non-empty Static control, where a message box puts its line;
        // controls with no text are skipped.
        EnumChildWindows(
            search.box,
            [](HWND control, LPARAM data) -> BOOL {
                wchar_t name[16] = {};
                GetClassNameW(control, name, 16);
                wchar_t text[1024] = {};
                GetWindowTextW(control, text, 1024);
                if (_wcsicmp(name, L"Static") == 0 && text[0] != L'\0')
                    reinterpret_cast<FatalRun*>(data)->box_texts.push_back(win32::narrow(text));
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&run));
        // The OK command closes the box, which the child needs before it can end.
        PostMessageW(search.box, WM_COMMAND, IDOK, 0);
    }
    // A child still running after 30 s is ended with code 1, so the exit code check fails.
    if (WaitForSingleObject(child.hProcess, 30000) != WAIT_OBJECT_0)
        TerminateProcess(child.hProcess, 1);
    GetExitCodeProcess(child.hProcess, &run.exit_code);
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
    // Read after the child has ended and the parent's copy of the handle is closed, so everything
    // the child wrote is in the file.
    run.standard_error = muralto::testing_support::read_file(err_file);
    return run;
}

// A GUI program's standard error reaches no one: every fatal stop shows its line in a box as well, and
// the program ends only once the box is closed.
TEST(Win32Shell, EveryFatalStopShowsItsLineInABoxAndEndsWith101) {
    // Four cases, one for each way the program can stop fatally, each with the line its box must
    // show.
    struct Case {
        const char* which;
        std::string line;
    } const cases[] = {
        {"setup", "Failed to setup app: the tray icon cannot be created"},
        {"handler", "state() called before manage() for muralto::AppState"},
        {"view",
         "error while running tessel application: the Microsoft Edge WebView2 Runtime is not installed"},
        {"context", "the generated Tessel `Context` panicked during creation"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.which);
        const FatalRun run = run_to_fatal_stop(c.which);
        EXPECT_THAT(run.box_texts, testing::ElementsAre(c.line)) << "standard error: " << run.standard_error;
        EXPECT_EQ(run.box_title, L"win32_shell_test");
        EXPECT_EQ(run.exit_code, 101u);
        EXPECT_THAT(run.standard_error, testing::HasSubstr(c.line + "\r\n")); // a whole line, in text mode
    }
}

} // namespace
