// A long target list at start-up: muralto_desk with 100,000 targets in config.json against the same start
// with an empty list, in turns, each on a display of its own with no window manager. It reports the time
// from the spawn until the main window is mapped (the X server's MapNotify) and until the page asks for
// its configuration (its open of config.json), the event loop's longest stall from the map until 10 s
// after that request (the round trip of _NET_WM_PING, which GTK answers from its main loop, sent every
// 5 ms), and the main process's PSS at the end against the empty list's plus the list's own size (its
// path texts).
//   big_list [pairs] [program]   (default 3 pairs after one warm-up pair, the program built with it)
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "desktop_session.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using bench::Clock;

constexpr int kTargets = 100'000;
constexpr auto kWatch = 10s;
constexpr auto kPingEvery = 5ms;
constexpr auto kDeadline = 90s;
constexpr double kMapTarget = 1.2, kStallTarget = 50, kMemoryTarget = 1.3;

struct Sample {
    double mapped_ms = 0;
    double page_ms = 0;
    double stall_ms = 0;
    double pss_mib = 0;
    bool ok = false;
};

// The X side: the root window's substructure, where a toplevel's map is told and where GTK sends its
// answer to a ping.
class XSession {
  public:
    explicit XSession(const std::string& name) : x_(XOpenDisplay(name.c_str())) {
        if (!x_)
            return;
        XSelectInput(x_, DefaultRootWindow(x_), SubstructureNotifyMask);
        protocols_ = XInternAtom(x_, "WM_PROTOCOLS", False);
        ping_ = XInternAtom(x_, "_NET_WM_PING", False);
        XSync(x_, False);
    }
    ~XSession() {
        if (x_)
            XCloseDisplay(x_);
    }
    XSession(const XSession&) = delete;
    XSession& operator=(const XSession&) = delete;
    bool open() const { return x_ != nullptr; }

    // Waits for the map of the toplevel named `title`.
    std::optional<Window> wait_map(const char* title, Clock::time_point deadline) {
        while (Clock::now() < deadline) {
            XEvent event;
            if (!next_event(event, deadline))
                continue;
            if (event.type != MapNotify)
                continue;
            char* name = nullptr;
            const bool same = XFetchName(x_, event.xmap.window, &name) && name && std::string(name) == title;
            if (name)
                XFree(name);
            if (same)
                return event.xmap.window;
        }
        return std::nullopt;
    }

    // One ping's round trip in milliseconds, or nothing when no answer came by the deadline.
    std::optional<double> ping(Window window, Clock::time_point deadline) {
        const long serial = ++serial_;
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = protocols_;
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(ping_);
        event.xclient.data.l[1] = serial; // the time field, which the answer carries back
        event.xclient.data.l[2] = static_cast<long>(window);
        const auto sent = Clock::now();
        XSendEvent(x_, window, False, NoEventMask, &event);
        XFlush(x_);
        while (Clock::now() < deadline) {
            XEvent answer;
            if (!next_event(answer, deadline))
                continue;
            if (answer.type == ClientMessage && answer.xclient.message_type == protocols_ &&
                static_cast<Atom>(answer.xclient.data.l[0]) == ping_ && answer.xclient.data.l[1] == serial)
                return bench::ms_since(sent);
        }
        return std::nullopt;
    }

  private:
    bool next_event(XEvent& event, Clock::time_point deadline) {
        if (XPending(x_) == 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            pollfd p{ConnectionNumber(x_), POLLIN, 0};
            if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) != 1)
                return false;
            if (XPending(x_) == 0)
                return false;
        }
        XNextEvent(x_, &event);
        return true;
    }

    ::Display* x_ = nullptr;
    Atom protocols_ = 0;
    Atom ping_ = 0;
    long serial_ = 0;
};

// `count` names of one small picture, hard links in a folder kept between runs.
std::vector<std::string> pictures(int count) {
    const fs::path folder = "/tmp/muralto_bench_big_list";
    fs::create_directories(folder);
    const fs::path source = folder / "source.png";
    if (!fs::exists(source) &&
        std::system(("convert -size 64x48 xc:#3080c0 " + source.string()).c_str()) != 0)
        std::exit(1);
    std::vector<std::string> out;
    out.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        // A file system allows only so many links to one file: a copy of the picture per 20,000.
        const fs::path copy = folder / ("source_" + std::to_string(i / 20'000) + ".png");
        if (!fs::exists(copy))
            fs::copy_file(source, copy);
        const fs::path name = folder / ("picture_" + std::to_string(i) + ".png");
        if (!fs::exists(name))
            fs::create_hard_link(copy, name);
        out.push_back(name.string());
    }
    return out;
}

void write_config(const fs::path& file, const std::vector<std::string>& targets) {
    std::ofstream out(file);
    out << R"({"interval": 60, "random": false, "fileTargets": [)";
    for (std::size_t i = 0; i < targets.size(); ++i)
        out << (i ? "," : "") << '"' << targets[i] << '"';
    out << "]}\n";
}

Sample run_once(const char* program, const std::vector<std::string>& targets) {
    bench::DesktopSession session;
    write_config(session.app_dir() / "config.json", targets);
    XSession display(session.display());
    Sample s;
    if (!display.open())
        return s;
    bench::OpenWatch watch(session.app_dir(), "config.json");
    const pid_t pid = session.start(program);
    const auto deadline = session.started() + kDeadline;
    const auto window = display.wait_map("Muralto Desk", deadline);
    if (!window) {
        std::fprintf(stderr, "the window was not mapped within %llds\n",
                     static_cast<long long>(kDeadline.count()));
        return s;
    }
    s.mapped_ms = bench::ms_since(session.started());
    // The start-up read is the first open, the page's request the second; the pings go on meanwhile.
    std::optional<Clock::time_point> asked;
    std::optional<Clock::time_point> end;
    while (!end || Clock::now() < *end) {
        const auto round = Clock::now();
        const auto trip = display.ping(*window, round + kDeadline);
        if (!trip) {
            std::fprintf(stderr, "a ping went unanswered\n");
            return s;
        }
        s.stall_ms = std::max(s.stall_ms, *trip);
        if (!asked) {
            // Waits out the rest of the ping's turn on the watch.
            asked = watch.wait(2, round + kPingEvery);
            if (asked) {
                s.page_ms = std::chrono::duration<double, std::milli>(*asked - session.started()).count();
                end = *asked + kWatch;
            } else if (Clock::now() > deadline) {
                std::fprintf(stderr, "the page did not ask for its configuration\n");
                return s;
            }
        }
        std::this_thread::sleep_until(round + kPingEvery);
    }
    s.pss_mib = bench::pss_mib(pid);
    s.ok = s.pss_mib > 0;
    return s;
}

void print_row(const char* what, const std::vector<double>& a, const std::vector<double>& b) {
    std::printf("  %-34s %9.1f %9.1f   ratio of medians %.3f\n", what, bench::median(a), bench::median(b),
                bench::median(a) / bench::median(b));
}

} // namespace

int main(int argc, char** argv) {
    const int pairs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const char* program = argc > 2 ? argv[2] : BENCH_PROGRAM;
    const std::vector<std::string> many = pictures(kTargets);
    const std::vector<std::string> none;
    double list_mib = 0;
    for (const std::string& target : many)
        list_mib += static_cast<double>(target.size()) / (1024.0 * 1024.0);
    std::printf(
        "big list: A = %d targets in config.json, B = an empty list; %d pairs after one warm-up pair\n",
        kTargets, pairs);
    std::vector<double> mapped[2], page[2], stall[2], pss[2];
    for (int i = 0; i <= pairs; ++i) {
        // A B, then B A: a drift in the machine's speed weighs on both alike.
        Sample a, b;
        if (i % 2 == 0) {
            a = run_once(program, many);
            b = run_once(program, none);
        } else {
            b = run_once(program, none);
            a = run_once(program, many);
        }
        std::printf("  %-7s %d  A mapped %7.1f ms, page %7.1f ms, stall %6.1f ms, PSS %6.1f MiB   "
                    "B mapped %7.1f ms, page %7.1f ms, stall %6.1f ms, PSS %6.1f MiB\n",
                    i == 0 ? "warm-up" : "pair", i, a.mapped_ms, a.page_ms, a.stall_ms, a.pss_mib,
                    b.mapped_ms, b.page_ms, b.stall_ms, b.pss_mib);
        std::fflush(stdout);
        if (i == 0 || !a.ok || !b.ok)
            continue;
        for (auto [k, sample] : {std::pair{0, &a}, std::pair{1, &b}}) {
            mapped[k].push_back(sample->mapped_ms);
            page[k].push_back(sample->page_ms);
            stall[k].push_back(sample->stall_ms);
            pss[k].push_back(sample->pss_mib);
        }
    }
    if (mapped[0].empty())
        return 1;
    std::printf("medians over %zu pairs:                %9s %9s\n", mapped[0].size(), "A", "B");
    print_row("spawn to window mapped, ms", mapped[0], mapped[1]);
    std::printf("    (target <= %.2f)\n", kMapTarget);
    print_row("spawn to the page's request, ms", page[0], page[1]);
    print_row("longest event-loop stall, ms", stall[0], stall[1]);
    std::printf("    A's worst %.1f ms (target <= %.0f)\n",
                *std::max_element(stall[0].begin(), stall[0].end()), kStallTarget);
    print_row("main process PSS at the end, MiB", pss[0], pss[1]);
    const double allowed = kMemoryTarget * bench::median(pss[1]) + list_mib;
    std::printf(
        "    A against %.2f x B + the list's %.1f MiB of path text = %.1f MiB: ratio %.3f (target <= 1)\n",
        kMemoryTarget, list_mib, allowed, bench::median(pss[0]) / allowed);
    return 0;
}
