// muralto_desk left alone with `interval` 30, beside a bare WebKitGTK window with the same page, each on
// a desktop of its own (window manager and tray): the CPU time of the whole process tree (the program
// and its web view helpers, from /proc/<pid>/stat) and its wake-ups (the voluntary context switches of
// every thread, from /proc/<pid>/task/<tid>/status) over one watch each with the window shown, minimized
// and hidden. A thread that sleeps until it has work switches at least once per wake-up.
//   idle [seconds]   (per watch, default 60)
#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "desktop_session.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using bench::Clock;

constexpr int kInterval = 30;
constexpr auto kSample = 100ms;

struct ThreadCount {
    pid_t pid = 0;
    std::string process;
    std::string name;
    long voluntary = 0;
    long involuntary = 0;
};

std::map<pid_t, ThreadCount> snapshot(const std::vector<pid_t>& tree) {
    std::map<pid_t, ThreadCount> out;
    for (pid_t pid : tree) {
        const std::string process = bench::process_name(pid);
        std::error_code ec;
        for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
            ThreadCount t{pid, process, {}, 0, 0};
            std::getline(std::ifstream(task.path() / "comm"), t.name);
            std::ifstream status(task.path() / "status");
            std::string line;
            while (std::getline(status, line)) {
                if (line.starts_with("voluntary_ctxt_switches:"))
                    t.voluntary = std::atol(line.c_str() + 24);
                if (line.starts_with("nonvoluntary_ctxt_switches:"))
                    t.involuntary = std::atol(line.c_str() + 27);
            }
            out.emplace(std::stol(task.path().filename().string()), t);
        }
    }
    return out;
}

double cpu_ms(const std::vector<pid_t>& tree) {
    double total = 0;
    for (pid_t pid : tree)
        total += bench::cpu_ms(pid);
    return total;
}

long voluntary_total(const std::map<pid_t, ThreadCount>& before, const std::map<pid_t, ThreadCount>& after) {
    long total = 0;
    for (const auto& [tid, now] : after) {
        const auto was = before.find(tid);
        total += now.voluntary - (was == before.end() ? 0 : was->second.voluntary);
    }
    return total;
}

// Asks the window to close the way a window manager does; the program hides it and lives on.
bool send_close(const std::string& display, unsigned long window) {
    Display* x = XOpenDisplay(display.c_str());
    if (!x)
        return false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(x, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(x, window, False, NoEventMask, &event);
    XSync(x, False);
    XCloseDisplay(x);
    return true;
}

// What a thread's name says it is for, as far as this program goes.
const char* meaning(const ThreadCount& t, bool main_thread, bool main_process) {
    if (main_thread)
        return "GTK main loop";
    if (t.name == "PressureMonitor")
        return "WebKit memory-pressure poll";
    if (t.name == "ReceiveQueue")
        return "WebKit IPC receiver";
    if (t.name == "gmain")
        return "GLib worker context (file monitors, GSettings)";
    if (t.name == "gdbus")
        return "GDBus worker";
    if (t.name == "pool-spawner" || t.name.starts_with("pool"))
        return "GLib thread pool";
    if (main_process && t.name == "muralto_desk")
        return "a thread of the program (the scheduler task is one)";
    if (main_process)
        return "a thread of WebKit or GTK in the program";
    return "web view helper thread";
}

struct Watched {
    const char* name;
    const char* executable;
    const char* title;
    int opens_before_page;
    std::unique_ptr<bench::DesktopSession> session;
    pid_t pid = 0;
    std::vector<pid_t> tree;
    std::map<pid_t, ThreadCount> before;
    std::map<pid_t, std::vector<int>> woke; // the samples in which each thread woke
    unsigned long window = 0;
    double cpu_before = 0;
};

struct PhaseResult {
    double cpu_ms = 0;
    long switches = 0;
};

std::string window_state(bench::DesktopSession& session, unsigned long window) {
    const std::string text = session.run_tool({"xprop", "-id", std::to_string(window), "WM_STATE"});
    if (text.find("window state: Normal") != std::string::npos)
        return "shown";
    if (text.find("window state: Iconic") != std::string::npos)
        return "minimized";
    return "hidden";
}

bool wait_state(Watched& w, const std::string& state) {
    for (int i = 0; i < 100; ++i) {
        if (window_state(*w.session, w.window) == state)
            return true;
        std::this_thread::sleep_for(100ms);
    }
    std::fprintf(stderr, "%s: the window is %s, not %s\n", w.name, window_state(*w.session, w.window).c_str(),
                 state.c_str());
    return false;
}

// Starts the executable on a desktop with a window manager and a tray, with the scheduler's
// configuration, and waits for its page and its shown window.
bool start_shown(Watched& w) {
    w.session = std::make_unique<bench::DesktopSession>();
    auto& session = *w.session;
    session.start_desktop();
    const fs::path images = session.app_dir().parent_path() / "images";
    fs::create_directories(images);
    fs::copy_file(BENCH_IMAGES "/32x32.png", images / "a.png");
    fs::copy_file(BENCH_IMAGES "/icon.png", images / "b.png");
    std::ofstream(session.app_dir() / "config.json")
        << "{\"interval\": " << kInterval << ", \"random\": false, \"fileTargets\": [\""
        << (images / "a.png").string() << "\", \"" << (images / "b.png").string() << "\"]}\n";
    bench::OpenWatch watch(session.app_dir(), "config.json");
    w.pid = session.start(w.executable);
    if (!watch.wait(w.opens_before_page + 1, session.started() + 60s)) {
        std::fprintf(stderr, "%s: the page did not load within 60 s\n", w.name);
        return false;
    }
    const std::string pattern = std::string("^") + w.title + "$";
    const std::string id = session.run_tool({"xdotool", "search", "--name", pattern});
    w.window = std::strtoul(id.c_str(), nullptr, 10);
    if (w.window == 0) {
        std::fprintf(stderr, "%s: the window was not found\n", w.name);
        return false;
    }
    return wait_state(w, "shown");
}

bool minimize(Watched& w) {
    w.session->run_tool({"xdotool", "windowminimize", std::to_string(w.window)});
    return wait_state(w, "minimized");
}

// Closes the window the way a window manager does; with a tray there, both hide it and live on.
bool hide(Watched& w) {
    if (!send_close(w.session->display(), w.window)) {
        std::fprintf(stderr, "%s: no display\n", w.name);
        return false;
    }
    return wait_state(w, "hidden");
}

// The moments (seconds into the watch) at which a thread woke, runs of neighbouring samples as one.
std::vector<double> moments(const Watched& w, pid_t tid) {
    std::vector<double> out;
    const auto found = w.woke.find(tid);
    if (found == w.woke.end())
        return out;
    int last = -10;
    for (int slot : found->second) {
        if (slot > last + 2)
            out.push_back(slot * std::chrono::duration<double>(kSample).count());
        last = slot;
    }
    return out;
}

long report(const Watched& w, const std::map<pid_t, ThreadCount>& after) {
    std::printf("%s (pid %d):\n", w.name, w.pid);
    std::printf("  %-8s %-16s %-16s %9s %11s %7s  %s\n", "tid", "process", "thread", "voluntary",
                "involuntary", "woke at", "what it is");
    std::map<std::string, long> per_process;
    std::size_t quiet = 0;
    long total = 0;
    for (const auto& [tid, now] : after) {
        const auto was = w.before.find(tid);
        const long vol = now.voluntary - (was == w.before.end() ? 0 : was->second.voluntary);
        const long invol = now.involuntary - (was == w.before.end() ? 0 : was->second.involuntary);
        per_process[now.process] += vol;
        total += vol;
        if (vol + invol == 0) {
            ++quiet;
            continue;
        }
        std::printf("  %-8d %-16s %-16s %9ld %11ld %7zu  %s%s\n", tid, now.process.c_str(), now.name.c_str(),
                    vol, invol, moments(w, tid).size(), meaning(now, tid == w.pid, now.pid == w.pid),
                    was == w.before.end() ? " (new)" : "");
        const auto at = moments(w, tid);
        if (!at.empty() && at.size() <= 12) {
            std::printf("  %8s woke at s:", "");
            for (double t : at)
                std::printf(" %.1f", t);
            std::printf("\n");
        }
    }
    std::printf("  %zu other threads did not run at all\n", quiet);
    for (const auto& [process, count] : per_process)
        std::printf("  %-16s %6ld voluntary switches\n", process.c_str(), count);
    return total;
}

// Watches both for `seconds`, sampled every 100 ms: a thread whose count grew in a sample woke in it, which
// tells one wake-up at a pass from a steady tick.
std::pair<PhaseResult, PhaseResult> watch(Watched& program, Watched& bare, int seconds) {
    std::map<pid_t, ThreadCount> program_after, bare_after;
    for (auto [w, last] : {std::pair{&program, &program_after}, std::pair{&bare, &bare_after}}) {
        w->tree = w->session->process_tree();
        w->before = snapshot(w->tree);
        w->woke.clear();
        w->cpu_before = cpu_ms(w->tree);
        *last = w->before;
    }
    const auto start = Clock::now();
    for (int slot = 1; Clock::now() < start + std::chrono::seconds(seconds); ++slot) {
        std::this_thread::sleep_until(start + slot * kSample);
        for (auto [w, last] : {std::pair{&program, &program_after}, std::pair{&bare, &bare_after}}) {
            auto now = snapshot(w->tree);
            for (const auto& [tid, t] : now) {
                const auto was = last->find(tid);
                if (was == last->end() || t.voluntary > was->second.voluntary)
                    w->woke[tid].push_back(slot);
            }
            *last = std::move(now);
        }
    }
    const PhaseResult a{cpu_ms(program.tree) - program.cpu_before,
                        voluntary_total(program.before, program_after)};
    const PhaseResult b{cpu_ms(bare.tree) - bare.cpu_before, voluntary_total(bare.before, bare_after)};
    return {a, b};
}

} // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::max(10, std::atoi(argv[1])) : 60;
    // Both run at the same time, each on a display of its own: the company weighs on both alike.
    Watched program{"muralto_desk", BENCH_PROGRAM, "Muralto Desk", 1, nullptr, 0, {}, {}, {}};
    Watched bare{"bare_webview (baseline: the same page in a plain WebKitGTK window)",
                 BENCH_BARE,
                 "Bare WebView",
                 0,
                 nullptr,
                 0,
                 {},
                 {},
                 {}};
    try {
        if (!start_shown(program) || !start_shown(bare))
            return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "idle: %s\n", e.what());
        return 1;
    }
    std::printf("idle: interval %d s, %d s per watch (%d scheduler passes due); A = muralto_desk, B = bare "
                "WebKitGTK window, each on a desktop of its own with a window manager and a tray\n",
                kInterval, seconds, seconds / kInterval);
    std::printf("  %-10s %12s %12s %7s   %12s %12s %7s\n", "window", "A CPU ms", "B CPU ms", "ratio",
                "A wake-ups", "B wake-ups", "ratio");
    std::fflush(stdout);
    struct Phase {
        const char* name;
        bool (*enter)(Watched&);
    };
    const Phase phases[] = {{"shown", nullptr}, {"minimized", minimize}, {"hidden", hide}};
    for (const Phase& phase : phases) {
        if (phase.enter && (!phase.enter(program) || !phase.enter(bare)))
            return 1;
        std::this_thread::sleep_for(3s); // the change itself is not idling
        const auto [a, b] = watch(program, bare, seconds);
        std::printf("  %-10s %12.0f %12.0f %7.2f   %12ld %12ld %7.2f\n", phase.name, a.cpu_ms, b.cpu_ms,
                    a.cpu_ms / std::max(1.0, b.cpu_ms), a.switches, b.switches,
                    static_cast<double>(a.switches) / static_cast<double>(std::max(1L, b.switches)));
        std::fflush(stdout);
    }
    // The threads of the last watch, with the window hidden: where the wake-ups come from.
    for (Watched* w : {&program, &bare})
        report(*w, snapshot(w->tree));
    std::printf(
        "Reading: the scheduler task is the program's thread that wakes once per interval; threads that wake"
        " at those same moments follow from the pass (the wallpaper write and its change notices); a thread"
        " that also wakes in the baseline is WebKit's or GTK's own.\n");
    std::printf(
        "'woke at' counts the separate moments (samples of %lld ms, neighbours merged) a thread woke in.\n",
        static_cast<long long>(kSample.count()));
    return 0;
}
