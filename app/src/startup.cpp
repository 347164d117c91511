// Start-up and shut-down.
#include "startup.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <utility>
#include <variant>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "app_context.hpp"
#include "app_state.hpp"
#include "assets.hpp"
#include "commands.hpp"
#include "context_thread.hpp"
#include "error_line.hpp"
#include "scheduler.hpp"
#include "tessel/builder.hpp"
#include "tessel/fatal.hpp"
#include "tessel/plugins.hpp"
#include "tessel/runtime.hpp"
#include "text/path_text.hpp"
#include "wallpaper/wallpaper.hpp"
#include "wallpaper/wallpaper_copy.hpp"
#include "wallpaper/wallpaper_record.hpp"

namespace muralto {
namespace {

// A long target list passes through several large texts on its way in; once they are freed, the
// allocator keeps their pages unless asked, in every arena the threads used. Asked on a thread of its
// own, since going through a large heap takes a while.
void give_back_free_memory(const tessel::App& app) {
#ifdef __GLIBC__
    (void)app.runtime().spawn([] { ::malloc_trim(0); });
#else
    (void)app;
#endif
}

AppConfig load_startup_config(const ExePathLookup& exe_path) {
    ConfigLoad load = load_config_file(exe_path);
    // A write cut short by the end of the process leaves its temporary file behind; none is written now.
    if (!load.path.empty())
        remove_stale_temporaries(load.path);
    if (load.outcome == ConfigLoadOutcome::Loaded)
        return std::move(load.config);
    if (load.outcome == ConfigLoadOutcome::Absent) {
        print_error_line(kConfigNotFoundNotice);
        // The program runs on the defaults whether or not the file could be written.
        if (auto written = write_config_file(load.path, default_config()); !written)
            print_error_line("failed to create config.json: " + written.error().cause);
        return default_config();
    }
    const std::string failed = config_load_failure(load, ConfigLoadWording::ErrorLine).value();
    // The program cannot run without knowing where its file lies; a file that is there but unusable
    // costs only the stored settings, and is left for the user to mend.
    if (load.path.empty())
        tessel::fatal(failed);
    print_error_line(failed);
    return default_config();
}

// A stored size comes back only as large as the monitor can show: a size from another screen, or one
// written by hand, would otherwise make a window (and a page) far larger than anything visible, and the
// next resize would store it again.
void restore_window_size(const tessel::App& app, const AppConfig& config) {
    if (!config.windowWidth || !config.windowHeight)
        return;
    auto window = main_window(app);
    if (!window)
        return;
    const auto area = window->work_area();
    if (!area)
        return;
    const auto fit = [](std::uint32_t stored, std::uint32_t available, std::uint32_t minimum) {
        return std::max(std::min(stored, available), minimum);
    };
    (void)window->set_size({fit(*config.windowWidth, area->width, kMainWindowMinSize.width),
                            fit(*config.windowHeight, area->height, kMainWindowMinSize.height)});
}

// A wallpaper shown from a file the system rewrites goes back as a copy of that file, made before the
// first picture is set; without a copy it goes back as it was found.
FoundWallpaper copied_aside(const FoundWallpaper& found, const std::filesystem::path& config_file) {
    auto copy = copy_startup_wallpaper(text::path_from_utf8(found.text), config_file);
    if (!copy) {
        print_error_line("failed to copy the wallpaper found at start-up: " + copy.error());
        return found;
    }
    return FoundWallpaper{text::path_text(*copy), {}};
}

// The wallpaper to put back at the end of this run, and the record that keeps it across a run that
// ends without doing so. `shown` is what the desktop showed at start-up.
std::optional<std::filesystem::path> keep_startup_wallpaper(const std::optional<std::filesystem::path>& shown,
                                                            const StartupPlatform& platform,
                                                            WallpaperChanges& changes) {
    const auto config_file = config_path(platform.exe_path);
    if (!shown || !config_file)
        return shown;
    const std::filesystem::path record_file = wallpaper_record_path(*config_file);
    remove_stale_temporaries(record_file);
    const FoundWallpaper found =
        platform.found_wallpaper().value_or(FoundWallpaper{text::path_text(*shown), {}});
    FoundWallpaper startup = startup_wallpaper(found, read_wallpaper_record(record_file));
    // Settings of another system put back nothing of this one's: what the desktop shows stands.
    if (startup != found && !platform.adopt_found_wallpaper(startup))
        startup = found;
    // A file the system rewrites with every picture set goes back as a copy. One taken from the record was
    // found by an earlier run, which made any copy needed: the file now holds the program's picture.
    if (startup == found && platform.rewritten_wallpaper(found.text))
        startup = copied_aside(found, *config_file);
    std::optional<std::filesystem::path> saved = text::path_from_utf8(startup.text);
    changes.keep_record(record_file, std::move(startup));
    return saved;
}

// Waits this long at most for a wallpaper change of the scheduler in progress at the end.
constexpr std::chrono::seconds kChangeInProgressBound{3};

void restore_saved_wallpaper(const tessel::App& app, const StartupPlatform& platform) {
    AppState& state = app_state(app.state());
    std::optional<std::filesystem::path> saved = *state.savedWallpaper.lock();
    state.wallpaperChanges.put_back(saved, platform.set_wallpaper, kChangeInProgressBound);
}

} // namespace

StartupPlatform::StartupPlatform()
    : get_current_wallpaper([] { return muralto::get_current_wallpaper(); }),
      set_wallpaper([](const std::filesystem::path& path) { return muralto::set_wallpaper(path); }),
      found_wallpaper(found_desktop_wallpaper), adopt_found_wallpaper(adopt_found_desktop_wallpaper),
      rewritten_wallpaper(is_rewritten_desktop_wallpaper), exe_path(current_exe_path) {}

std::expected<void, std::string> setup_app(tessel::App& app, const StartupPlatform& platform) {
    // Read before anything can have changed it, so it can be put back later.
    const std::optional<std::filesystem::path> shown = platform.get_current_wallpaper();

    AppConfig config = load_startup_config(platform.exe_path);
    restore_window_size(app, config);

    auto state = std::make_unique<AppState>(std::move(config), std::nullopt);
    *state->savedWallpaper.lock() = keep_startup_wallpaper(shown, platform, state->wallpaperChanges);
    app.state().manage(std::move(state));
    give_back_free_memory(app);
    app.state().manage(std::make_unique<PendingResize>());

    auto show = app.menu_item("show", "表示", true, std::nullopt);
    if (!show)
        return std::unexpected(show.error());
    auto quit = app.menu_item("quit", "閉じる", true, std::nullopt);
    if (!quit)
        return std::unexpected(quit.error());
    auto separator = app.separator();
    if (!separator)
        return std::unexpected(separator.error());
    auto menu = app.menu({std::move(*show), std::move(*separator), std::move(*quit)});
    if (!menu)
        return std::unexpected(menu.error());

    auto icon = app.default_window_icon();
    if (!icon)
        tessel::fatal("the application has no default window icon");

    tessel::TrayIconDesc desc;
    desc.menu = std::move(*menu);
    desc.icon = std::move(*icon);
    desc.on_menu_event = [handlers = platform.handlers](tessel::App& menu_app,
                                                        const tessel::MenuEvent& event) {
        handle_tray_menu(menu_app, event, handlers);
    };
    desc.on_tray_icon_event = [](tessel::TrayIcon& tray, const tessel::TrayIconEvent& event) {
        handle_tray_icon(tray, event);
    };
    auto tray = app.create_tray_icon(std::move(desc));
    if (!tray)
        return std::unexpected(tray.error());
    app.state().manage(std::make_unique<tessel::TrayIcon>(std::move(*tray)));
    return {};
}

void handle_run_event(tessel::App& app, tessel::RunEvent& event, const StartupPlatform& platform) {
    if (std::holds_alternative<tessel::run_event::Ready>(event)) {
        // Nobody waits for, stops or restarts the task; it runs until the process ends.
        (void)app.runtime().spawn([task_app = app] { scheduler_loop(task_app.state()); });
    } else if (std::holds_alternative<tessel::run_event::ExitRequested>(event)) {
        // A resize burst that has not settled yet would be lost with the event loop.
        record_pending_resize(app.state(), platform.handlers);
        restore_saved_wallpaper(app, platform);
    }
}

void run_main() {
    namespace plugin = tessel::plugin;
    tessel::Builder builder;
    builder.plugin(plugin::clipboard_manager::init())
        .plugin(plugin::fs::init())
        .plugin(plugin::shell::init())
        .plugin(plugin::http::init())
        .plugin(plugin::dialog::init())
        .plugin(plugin::notification::init())
        .plugin(plugin::os::init())
        .plugin(plugin::process::init())
        .plugin(plugin::global_shortcut::Builder().build());
    builder.invoke_handler([](tessel::App& app, const tessel::CommandRequest& request) {
        std::optional<tessel::CommandReply> reply = dispatch_command(app, request);
        // The reply's texts are freed once the page has been answered, after this returns.
        if (request.name == "load_config_for_frontend")
            app.run_later(std::chrono::milliseconds(0), [app] { give_back_free_memory(app); });
        return reply;
    });
    builder.setup([](tessel::App& app) { return setup_app(app); });
    // Window events carry only the window; the application's registry is known once the shell is built,
    // and no window exists before then.
    auto built = std::make_shared<std::optional<tessel::App>>();
    HandlerPlatform handlers;
    handlers.run_later = [built](std::chrono::milliseconds delay, std::function<void()> work) {
        (*built)->run_later(delay, std::move(work));
    };
    builder.on_window_event([built, handlers](tessel::Window& window, const tessel::WindowEvent& event) {
        if (*built)
            handle_window_event(window, event, (*built)->state(), handlers);
    });

    tessel::AppContext context = create_context_on_thread(embedded_asset_table(), context_thread_body);

    auto application = builder.build(std::move(context));
    if (!application)
        tessel::fatal("error while running tessel application: " + application.error());
    *built = application->handle();
    application->run([](tessel::App& app, tessel::RunEvent& event) { handle_run_event(app, event); });
}

} // namespace muralto
