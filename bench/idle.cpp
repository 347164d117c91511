// Wake-ups of muralto_desk left alone for two minutes with the window hidden and `interval` 30: the
// context switches of every thread of the program and of its web view helpers over that time, from
// /proc/<pid>/task/<tid>/status. A thread that sleeps until it has work switches once per wake-up.
//   idle [seconds]   (default 120)
#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "desktop_session.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using bench::Clock;

constexpr int kInterval = 30;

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
                if (line.starts_with("voluntary_ctxt_switches:")) t.voluntary = std::atol(line.c_str() + 24);
                if (line.starts_with("nonvoluntary_ctxt_switches:")) t.involuntary = std::atol(line.c_str() + 27);
            }
            out.emplace(std::stol(task.path().filename().string()), t);
        }
    }
    return out;
}

// Asks the window to close the way a window manager does; the program hides it and lives on.
bool send_close(const std::string& display, unsigned long window) {
    Display* x = XOpenDisplay(display.c_str());
    if (!x) return false;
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
const char* meaning(const ThreadCount& t, bool main_process) {
    if (main_process && t.name == "muralto_desk") return "GTK main loop";
    if (t.name == "gmain") return "GLib worker context (file monitors, GSettings)";
    if (t.name == "gdbus") return "GDBus worker";
    if (t.name == "pool-spawner" || t.name.starts_with("pool")) return "GLib thread pool";
    if (main_process) return "shell or program thread (the scheduler among them)";
    return "web view helper thread";
}

} // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::max(10, std::atoi(argv[1])) : 120;
    bench::DesktopSession session;
    const fs::path images = session.app_dir().parent_path() / "images";
    fs::create_directories(images);
    fs::copy_file(BENCH_IMAGES "/32x32.png", images / "a.png");
    fs::copy_file(BENCH_IMAGES "/icon.png", images / "b.png");
    std::ofstream(session.app_dir() / "config.json")
        << "{\"interval\": " << kInterval << ", \"random\": false, \"fileTargets\": [\"" << (images / "a.png").string()
        << "\", \"" << (images / "b.png").string() << "\"]}\n";

    bench::OpenWatch watch(session.app_dir(), "config.json");
    const pid_t pid = session.start(BENCH_PROGRAM);
    if (!watch.wait(2, session.started() + 60s)) {
        std::fprintf(stderr, "the page did not load within 60 s\n");
        return 1;
    }
    std::this_thread::sleep_for(2s);
    const std::string id = session.run_tool({"xdotool", "search", "--name", "^Muralto Desk$"});
    if (id.empty() || !send_close(session.display(), std::strtoul(id.c_str(), nullptr, 10))) {
        std::fprintf(stderr, "the main window was not found\n");
        return 1;
    }
    for (int i = 0; i < 50; ++i) {
        if (session.run_tool({"xdotool", "search", "--onlyvisible", "--name", "^Muralto Desk$"}).empty()) break;
        std::this_thread::sleep_for(100ms);
    }
    if (!session.run_tool({"xdotool", "search", "--onlyvisible", "--name", "^Muralto Desk$"}).empty()) {
        std::fprintf(stderr, "the window did not hide\n");
        return 1;
    }
    std::this_thread::sleep_for(3s);

    const auto tree = session.process_tree();
    const auto before = snapshot(tree);
    std::printf("idle: window hidden, interval %d s, watching %d s (%d scheduler passes due)\n", kInterval, seconds,
                seconds / kInterval);
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const auto after = snapshot(tree);

    std::printf("  %-8s %-20s %-16s %10s %12s  %s\n", "tid", "process", "thread", "voluntary", "involuntary",
                "what it is");
    std::map<std::string, long> per_process;
    for (const auto& [tid, now] : after) {
        const auto was = before.find(tid);
        const long vol = now.voluntary - (was == before.end() ? 0 : was->second.voluntary);
        const long invol = now.involuntary - (was == before.end() ? 0 : was->second.involuntary);
        per_process[now.process] += vol + invol;
        if (vol + invol == 0) continue;
        std::printf("  %-8d %-20s %-16s %10ld %12ld  %s%s\n", tid, now.process.c_str(), now.name.c_str(), vol, invol,
                    meaning(now, now.pid == pid), was == before.end() ? " (new)" : "");
    }
    std::size_t quiet = 0;
    for (const auto& [tid, now] : after) {
        const auto was = before.find(tid);
        if (was != before.end() && now.voluntary == was->second.voluntary && now.involuntary == was->second.involuntary)
            ++quiet;
    }
    std::printf("  %zu threads did not wake at all\n", quiet);
    for (const auto& [process, count] : per_process)
        std::printf("  %-20s %6ld switches in %d s (%.2f per second)\n", process.c_str(), count, seconds,
                    static_cast<double>(count) / seconds);
    return 0;
}
