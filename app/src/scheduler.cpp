// The scheduler pass, its wait and the loop that repeats them.
#include "scheduler.hpp"

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "wallpaper/wallpaper.hpp"

namespace muralto {
namespace {

namespace fs = std::filesystem;
constexpr std::uint64_t kLongestWaitSeconds = 60;

std::size_t pick_with_thread_generator(std::size_t count) {
    thread_local std::mt19937_64 generator{std::random_device{}()};
    return std::uniform_int_distribution<std::size_t>(0, count - 1)(generator);
}

std::vector<fs::path::string_type> comparable_components(const fs::path& path) {
    std::vector<fs::path::string_type> parts;
    for (const fs::path& element : path) {
        fs::path::string_type part = element.native();
        if (part.empty())
            continue; // a trailing separator
        if (!parts.empty() && part == fs::path(".").native())
            continue;
        if (element == path.root_directory() && element.has_root_directory()) {
            part = fs::path("/").make_preferred().native(); // any spelling of the root separator
        }
#ifdef _WIN32
        if (element == path.root_name()) {
            for (auto& c : part) {
                if (c >= L'A' && c <= L'Z')
                    c = static_cast<wchar_t>(c - L'A' + L'a');
            }
        }
#endif
        parts.push_back(std::move(part));
    }
    return parts;
}

} // namespace

SchedulerPlatform::SchedulerPlatform()
    : local_now(muralto::local_now), set_wallpaper(muralto::set_wallpaper),
      get_current_wallpaper(muralto::get_current_wallpaper), pick_index(pick_with_thread_generator),
      clock(&tessel::system_clock()) {}

bool same_target_path(const fs::path& a, const fs::path& b) {
    return comparable_components(a) == comparable_components(b);
}

std::chrono::seconds scheduler_pass(AppState& state, const SchedulerPlatform& platform) {
    // Passes never overlap, their wallpaper calls included. Nothing on the event-loop thread takes this
    // lock, so it is the one lock held across a wallpaper call.
    const std::lock_guard pass(state.passRunning);
    const bool wasActive = *state.scheduleActive.lock();

    // Copies only: no system call and no other lock under the configuration lock.
    std::vector<fs::path> targets;
    AppConfig window;
    bool random = false;
    std::uint64_t interval = 0;
    {
        auto config = state.currentConfig.lock();
        targets = config->fileTargets;
        window.startDt = config->startDt;
        window.endDt = config->endDt;
        window.weekly = config->weekly;
        window.monthly = config->monthly;
        random = config->random;
        interval = config->interval == 0 ? kLongestWaitSeconds : config->interval;
    }

    const LocalDateTime now = platform.local_now();
    const bool inWindow = in_schedule_window(now, window, wasActive);
    const std::optional<fs::path> saved = *state.savedWallpaper.lock();

    // The pass decides and updates the shared state under its locks, and calls the system only once they
    // are released: a save waits on resyncPending on the event-loop thread, and a wallpaper change may
    // wait for that very thread (Windows announces it to every window). A save that comes between the
    // update and the call is seen by the next pass, which its signal starts at once.
    std::optional<fs::path> change;
    bool putting_back = false; // `change` is the saved wallpaper, not a target
    if (targets.empty()) {
        auto active = state.scheduleActive.lock();
        if (*active) {
            change = saved;
            putting_back = true;
            *active = false;
        }
        auto next = state.nextIndex.lock();
        *next = std::nullopt;
        auto current = state.currentTarget.lock();
        *current = std::nullopt;
        // Released in reverse order of taking as the guards go out of scope.
    } else {
        // The desktop's wallpaper, read outside the locks and only when list order has to find its place
        // from it; the decision is then made again under them.
        std::optional<std::optional<fs::path>> desktop;
        for (;;) {
            {
                auto active = state.scheduleActive.lock();
                auto resync = state.resyncPending.lock();
                auto next = state.nextIndex.lock();
                auto current = state.currentTarget.lock();
                const std::size_t count = targets.size();
                const bool relocate = inWindow && !random && *resync && !next->has_value();

                if (!relocate || current->has_value() || desktop) {
                    if (inWindow && random) {
                        *active = true;
                        const fs::path& picked = targets[platform.pick_index(count)];
                        change = picked;
                        *current = picked;
                        *next = std::nullopt;
                        *resync = true;
                    } else if (inWindow) {
                        *active = true;
                        if (relocate) {
                            const std::optional<fs::path> reference =
                                current->has_value() ? *current : *desktop;
                            *next = 0;
                            if (reference) {
                                const auto found =
                                    std::find_if(targets.begin(), targets.end(), [&](const fs::path& target) {
                                        return same_target_path(target, *reference);
                                    });
                                if (found != targets.end()) {
                                    *next = (static_cast<std::uint64_t>(found - targets.begin()) + 1) % count;
                                }
                            }
                        }
                        *resync = false;
                        if (!next->has_value())
                            *next = 0;
                        const std::uint64_t position = **next % count;
                        change = targets[position];
                        *current = targets[position];
                        *next = (**next + 1) % count;
                    } else if (*active) {
                        // Position, last target and resync flag stay, so list order resumes when the
                        // window reopens.
                        change = saved;
                        putting_back = true;
                        *active = false;
                    }
                    break;
                }
            }
            desktop = platform.get_current_wallpaper();
        }
    }
    if (change && state.wallpaperChanges.begin_change(putting_back ? std::nullopt : change)) {
        platform.set_wallpaper(*change);
        state.wallpaperChanges.end_change();
    }
    return std::chrono::seconds(std::min(interval, kLongestWaitSeconds));
}

WaitOutcome scheduler_wait(tessel::Sleep sleep, tessel::Notified notified) {
    return tessel::first_of(sleep, notified) == tessel::FirstOf::Sleep ? WaitOutcome::Sleep
                                                                       : WaitOutcome::Signal;
}

void scheduler_loop(const tessel::StateRegistry& registry, const SchedulerPlatform& platform) {
    for (;;) {
        AppState& state = app_state(registry);
        const std::chrono::seconds wait = scheduler_pass(state, platform);
        scheduler_wait(tessel::Sleep(*platform.clock, wait), state.wakeNotifier.notified());
    }
}

} // namespace muralto
