// The system clock and the fake clock behind the runtime's sleeps.
#include "tessel/clock.hpp"

namespace tessel {

void Waker::wake() {
    // Ring while still holding the lock: the blocked side may destroy the waker as soon as it sees the flag.
    std::lock_guard lock(mutex_);
    woken_ = true;
    bell_.notify_all();
}

TimePoint SystemClock::now() {
    return std::chrono::steady_clock::now();
}

void SystemClock::block_until(Waker& waker, TimePoint deadline) {
    std::unique_lock lock(waker.mutex_);
    if (deadline == TimePoint::max()) {
        waker.bell_.wait(lock, [&] { return waker.woken_; });
    } else {
        waker.bell_.wait_until(lock, deadline, [&] { return waker.woken_; });
    }
    waker.woken_ = false;
}

SystemClock& system_clock() {
    static SystemClock clock;
    return clock;
}

TimePoint FakeClock::now() {
    std::lock_guard lock(mutex_);
    return now_;
}

void FakeClock::block_until(Waker& waker, TimePoint deadline) {
    bool woken = false;
    {
        std::lock_guard lock(waker.mutex_);
        woken = waker.woken_;
        waker.woken_ = false;
    }
    if (woken || deadline == TimePoint::max()) {
        // Nothing to jump to for an endless wait: block for real until woken.
        if (!woken) {
            std::unique_lock lock(waker.mutex_);
            waker.bell_.wait(lock, [&] { return waker.woken_; });
            waker.woken_ = false;
        }
        return;
    }
    std::lock_guard lock(mutex_);
    if (now_ < deadline) {
        now_ = deadline;
    }
}

void FakeClock::advance(Duration by) {
    std::lock_guard lock(mutex_);
    now_ += by;
}

} // namespace tessel
