// A notifier that wakes one waiter. A signal given while nobody waits is stored, at most one, and the next
// wait takes it and completes at once. A wait chosen by a signal but dropped before it completed hands the
// signal on (to the next waiter, or back into store), so no signal is lost to an abandoned wait.
#pragma once

#include <deque>
#include <mutex>

#include "tessel/clock.hpp"

namespace tessel {

class Notified;

class Notify {
  public:
    Notify() = default;
    Notify(const Notify&) = delete;
    Notify& operator=(const Notify&) = delete;

    // Completes the oldest waiting Notified, or stores the signal when none waits.
    void notify_one();

    // A fresh wait. It starts (takes a stored signal or joins the queue) at its first poll.
    [[nodiscard]] Notified notified();

  private:
    friend class Notified;
    void hand_on_locked();

    std::mutex mutex_;
    bool stored_ = false;
    std::deque<Notified*> waiters_;
};

// One wait on a Notify. Neither copyable nor movable: the Notify keeps its address while it waits.
class Notified {
  public:
    explicit Notified(Notify& notify) : notify_(&notify) {}
    Notified(const Notified&) = delete;
    Notified& operator=(const Notified&) = delete;
    ~Notified();

    // True once the wait has completed. Until then `waker` is woken when a signal arrives; it must stay
    // alive until the wait completes or forget_waker() is called.
    bool poll(Waker& waker);
    // Stops waking the waker given to poll (the wait itself stays queued).
    void forget_waker();
    // Blocks the calling thread until a signal arrives.
    void wait();

  private:
    friend class Notify;

    enum class Stage { NotStarted, Queued, Received, Completed };
    Notify* notify_;
    Stage stage_ = Stage::NotStarted;
    Waker* waker_ = nullptr;
};

} // namespace tessel
