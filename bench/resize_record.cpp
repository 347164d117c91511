// Times how long a burst of 20 resize events (a drag of the window's edge) holds the event loop when
// config.json lists 900,000 targets, against one plain write of that file (write_config_file), with one
// write as a single resize recorded at once makes it (read, parse, rewrite) beside it; and one recorded
// resize with an ordinary config.json, against the time of a frame and of the disk's own flush.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "app_state.hpp"
#include "bench_support.hpp"
#include "config/config_file.hpp"
#include "fake_window.hpp"
#include "handlers.hpp"
#include "tessel/state.hpp"

namespace {

namespace fs = std::filesystem;
using bench::Clock;
using bench::median;
using bench::ms_since;

constexpr int kTargets = 900'000;
constexpr int kBurst = 20;
constexpr int kRounds = 3;
constexpr double kFrameMs = 1000.0 / 60;

muralto::AppConfig listed_record(int targets) {
    muralto::AppConfig config = muralto::default_config();
    config.fileTargets.reserve(static_cast<std::size_t>(targets));
    for (int i = 0; i < targets; ++i) {
        config.fileTargets.push_back(fs::path("/home/someone/Pictures/holidays/set") /
                                     std::to_string(i / 1000) / ("photo_" + std::to_string(i) + ".jpg"));
    }
    return config;
}

// The event loop's time spent on one burst: every resize event, then every timer the burst set, in the
// order they come due (the last one hands the record to the worker). Nothing sleeps: the stall is what
// the loop itself spends. The worker's record is waited for outside the stall, and must have landed.
double burst_stall_ms(const fs::path& exe_dir) {
    tessel::StateRegistry registry;
    registry.emplace<muralto::AppState>(muralto::default_config(), std::nullopt);
    registry.emplace<muralto::PendingResize>();
    std::vector<std::function<void()>> timers;
    muralto::HandlerPlatform platform;
    platform.exe_path = [exe = exe_dir / "muralto_desk"]() -> std::expected<fs::path, std::error_code> {
        return exe;
    };
    platform.run_later = [&timers](std::chrono::milliseconds, std::function<void()> work) {
        timers.push_back(std::move(work));
    };
    // A window that is being dragged: each question answers its current size.
    muralto::testing_support::FakeWindow window("muralto_desk");
    double stall = 0;
    for (int step = 1; step <= kBurst; ++step) {
        window.size = {920u + static_cast<std::uint32_t>(step), 680};
        const auto start = Clock::now();
        muralto::handle_window_event(window, tessel::window_event::Resized{window.size}, registry, platform);
        stall += ms_since(start);
    }
    for (auto& timer : timers) {
        const auto start = Clock::now();
        timer();
        stall += ms_since(start);
    }
    registry.try_get<muralto::PendingResize>()->wait_until_idle();
    const muralto::ConfigLoad stored = muralto::load_config_at(exe_dir / "config.json");
    if (stored.config.windowWidth != 920u + kBurst) {
        std::fprintf(stderr, "the burst's last size was not recorded\n");
        std::exit(1);
    }
    return stall;
}

// One resize recorded at once, as every event was before bursts were coalesced.
double single_record_ms(const fs::path& exe_dir) {
    tessel::StateRegistry registry;
    registry.emplace<muralto::AppState>(muralto::default_config(), std::nullopt);
    muralto::HandlerPlatform platform;
    platform.exe_path = [exe = exe_dir / "muralto_desk"]() -> std::expected<fs::path, std::error_code> {
        return exe;
    };
    muralto::testing_support::FakeWindow window("muralto_desk");
    const auto start = Clock::now();
    muralto::handle_window_event(window, tessel::window_event::Resized{window.size}, registry, platform);
    return ms_since(start);
}

} // namespace

int main() {
    const fs::path root = bench::make_scratch_folder();
    const fs::path large_dir = root / "large", small_dir = root / "small";
    fs::create_directories(large_dir);
    fs::create_directories(small_dir);
    const muralto::AppConfig large = listed_record(kTargets), small = listed_record(20);
    if (!muralto::write_config_file(large_dir / "config.json", large) ||
        !muralto::write_config_file(small_dir / "config.json", small)) {
        std::fprintf(stderr, "cannot write the configurations under %s\n", root.c_str());
        return 1;
    }
    const auto file_size = fs::file_size(large_dir / "config.json");

    // What the disk alone takes to flush a small file, which every write of config.json waits for.
    std::vector<double> flush_ms;
    for (int i = 0; i < 20; ++i) {
        const auto start = Clock::now();
        const int fd = ::open((root / "flush").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || ::write(fd, "{}", 2) != 2 || ::fsync(fd) != 0) {
            std::perror("flush");
            return 1;
        }
        ::close(fd);
        flush_ms.push_back(ms_since(start));
    }

    std::vector<double> write_ms, burst_ms, single_ms, small_ms;
    for (int round = 0; round < kRounds; ++round) {
        auto start = Clock::now();
        if (!muralto::write_config_file(large_dir / "config.json", large)) {
            std::fprintf(stderr, "the plain write failed\n");
            return 1;
        }
        write_ms.push_back(ms_since(start));
        burst_ms.push_back(burst_stall_ms(large_dir));
        single_ms.push_back(single_record_ms(large_dir));
        for (int i = 0; i < 10; ++i)
            small_ms.push_back(single_record_ms(small_dir));
    }
    fs::remove_all(root);

    const double write = median(write_ms), burst = median(burst_ms), single = median(single_ms),
                 ordinary = median(small_ms), flush = median(flush_ms);
    std::printf("resize_record: config.json of %d targets (%.1f MB), a burst of %d resize events\n", kTargets,
                static_cast<double>(file_size) / 1e6, kBurst);
    std::printf("  one plain write                 %8.1f ms (median of %d; write_config_file)\n", write,
                kRounds);
    std::printf("  one resize recorded at once     %8.1f ms (read, parse, rewrite on the loop)\n", single);
    std::printf("  stall of the burst of %d        %8.1f ms (recorded once when it settles, off the loop)\n",
                kBurst, burst);
    std::printf("  burst / one plain write  %.2f (target <= 1.2): %s\n", burst / write,
                burst <= 1.2 * write ? "ok" : "SLOW");
    std::printf("  ordinary config.json (20 targets): one resize recorded in %.2f ms, of which the disk's "
                "flush of a small file is %.2f ms; a frame is %.1f ms\n",
                ordinary, flush, kFrameMs);
    return 0;
}
