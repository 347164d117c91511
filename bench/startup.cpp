// Start-up of muralto_desk against a bare WebKitGTK window showing the same page, in turns: the time from
// the spawn to the page's DOMContentLoaded, and the proportional memory (PSS) 10 s later.
// DOMContentLoaded is seen from outside as the page's first command, load_config_for_frontend, opening
// config.json beside the executable (inotify); the program's own start-up read is the open before it.
//   startup [pairs]   (default 7 pairs after one warm-up pair)
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "desktop_session.hpp"

namespace {

using namespace std::chrono_literals;
using bench::Clock;

constexpr auto kIdle = 10s;
constexpr auto kPageDeadline = 60s;
constexpr double kTimeTarget = 1.15;
constexpr double kMemoryTarget = 1.10;

struct Subject {
    const char* name;
    const char* executable;
    int opens_before_page; // opens of config.json the executable makes itself before the page asks
};

struct Sample {
    double page_ms = 0;
    double pss_main_mib = 0;
    double pss_tree_mib = 0;
    bool ok = false;
};

Sample run_once(const Subject& subject) {
    bench::DesktopSession session;
    std::ofstream(session.app_dir() / "config.json")
        << R"({"interval": 60, "random": false, "fileTargets": []})"
        << "\n";
    bench::OpenWatch watch(session.app_dir(), "config.json");
    const pid_t pid = session.start(subject.executable);
    const auto loaded = watch.wait(subject.opens_before_page + 1, session.started() + kPageDeadline);
    Sample s;
    if (!loaded) {
        std::fprintf(stderr, "%s: the page did not ask for its configuration within %llds\n", subject.name,
                     static_cast<long long>(kPageDeadline.count()));
        return s;
    }
    s.page_ms = std::chrono::duration<double, std::milli>(*loaded - session.started()).count();
    std::this_thread::sleep_until(*loaded + kIdle);
    s.pss_main_mib = bench::pss_mib(pid);
    for (pid_t p : session.process_tree())
        s.pss_tree_mib += bench::pss_mib(p);
    s.ok = s.pss_main_mib > 0;
    return s;
}

struct Series {
    std::vector<double> page_ms, pss_main, pss_tree;
    void add(const Sample& s) {
        page_ms.push_back(s.page_ms);
        pss_main.push_back(s.pss_main_mib);
        pss_tree.push_back(s.pss_tree_mib);
    }
};

void print_row(const char* what, const std::vector<double>& a, const std::vector<double>& b, double target) {
    std::vector<double> ratios;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
        ratios.push_back(a[i] / b[i]);
    const double ma = bench::median(a), mb = bench::median(b);
    std::printf("  %-26s %9.1f %9.1f   ratio of medians %.3f, median of pair ratios %.3f", what, ma, mb,
                ma / mb, bench::median(ratios));
    if (target > 0)
        std::printf("  (target <= %.2f)", target);
    std::printf("\n");
}

} // namespace

int main(int argc, char** argv) {
    const int pairs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    const Subject program{"muralto_desk", BENCH_PROGRAM, 1};
    const Subject bare{"bare_webview", BENCH_BARE, 0};
    Series a, b;
    std::printf("start-up, %d pairs after one warm-up pair (A = muralto_desk, B = bare WebKitGTK window)\n",
                pairs);
    std::printf(
        "DOMContentLoaded = the page's load_config_for_frontend opening config.json (inotify); memory = PSS"
        " of the process %llds later, and with its web view helpers (shared pages counted once)\n",
        static_cast<long long>(kIdle.count()));
    for (int i = 0; i <= pairs; ++i) {
        // A B, then B A: a drift in the machine's speed weighs on both alike.
        const bool program_first = i % 2 == 0;
        Sample sa, sb;
        if (program_first) {
            sa = run_once(program);
            sb = run_once(bare);
        } else {
            sb = run_once(bare);
            sa = run_once(program);
        }
        const char* label = i == 0 ? "warm-up" : "pair";
        std::printf("  %-7s %2d  A %7.1f ms %6.1f MiB (tree %6.1f)   B %7.1f ms %6.1f MiB (tree %6.1f)\n",
                    label, i, sa.page_ms, sa.pss_main_mib, sa.pss_tree_mib, sb.page_ms, sb.pss_main_mib,
                    sb.pss_tree_mib);
        std::fflush(stdout);
        if (i == 0)
            continue;
        if (!sa.ok || !sb.ok) {
            std::fprintf(stderr, "pair %d failed; left out\n", i);
            continue;
        }
        a.add(sa);
        b.add(sb);
    }
    if (a.page_ms.empty())
        return 1;
    std::printf("medians over %zu pairs:       %9s %9s\n", a.page_ms.size(), "A", "B");
    print_row("spawn to DOMContentLoaded ms", a.page_ms, b.page_ms, kTimeTarget);
    print_row("PSS after 10 s, MiB", a.pss_main, b.pss_main, kMemoryTarget);
    print_row("PSS with web helpers, MiB", a.pss_tree, b.pss_tree, 0);
    return 0;
}
