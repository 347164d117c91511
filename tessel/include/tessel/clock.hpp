// Time for the runtime's sleeps, behind one seam: the system's steady clock in the program, a fake clock
// in tests so that nothing there really sleeps. A Waker is how a blocked wait is told to look again.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace tessel {

using Duration = std::chrono::steady_clock::duration;
using TimePoint = std::chrono::steady_clock::time_point;

// One blocked thread's doorbell. wake() may come from any thread, before or during the block; a wake
// given while nobody blocks is kept until the next block.
class Waker {
  public:
    void wake();

  private:
    friend class SystemClock;
    friend class FakeClock;
    std::mutex mutex_;
    std::condition_variable bell_;
    bool woken_ = false;
};

class Clock {
  public:
    virtual ~Clock() = default;
    virtual TimePoint now() = 0;
    // Returns when `waker` has been woken or `deadline` has passed on this clock, whichever is first.
    virtual void block_until(Waker& waker, TimePoint deadline) = 0;
};

class SystemClock final : public Clock {
  public:
    TimePoint now() override;
    void block_until(Waker& waker, TimePoint deadline) override;
};

// The clock the program runs on.
SystemClock& system_clock();

// A clock for tests: time stands still, except that a thread about to block with no wake pending
// moves it forward to that block's deadline at once. A test that drives waits from one thread thus sees
// every sleep complete without sleeping, and can read how long it lasted from now().
class FakeClock final : public Clock {
  public:
    TimePoint now() override;
    void block_until(Waker& waker, TimePoint deadline) override;
    void advance(Duration by);

  private:
    std::mutex mutex_;
    TimePoint now_{};
};

} // namespace tessel
