// Task threads, sleeps and the first-of wait.
#include "tessel/runtime.hpp"

#include <cstdio>
#include <exception>
#include <random>
#include <string>

#include "tessel/fatal.hpp"

namespace tessel {
namespace {

// Each thread seeds its own generator once, so no lock is shared.
bool coin_flip() {
    thread_local std::minstd_rand generator{std::random_device{}()};
    return (generator() & 1u) != 0;
}

// The newline is added and stderr flushed right away, so the whole line is written at once.
void report_stop(const char* message) {
    std::string line = std::string(message) + "\n";
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
}

} // namespace

void Sleep::wait() const {
    Waker waker;
    while (!poll()) {
        clock_->block_until(waker, deadline_);
    }
}

FirstOf first_of(Sleep& sleep, Notified& notified) {
    Waker waker;
    // Its destructor makes notified forget the waker on every way out of the loop.
    struct ForgetWaker {
        Notified& notified;
        ~ForgetWaker() { notified.forget_waker(); }
    } forget{notified};
    for (;;) {
        // The order of the checks is chosen at random each round, so when both are ready, neither
        // one always wins.
        if (coin_flip()) {
            if (sleep.poll())
                return FirstOf::Sleep;
            if (notified.poll(waker))
                return FirstOf::Notified;
        } else {
            if (notified.poll(waker))
                return FirstOf::Notified;
            if (sleep.poll())
                return FirstOf::Sleep;
        }
        // Blocks until the deadline or a wake through the waker, then polls both again.
        sleep.clock().block_until(waker, sleep.deadline());
    }
}

// The thread already held is detached, not joined, and keeps running with no owner.
Task& Task::operator=(Task&& other) {
    if (thread_.joinable())
        thread_.detach();
    thread_ = std::move(other.thread_);
    return *this;
}

Task::~Task() {
    if (thread_.joinable())
        thread_.detach();
}

void Task::join() {
    if (thread_.joinable())
        thread_.join();
}

Task Runtime::spawn(std::function<void()> body) {
    return Task(std::thread([body = std::move(body)] {
        // A FatalStop, or any std::exception, ends only this task, with its message written to
        // stderr.
        try {
            body();
        } catch (const FatalStop& stop) {
            report_stop(stop.what());
        } catch (const std::exception& error) {
            report_stop(error.what());
        }
    }));
}

} // namespace tessel
