// The asynchronous runtime: tasks on threads of their own, sleeps measured on the runtime's clock, and the
// first of a sleep and a notified wait. A fatal stop inside a task ends that task alone; its message goes
// to standard error and the rest of the program carries on.
#pragma once

#include <functional>
#include <thread>

#include "tessel/clock.hpp"
#include "tessel/notify.hpp"

namespace tessel {

// A sleep that completes once its deadline has passed on its clock. Dropping it cancels it.
class Sleep {
  public:
    Sleep(Clock& clock, Duration length) : clock_(&clock), deadline_(clock.now() + length) {}

    bool poll() const { return clock_->now() >= deadline_; }
    void wait() const;
    Clock& clock() const { return *clock_; }
    TimePoint deadline() const { return deadline_; }

  private:
    Clock* clock_;
    TimePoint deadline_;
};

enum class FirstOf { Sleep, Notified };

// Blocks until the sleep or the wait completes and says which. At each check the two are polled in a
// random order, so neither side wins every tie. Both stay alive; the caller drops them.
FirstOf first_of(Sleep& sleep, Notified& notified);

// The handle of a spawned task. Dropping it detaches the task, which then runs until its body returns or
// the process ends.
class Task {
  public:
    Task() = default;
    explicit Task(std::thread thread) : thread_(std::move(thread)) {}
    Task(Task&&) = default;
    Task& operator=(Task&&);
    ~Task();

    // Waits until the task's body has returned or stopped.
    void join();

  private:
    std::thread thread_;
};

class Runtime {
  public:
    explicit Runtime(Clock& clock = system_clock()) : clock_(&clock) {}
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // Starts `body` on a thread of its own. A FatalStop (or any other exception) that leaves the body is
    // written to standard error as one line and ends this task only.
    Task spawn(std::function<void()> body);

    Sleep sleep(Duration length) { return Sleep(*clock_, length); }
    Clock& clock() const { return *clock_; }

  private:
    Clock* clock_;
};

} // namespace tessel
