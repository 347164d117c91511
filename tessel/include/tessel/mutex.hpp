// A blocking lock that owns its value and carries a broken mark. When a fatal stop unwinds through code
// that holds the lock, the value may be half changed, so the guard marks the lock broken as it releases
// it; the mark is never cleared, and every later attempt to take the lock is itself a fatal stop.
#pragma once

#include <atomic>
#include <exception>
#include <mutex>
#include <utility>

#include "tessel/fatal.hpp"

namespace tessel {

template <class T> class Mutex {
  public:
    // Holds the lock for its lifetime and gives access to the value.
    class Guard {
      public:
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;

        ~Guard() {
            // More exceptions in flight than when the lock was taken: we are being unwound.
            if (std::uncaught_exceptions() > exceptions_at_lock_) {
                owner_->broken_.store(true, std::memory_order_relaxed);
            }
            owner_->mutex_.unlock();
        }

        T& operator*() const { return owner_->value_; }
        T* operator->() const { return &owner_->value_; }

      private:
        friend class Mutex;
        explicit Guard(Mutex& owner) : owner_(&owner), exceptions_at_lock_(std::uncaught_exceptions()) {}

        Mutex* owner_;
        int exceptions_at_lock_;
    };

    Mutex() = default;
    explicit Mutex(T value) : value_(std::move(value)) {}

    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    // Blocks until the lock is free. Taking a broken lock is a fatal stop (the lock is released first).
    [[nodiscard]] Guard lock() {
        mutex_.lock();
        if (broken_.load(std::memory_order_relaxed)) {
            mutex_.unlock();
            fatal(kBrokenLockMessage);
        }
        return Guard(*this);
    }

    bool is_broken() const { return broken_.load(std::memory_order_relaxed); }

    static constexpr const char* kBrokenLockMessage =
        "a lock was taken that an earlier fatal stop left broken";

  private:
    std::mutex mutex_;
    std::atomic<bool> broken_{false};
    T value_{};
};

} // namespace tessel
