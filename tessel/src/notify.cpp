// The one-waiter notifier and its waits.
#include "tessel/notify.hpp"

#include <algorithm>

namespace tessel {

void Notify::notify_one() {
    std::lock_guard lock(mutex_);
    hand_on_locked();
}

Notified Notify::notified() {
    return Notified(*this);
}

// Runs with the mutex held. With no waiter the notification is kept in one flag, so several
// notifications with nobody waiting merge into one; otherwise the oldest queued waiter gets it, is
// marked Received and is woken if it has a waker.
void Notify::hand_on_locked() {
    if (waiters_.empty()) {
        stored_ = true;
        return;
    }
    Notified* next = waiters_.front();
    waiters_.pop_front();
    next->stage_ = Notified::Stage::Received;
    if (next->waker_ != nullptr) {
        next->waker_->wake();
    }
}

// A waiter dropped while still queued leaves the queue; one dropped after receiving a notification
// it never polled hands that notification on, so it is not lost.
Notified::~Notified() {
    std::lock_guard lock(notify_->mutex_);
    if (stage_ == Stage::Queued) {
        auto& queue = notify_->waiters_;
        queue.erase(std::find(queue.begin(), queue.end(), this));
    } else if (stage_ == Stage::Received) {
        notify_->hand_on_locked();
    }
}

// A first poll takes a stored notification at once, or queues itself with the waker; later polls
// while queued only refresh the waker, and Received finishes like Completed, clearing the waker.
bool Notified::poll(Waker& waker) {
    std::lock_guard lock(notify_->mutex_);
    switch (stage_) {
    case Stage::NotStarted:
        if (notify_->stored_) {
            notify_->stored_ = false;
            stage_ = Stage::Completed;
            return true;
        }
        notify_->waiters_.push_back(this);
        stage_ = Stage::Queued;
        waker_ = &waker;
        return false;
    case Stage::Queued:
        waker_ = &waker;
        return false;
    case Stage::Received:
    case Stage::Completed:
        stage_ = Stage::Completed;
        waker_ = nullptr;
        return true;
    }
    return false;
}

void Notified::forget_waker() {
    std::lock_guard lock(notify_->mutex_);
    waker_ = nullptr;
}

// Blocks the calling thread: after each poll that returns false it waits, with no deadline, until
// the waker is woken.
void Notified::wait() {
    Waker waker;
    while (!poll(waker)) {
        system_clock().block_until(waker, TimePoint::max());
    }
}

} // namespace tessel
