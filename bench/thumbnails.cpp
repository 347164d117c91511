// Thumbnails and the image list at real sizes: the program's shell and page run in this process (the same
// context, page and commands as the program) on a display of their own, one run per child process.
//   decode: the shell's own thumbnail pool, decoder and desktop cache (cold, in a folder of its own)
//           making the thumbnails of 50 distinct photos of 6000x4000, against libjpeg decoding the same
//           files at 1/8 scale on every core: the limit of decoding them (5 pairs, files in the page cache).
//   memory: PSS of the process tree 20 s after start with the 50 photos in the list, against an empty
//           list; in the same runs the time until the last of the 50 thumbnails is painted, against the
//           empty start plus the libjpeg limit above, and the event loop's longest stall (a 5 ms timer's
//           lateness) until then.
//   add:    the web process's CPU time from a drop of a folder of 100 pictures until it is idle again, on
//           a list of 20,000 with the view scrolled to its end, where the added ones land, against an
//           empty list.
//   many:   the web process's CPU use, second by second, with 100,000 pictures in the list at start.
// The pictures are made with ImageMagick in a folder of their own under /tmp, kept between runs.
//   thumbnails [decode] [memory] [add] [many]   (default: all; memory runs 3 pairs)
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
// libjpeg's header needs FILE declared first.
#include <jpeglib.h>

#include <atomic>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app_context.hpp"
#include "app_state.hpp"
#include "assets.hpp"
#include "commands.hpp"
#include "config/config.hpp"
#include "desktop_session.hpp"
#include "gtk/gtk_app.hpp"
#include "gtk/gtk_window.hpp"
#include "gtk/pixbuf_pictures.hpp"
#include "page/freedesktop_thumbnails.hpp"
#include "page/page_events.hpp"
#include "page_script.hpp"
#include "tessel/plugins.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;
using bench::Clock;
using bench::ms_since;

constexpr int kPhotos = 50;
constexpr auto kMemoryAt = 20s;
constexpr int kAddBase = 20'000;
constexpr int kAdded = 100;
constexpr int kMany = 100'000;
// The targets are upper bounds printed beside the results: kMemoryTarget, kAddTarget and
// kDecodeTarget are ratios, kStallTarget is in milliseconds and kIdleTarget is a CPU percentage
// for one second.
constexpr double kMemoryTarget = 1.25, kStallTarget = 50, kAddTarget = 2.0, kIdleTarget = 2.0;
constexpr double kDecodeTarget = 1.15;
constexpr int kDecodePairs = 5;

// The pictures are kept here between runs, and make_pictures makes only the ones that are missing.
const fs::path kImages = "/tmp/muralto_bench_thumbnails";

// Any nonzero status from the shell ends the whole benchmark with status 1, so no later step runs
// on pictures that were never made.
void run(const std::string& command) {
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "failed: %s\n", command.c_str());
        std::exit(1);
    }
}

// n names for one picture, as hard links (a file system allows only so many links to one file). The
// linked copies lie beside the folder, so that a folder holds exactly the n pictures.
std::vector<std::string> links(const fs::path& dir, const fs::path& source, int n, const char* ext) {
    std::vector<std::string> out;
    fs::create_directories(dir);
    fs::path current;
    for (int i = 0; i < n; ++i) {
        // A new source copy starts every 20,000 names. For n = 100,000, indices 0, 20,000, …,
        // 80,000 make copies -source0 to -source4, each with 20,000 links. For n = 100, only
        // -source0 is used.
        if (i % 20'000 == 0) {
            current =
                dir.parent_path() / (dir.filename().string() + "-source" + std::to_string(i / 20'000) + ext);
            // Copies and links that already exist are kept, so a rerun reuses the earlier files
            // rather than copying again.
            if (!fs::exists(current))
                fs::copy_file(source, current);
        }
        const fs::path name = dir / ("p" + std::to_string(i) + ext);
        if (!fs::exists(name))
            fs::create_hard_link(current, name);
        out.push_back(name.string());
    }
    return out;
}

// The 50 photos, each a file of its own: the first one's colours turned by a different amount each.
std::vector<std::string> photos() {
    // Only builds the paths; make_pictures is what creates the files.
    std::vector<std::string> out;
    for (int i = 0; i < kPhotos; ++i)
        out.push_back((kImages / "photos" / ("p" + std::to_string(i) + ".jpg")).string());
    return out;
}

void make_pictures() {
    fs::create_directories(kImages);
    if (!fs::exists(kImages / "photo.jpg")) {
        std::printf("making a 6000x4000 photo with ImageMagick...\n");
        std::fflush(stdout);
        // The fixed seed makes the same plasma picture each time, so every photo derived from it
        // is the same between runs.
        run("convert -seed 7 -size 6000x4000 plasma:fractal -quality 88 " + (kImages / "photo.jpg").string());
    }
    const auto list = photos();
    // If even one of the 50 is missing, the whole folder is rebuilt, so all of them come from the
    // same base photo.
    if (!std::ranges::all_of(list, [](const std::string& p) { return fs::exists(p); })) {
        std::printf("making %d distinct photos from it...\n", kPhotos);
        std::fflush(stdout);
        fs::remove_all(kImages / "photos");
        fs::create_directories(kImages / "photos");
        std::string commands;
        // ImageMagick's -modulate takes brightness, saturation and hue. Only the hue changes:
        // photo 0 gets 100 (unchanged) and photo 49 gets 198.
        for (int i = 0; i < kPhotos; ++i)
            commands += "convert " + (kImages / "photo.jpg").string() + " -modulate 100,100," +
                        std::to_string(100 + 2 * i) + " -quality 88 " + list[static_cast<std::size_t>(i)] +
                        "\n";
        // Each line of commands is one convert call. xargs runs up to nproc of them at once, each
        // through sh.
        run("printf '%s' '" + commands + "' | xargs -P \"$(nproc)\" -I{} sh -c '{}'");
    }
    if (!fs::exists(kImages / "small.jpg"))
        run("convert -seed 3 -size 240x160 plasma:fractal -quality 88 " + (kImages / "small.jpg").string());
    // The two flat colours make tiny.png and tiny2.png different files. The list's links point at
    // the first one and the dropped folder's links at the second.
    if (!fs::exists(kImages / "tiny.png"))
        run("convert -size 64x48 xc:#3080c0 " + (kImages / "tiny.png").string());
    if (!fs::exists(kImages / "tiny2.png"))
        run("convert -size 64x48 xc:#c04030 " + (kImages / "tiny2.png").string());
}

// ---------------------------------------------------------------------------------------------------
// The child: one run of the shell and page.

struct ProcessFacts {
    // Stays 0 when smaps_rollup cannot be read, for example for a process that is gone or for pid
    // -1.
    long pss_kib = 0;
    // User plus system time in clock ticks, read from /proc/<pid>/stat.
    long cpu_ticks = 0;
};

ProcessFacts facts_of(pid_t pid) {
    ProcessFacts f;
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string line;
    while (std::getline(rollup, line))
        if (line.starts_with("Pss:"))
            f.pss_kib = std::strtol(line.c_str() + 4, nullptr, 10);
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The command name sits in parentheses and may itself contain spaces or ')', so the search is
    // for the last ')'. The text two characters after it begins at field 3, the state.
    const auto close = text.rfind(')');
    if (close != std::string::npos) {
        std::istringstream rest(text.substr(close + 2));
        std::string field;
        long utime = 0, stime = 0;
        // Counting from field 3, fields 14 and 15 are utime and stime. The loop ends early if the
        // text runs out, and the values then stay 0.
        for (int i = 3; i <= 15 && rest >> field; ++i) {
            if (i == 14)
                utime = std::stol(field);
            if (i == 15)
                stime = std::stol(field);
        }
        f.cpu_ticks = utime + stime;
    }
    return f;
}

std::vector<pid_t> tree_of(pid_t root) {
    std::vector<pid_t> out{root};
    // A breadth-first walk over a vector that grows while it is read. An index is used because
    // push_back would invalidate iterators.
    for (std::size_t i = 0; i < out.size(); ++i) {
        std::error_code ec;
        // Every thread has its own children file, so children started from any thread are found.
        // The error code lets a process that has already exited yield nothing, with no exception.
        for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(out[i]) + "/task", ec)) {
            std::ifstream children(task.path() / "children");
            pid_t child = 0;
            while (children >> child)
                out.push_back(child);
        }
    }
    return out;
}

pid_t web_process() {
    // A prefix test, so the name still matches when it is cut short at 15 characters.
    for (pid_t p : tree_of(getpid()))
        if (bench::process_name(p).starts_with("WebKitWebProces"))
            return p;
    // -1 while no web process exists yet. facts_of(-1) then reads nothing and returns zeros.
    return -1;
}

struct Child {
    // config.json is written to this folder, and commands are told that the executable lives in
    // it.
    fs::path dir = fs::current_path();
    std::unique_ptr<muralto::AppState> state =
        std::make_unique<muralto::AppState>(muralto::default_config(), std::nullopt);
    std::shared_ptr<tessel::gtk::GtkApp> app;
    std::shared_ptr<tessel::gtk::GtkWebviewWindow> window;
    WebKitWebView* view = nullptr;
    Clock::time_point started = Clock::now();
    // Raised only by the 5 ms timer, and only while watching_stalls is true. Callers reset it to 0
    // to start a new measuring window.
    double longest_stall_ms = 0;
    bool watching_stalls = false;

    tessel::Builder::Parts parts() {
        tessel::Builder::Parts p;
        using namespace tessel::plugin;
        p.plugins.push_back(clipboard_manager::init());
        p.plugins.push_back(tessel::plugin::fs::init());
        p.plugins.push_back(shell::init());
        p.plugins.push_back(http::init());
        p.plugins.push_back(dialog::init());
        p.plugins.push_back(notification::init());
        p.plugins.push_back(os::init());
        p.plugins.push_back(process::init());
        p.plugins.push_back(global_shortcut::Builder().build());
        // The handler captures this, so the Child must outlive the app it builds.
        p.invoke_handler =
            [this](tessel::App&,
                   const tessel::CommandRequest& request) -> std::optional<tessel::CommandReply> {
            muralto::CommandEnv env;
            // Points the command layer at dir/muralto_desk, so that "config.json beside the
            // executable" resolves to the file start writes.
            env.exe_path = [this]() -> std::expected<fs::path, std::error_code> {
                return dir / "muralto_desk";
            };
            env.state = [this]() -> muralto::AppState& { return *state; };
            return muralto::dispatch_command(env, request);
        };
        return p;
    }

    void start(const std::vector<std::string>& targets) {
        // Written before the app starts, so the page's first configuration request already sees
        // the target list.
        std::ofstream(dir / "config.json")
            << json({{"interval", 60}, {"random", false}, {"fileTargets", targets}}) << "\n";
        app = std::make_shared<tessel::gtk::GtkApp>(
            muralto::build_app_context(muralto::embedded_asset_table()), parts());
        if (auto ok = app->init(); !ok) {
            std::fprintf(stderr, "%s\n", ok.error().c_str());
            std::exit(1);
        }
        // The event loop's stalls: how late a 5 ms timer fires.
        watching_stalls = true;
        // A static, because a lambda passed as a plain C callback cannot capture. It holds the
        // time of the timer's last firing and is reset on each start.
        static Clock::time_point last;
        last = Clock::now();
        g_timeout_add(
            5,
            [](gpointer self) -> gboolean {
                auto* c = static_cast<Child*>(self);
                // Lateness is the gap since the last firing minus the 5 ms period. For example, a
                // firing 32 ms after the previous one counts as a 27 ms stall.
                const double late = ms_since(last) - 5;
                if (c->watching_stalls && late > c->longest_stall_ms)
                    c->longest_stall_ms = late;
                last = Clock::now();
                return G_SOURCE_CONTINUE;
            },
            this);
        app->start({});
        // The window is looked up only after app->start, under the name "muralto_desk"; any other
        // kind of window ends the child.
        window =
            std::dynamic_pointer_cast<tessel::gtk::GtkWebviewWindow>(app->get_webview_window("muralto_desk"));
        if (!window) {
            std::fprintf(stderr, "no window\n");
            std::exit(1);
        }
        view = window->web_view();
    }

    void pump_for(std::chrono::milliseconds length) {
        const auto until = Clock::now() + length;
        while (Clock::now() < until)
            g_main_context_iteration(nullptr, FALSE) || (std::this_thread::sleep_for(1ms), true);
    }

    // Runs `body` as an async function in the page; its result as text ("JS error: ..." when it threw or
    // gave no answer within `limit`).
    std::string js(const std::string& body, std::chrono::seconds limit = 60s) {
        return tessel::testing_support::run_js(view, body, static_cast<double>(limit.count()));
    }

    // Waits, polling every 50 ms, until `condition` holds in the page; false at the deadline.
    bool wait_for(const std::string& condition, std::chrono::seconds limit) {
        const auto until = Clock::now() + limit;
        while (Clock::now() < until) {
            // Boolean then String makes the answer exactly "true". "false", an error text or a
            // timeout all keep polling, and each poll pumps the loop for 50 ms so the page can
            // progress.
            if (js("return String(Boolean(" + condition + "));") == "true")
                return true;
            pump_for(50ms);
        }
        return false;
    }

    // The web process's CPU ticks once it has used at most one tick in half a second; -1 at the deadline.
    long wait_idle(std::chrono::seconds limit) {
        const auto until = Clock::now() + limit;
        // The web process is looked up once. If none is found, both readings stay 0 and the first
        // check already counts as idle.
        const pid_t web = web_process();
        long before = facts_of(web).cpu_ticks;
        while (Clock::now() < until) {
            pump_for(500ms);
            const long now = facts_of(web).cpu_ticks;
            // At most one tick in a 500 ms window counts as idle. At 100 ticks a second, that is
            // at most 10 ms of CPU.
            if (now - before <= 1)
                return now;
            before = now;
        }
        return -1;
    }
};

// A printf format whose %d is the expected count. Every list image must have loaded with a nonzero
// natural width, meaning it was decoded rather than broken.
const char* const kAllPainted =
    "(() => { const s = [...document.querySelectorAll('.imagelist img')];"
    " return s.length === %d && s.every((i) => i.complete && i.naturalWidth > 0); })()";

json child_memory(int photos) {
    std::vector<std::string> targets;
    if (photos > 0)
        targets = ::photos();
    Child c;
    c.start(targets);
    json out;
    if (!c.wait_for("document.readyState === 'complete'", 60s))
        return {{"error", "the page did not load"}};
    out["page_ms"] = ms_since(c.started);
    // Stalls during the page's own load are left out of the windows measured below.
    c.longest_stall_ms = 0;
    if (photos == 0) {
        // Two nested animation frames resolve only once a frame after this point has been
        // produced, so ready_ms is taken after the empty list has been painted.
        c.js("await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return 1;");
        out["ready_ms"] = ms_since(c.started);
    } else {
        // The page's own first frame stalls the loop as much with an empty list; the thumbnails' part
        // of the load runs from the first one shown to the last.
        if (!c.wait_for("[...document.querySelectorAll('.imagelist img')].some((i) => i.complete && "
                        "i.naturalWidth > 0)",
                        120s))
            return {{"error", "no thumbnail was shown within 120 s"}};
        out["first_ms"] = ms_since(c.started);
        // Covers the span from the page being complete to the first thumbnail being shown.
        out["start_stall_ms"] = c.longest_stall_ms;
        c.longest_stall_ms = 0;
        char condition[256];
        std::snprintf(condition, sizeof condition, kAllPainted, photos);
        if (!c.wait_for(condition, 120s))
            return {{"error", "the thumbnails were not all painted within 120 s"}};
        c.js("await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return 1;");
        out["painted_ms"] = ms_since(c.started);
    }
    // stall_ms now covers first to last thumbnail, or the final paint for an empty list.
    c.watching_stalls = false;
    out["stall_ms"] = c.longest_stall_ms;
    // Pumps until 20 s after start. If that moment has already passed, the duration is negative
    // and pump_for returns at once.
    c.pump_for(std::chrono::duration_cast<std::chrono::milliseconds>(c.started + kMemoryAt - Clock::now()));
    long tree = 0, web = 0;
    const pid_t web_pid = web_process();
    // PSS shares each shared page among the processes mapping it, so the sum over the tree counts
    // shared pages once. The tree includes this process.
    for (pid_t p : tree_of(getpid())) {
        const long pss = facts_of(p).pss_kib;
        tree += pss;
        if (p == web_pid)
            web = pss;
    }
    // KiB to MiB: for example, 307,200 KiB gives 300.0 MiB.
    out["pss_tree_mib"] = static_cast<double>(tree) / 1024.0;
    out["pss_web_mib"] = static_cast<double>(web) / 1024.0;
    return out;
}

json child_add(int base) {
    std::vector<std::string> targets;
    if (base > 0)
        targets = links(kImages / "list", kImages / "tiny.png", base, ".png");
    const fs::path added = kImages / "added";
    // The folder that will be dropped holds exactly 100 links, because their source copy lies
    // beside it.
    links(added, kImages / "tiny2.png", kAdded, ".png");
    Child c;
    c.start(targets);
    char condition[256];
    std::snprintf(condition, sizeof condition, "document.querySelectorAll('.imagelist img').length === %d",
                  base);
    if (!c.wait_for("document.readyState === 'complete'", 60s) || !c.wait_for(condition, 300s))
        return {{"error", "the list was not shown within 300 s"}};
    if (c.wait_idle(300s) < 0)
        return {{"error", "the page did not go idle within 300 s of start"}};
    // The view at the list's end, where the added pictures land, so that they are fetched and shown as
    // they are with an empty list.
    if (base > 0) {
        c.js("document.querySelector('.imagelist').lastElementChild.scrollIntoView({block: 'end'}); return "
             "1;");
        if (c.wait_idle(300s) < 0)
            return {{"error", "the page did not go idle after scrolling"}};
    }
    // The CPU reading is taken just before the drop, so busy_ms counts only the work that follows
    // it.
    const pid_t web = web_process();
    const long before = facts_of(web).cpu_ticks;
    const auto dropped = Clock::now();
    // Builds the same page event that a real drag and drop of the folder would send.
    const auto event = tessel::page_event_for(tessel::drag_drop::Drop{{added}, {}});
    c.window->send_page_event(event.name, event.payload);
    // Requires at least base + 100 images, and at least one of the images past index base to be
    // painted.
    std::snprintf(condition, sizeof condition,
                  "(() => { const s = [...document.querySelectorAll('.imagelist img')]; return s.length >= %d"
                  " && s.slice(%d).filter((i) => i.complete && i.naturalWidth > 0).length > 0; })()",
                  base + kAdded, base);
    if (!c.wait_for(condition, 600s))
        return {{"error", "the added pictures were not shown within 600 s"}};
    const long after = c.wait_idle(600s);
    if (after < 0)
        return {{"error", "the page did not go idle within 600 s of the drop"}};
    // Milliseconds per tick. For example, 37 ticks at 100 ticks a second give 370 ms.
    const double tick_ms = 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
    return {{"busy_ms", static_cast<double>(after - before) * tick_ms}, {"wall_ms", ms_since(dropped)}};
}

json child_many() {
    // 100,000 links spread over five source copies.
    std::vector<std::string> targets = links(kImages / "many", kImages / "tiny.png", kMany, ".png");
    Child c;
    c.start(targets);
    json seconds = json::array();
    pid_t web = -1;
    long last = 0;
    // One sample per whole second after start, for 15 s. A pump that starts late is shorter, but
    // it still ends at the same second mark.
    for (int s = 1; s <= 15; ++s) {
        c.pump_for(std::chrono::duration_cast<std::chrono::milliseconds>(c.started + std::chrono::seconds(s) -
                                                                         Clock::now()));
        // Until the web process appears, each second is recorded as null and the first reading
        // becomes the baseline.
        if (web < 0) {
            web = web_process();
            last = web < 0 ? 0 : facts_of(web).cpu_ticks;
            seconds.push_back(nullptr);
            continue;
        }
        const long now = facts_of(web).cpu_ticks;
        // The tick difference over one second as a percentage of one core. For example, 25 ticks
        // at 100 ticks a second give 25%.
        seconds.push_back(static_cast<double>(now - last) * 100.0 /
                          static_cast<double>(sysconf(_SC_CLK_TCK)));
        last = now;
    }
    return {{"cpu_percent", seconds}};
}

int child_main(const std::string& scenario, int n) {
    gtk_init(nullptr, nullptr);
    // Any scenario other than memory or add runs child_many.
    json result = scenario == "memory" ? child_memory(n) : scenario == "add" ? child_add(n) : child_many();
    // The temporary ofstream is closed at the end of this statement, so the file is complete
    // before _Exit.
    std::ofstream(fs::current_path() / "result.json") << result.dump() << "\n";
    std::fflush(nullptr);
    // _Exit ends the process at once, with no destructors or atexit handlers. C streams are
    // flushed just before it.
    std::_Exit(0);
}

// ---------------------------------------------------------------------------------------------------
// The parent: runs and figures.

json run_child(const std::string& scenario, int n, std::chrono::seconds limit) {
    bench::DesktopSession session;
    // Runs this same executable in child mode inside a fresh desktop session. The parent reads
    // result.json back from the session's app folder.
    const pid_t pid = session.start("/proc/self/exe", {"--child", scenario, std::to_string(n)});
    const auto until = Clock::now() + limit;
    int status = 0;
    // Polls every 100 ms. If the limit passes first, the program is stopped and an error is
    // returned in place of a result.
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (Clock::now() > until) {
            session.stop_program();
            return {{"error", "the run did not end in time"}};
        }
        std::this_thread::sleep_for(100ms);
    }
    session.forget_program();
    std::ifstream in(session.app_dir() / "result.json");
    // With exceptions off, a missing or malformed file gives a discarded value, not an exception.
    auto parsed = json::parse(in, nullptr, false);
    return parsed.is_discarded() ? json{{"error", "no result"}} : parsed;
}

// libjpeg decoding each file at 1/8 scale to its last row, the files shared out over every core.
double libjpeg_ms(const std::vector<std::string>& files) {
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        // The atomic counter hands each thread the next unclaimed file until the list is used up.
        // A file that cannot be opened is skipped.
        for (std::size_t i; (i = next++) < files.size();) {
            FILE* f = std::fopen(files[i].c_str(), "rb");
            if (!f)
                continue;
            jpeg_decompress_struct cinfo{};
            jpeg_error_mgr err{};
            cinfo.err = jpeg_std_error(&err);
            jpeg_create_decompress(&cinfo);
            jpeg_stdio_src(&cinfo, f);
            jpeg_read_header(&cinfo, TRUE);
            cinfo.scale_num = 1;
            // At 1/8 scale a 6000x4000 photo decodes to 750x500.
            cinfo.scale_denom = 8;
            jpeg_start_decompress(&cinfo);
            std::vector<JSAMPLE> row(static_cast<std::size_t>(cinfo.output_width) *
                                     static_cast<std::size_t>(cinfo.output_components));
            // Rows are read one at a time into a single buffer and thrown away; only the decoding
            // time counts.
            JSAMPROW rows[1] = {row.data()};
            while (cinfo.output_scanline < cinfo.output_height)
                jpeg_read_scanlines(&cinfo, rows, 1);
            jpeg_finish_decompress(&cinfo);
            jpeg_destroy_decompress(&cinfo);
            std::fclose(f);
        }
    };
    const auto start = Clock::now();
    std::vector<std::thread> threads;
    // hardware_concurrency may report 0, so at least one thread is always used.
    for (unsigned t = 0; t < std::max(std::thread::hardware_concurrency(), 1u); ++t)
        threads.emplace_back(work);
    for (auto& t : threads)
        t.join();
    return ms_since(start);
}

// The shell's pool, decoder and a cold desktop cache making the thumbnails the page asks for.
double shell_thumbnails_ms(const std::vector<std::string>& files) {
    const fs::path cache_dir = kImages / "cold-cache";
    // The cache is removed before and after each run, so every run starts cold.
    fs::remove_all(cache_dir);
    tessel::gtk::PixbufDecoder decoder;
    tessel::FreedesktopThumbnailCache cache(cache_dir / "thumbnails");
    std::atomic<int> done{0}, made{0};
    const auto start = Clock::now();
    {
        // The pool lives in an inner block, so it is destroyed before the time is taken. The
        // decoder and cache it uses by reference outlive it.
        tessel::ThumbnailPool pool(tessel::ThumbnailPool::default_threads());
        for (const auto& file : files)
            pool.submit([&, file] {
                // Asks for 120-pixel thumbnails; made counts only the successful ones.
                if (tessel::make_thumbnail(file, 120, decoder, &cache))
                    ++made;
                ++done;
            });
        // Waits on done, not made, so failed thumbnails still let the wait end.
        while (done < static_cast<int>(files.size()))
            std::this_thread::sleep_for(1ms);
    }
    const double ms = ms_since(start);
    // A shortfall is reported, but its time is still returned and counted.
    if (made != static_cast<int>(files.size()))
        std::printf("  only %d of %zu thumbnails were made\n", made.load(), files.size());
    fs::remove_all(cache_dir);
    return ms;
}

void bench_decode() {
    const auto files = photos();
    std::printf("decoding %d distinct 6000x4000 photos to thumbnails: the shell's pool (%u threads) against "
                "libjpeg at 1/8 on %u threads (%d pairs)\n",
                kPhotos, tessel::ThumbnailPool::default_threads(), std::thread::hardware_concurrency(),
                kDecodePairs);
    // The warm-up result is discarded; it only loads the files into the page cache.
    libjpeg_ms(files); // the files into the page cache
    std::vector<double> shell, limit, ratios;
    for (int i = 0; i < kDecodePairs; ++i) {
        shell.push_back(shell_thumbnails_ms(files));
        limit.push_back(libjpeg_ms(files));
        // Each pair gives its own ratio, and the median of these ratios is printed.
        ratios.push_back(shell.back() / limit.back());
        std::printf("    pair %d: %.0f ms / %.0f ms\n", i + 1, shell.back(), limit.back());
    }
    std::printf("  decoding phase                     %8.0f ms   %8.0f ms    ratio %.3f  (target <= %.2f)\n",
                bench::median(shell), bench::median(limit), bench::median(ratios), kDecodeTarget);
}

bool failed(const json& j, const char* what) {
    if (!j.contains("error"))
        return false;
    std::printf("  %s: %s\n", what, j["error"].get<std::string>().c_str());
    return true;
}

void bench_memory() {
    std::printf("memory and first paint: %d photos of 6000x4000 against an empty list (3 pairs)\n", kPhotos);
    std::vector<double> tree50, tree0, web50, web0, painted, ready, stalls, start_stalls, empty_stalls;
    for (int i = 0; i < 3; ++i) {
        // Each pair runs the 50 photos, then the empty list, each with a 200 s limit.
        const json full = run_child("memory", kPhotos, 200s), empty = run_child("memory", 0, 200s);
        // A failed pair is skipped entirely, so all the vectors stay the same length.
        if (failed(full, "photos") || failed(empty, "empty"))
            continue;
        tree50.push_back(full["pss_tree_mib"]);
        web50.push_back(full["pss_web_mib"]);
        tree0.push_back(empty["pss_tree_mib"]);
        web0.push_back(empty["pss_web_mib"]);
        painted.push_back(full["painted_ms"]);
        ready.push_back(empty["ready_ms"]);
        std::printf(
            "    pair %d: page complete %.0f / %.0f ms; first thumbnail %.0f ms, last %.0f ms; empty list "
            "painted %.0f ms\n",
            i + 1, full["page_ms"].get<double>(), empty["page_ms"].get<double>(),
            full["first_ms"].get<double>(), full["painted_ms"].get<double>(),
            empty["ready_ms"].get<double>());
        stalls.push_back(full["stall_ms"]);
        // The larger of load-to-first and first-to-last gives the longest stall from the load
        // event on.
        start_stalls.push_back(
            std::max(full["start_stall_ms"].get<double>(), full["stall_ms"].get<double>()));
        empty_stalls.push_back(empty["stall_ms"]);
    }
    if (tree50.empty())
        return;
    // The libjpeg limit is measured once, after all the runs.
    const double decodes = libjpeg_ms(photos());
    const double t50 = bench::median(tree50), t0 = bench::median(tree0);
    std::printf("  PSS of the process tree at 20 s    %8.1f MiB  %8.1f MiB   ratio %.3f  (target <= %.2f)\n",
                t50, t0, t50 / t0, kMemoryTarget);
    std::printf("  PSS of the web process alone       %8.1f MiB  %8.1f MiB   ratio %.3f\n",
                bench::median(web50), bench::median(web0), bench::median(web50) / bench::median(web0));
    // The expected time for the last thumbnail is the empty start plus the decode limit. For
    // example, 800 ms + 1200 ms = 2000 ms, so a painted time of 2300 ms gives a ratio of 1.15.
    const double base = bench::median(ready) + decodes;
    std::printf(
        "  last thumbnail painted             %8.0f ms   %8.0f ms    ratio %.3f  (empty start %.0f ms + "
        "libjpeg's 1/8 decode of the %d photos on every core %.0f ms)\n",
        bench::median(painted), base, bench::median(painted) / base, bench::median(ready), kPhotos, decodes);
    double worst = 0;
    for (double s : stalls)
        worst = std::max(worst, s);
    std::printf(
        "  longest event-loop stall, first to last thumbnail %6.1f ms (median), %.1f ms (worst)  (target <= "
        "%.0f)\n",
        bench::median(stalls), worst, kStallTarget);
    std::printf("  longest stall from the page's load event on       %6.1f ms, with an empty list %.1f ms\n",
                bench::median(start_stalls), bench::median(empty_stalls));
}

void bench_add() {
    std::printf("page busy after a drop of %d pictures: on a list of %d scrolled to its end against an empty "
                "list\n",
                kAdded, kAddBase);
    // The large list gets the longer limit.
    const json big = run_child("add", kAddBase, 1500s), empty = run_child("add", 0, 600s);
    if (failed(big, "large list") || failed(empty, "empty list"))
        return;
    const double a = big["busy_ms"], b = empty["busy_ms"];
    std::printf("  web process CPU until idle         %8.0f ms   %8.0f ms    ratio %.3f  (target <= %.2f)\n",
                a, b, a / std::max(b, 1.0), kAddTarget);
    std::printf("  wall time until idle               %8.0f ms   %8.0f ms\n", big["wall_ms"].get<double>(),
                empty["wall_ms"].get<double>());
}

void bench_many() {
    std::printf("web process CPU with %d pictures in the list at start, second by second\n", kMany);
    const json r = run_child("many", kMany, 300s);
    if (failed(r, "run"))
        return;
    std::printf("  ");
    int idle_from = -1;
    const auto& cpu = r["cpu_percent"];
    // Index s holds the interval from second s to second s + 1. Null entries print as "-".
    for (std::size_t s = 0; s < cpu.size(); ++s) {
        if (cpu[s].is_null()) {
            std::printf(" -");
            continue;
        }
        const double v = cpu[s];
        std::printf(" %.0f", v);
        // A value below the target starts an idle stretch, and any value at or above it resets the
        // stretch. idle_from thus ends at the start of the final idle stretch, or -1 if the last
        // second was busy.
        if (v < kIdleTarget && idle_from < 0)
            idle_from = static_cast<int>(s);
        if (v >= kIdleTarget)
            idle_from = -1;
    }
    std::printf(" %%\n");
    double window = 0;
    // The mean of the intervals from 10 s to 12 s, built by halving and adding the two values; a
    // null counts as 0.
    for (std::size_t s = 10; s < cpu.size() && s < 12; ++s)
        window += cpu[s].is_null() ? 0 : cpu[s].get<double>() / 2;
    std::printf("  CPU in seconds 10-12: %.1f%%  (target < %.0f%%); idle for good from second %d\n", window,
                kIdleTarget, idle_from < 0 ? -1 : idle_from);
}

} // namespace

int main(int argc, char** argv) {
    // Child mode is only the exact form "--child <scenario> <n>".
    if (argc == 4 && std::string(argv[1]) == "--child")
        return child_main(argv[2], std::atoi(argv[3]));
    // Line buffering makes each progress line appear as it is printed, even when output goes to a
    // pipe.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    make_pictures();
    std::set<std::string> chosen(argv + 1, argv + argc);
    // No arguments select every scenario. Names that match no scenario select nothing.
    auto wanted = [&](const char* name) { return chosen.empty() || chosen.contains(name); };
    if (wanted("decode"))
        bench_decode();
    if (wanted("memory"))
        bench_memory();
    if (wanted("add"))
        bench_add();
    if (wanted("many"))
        bench_many();
}
