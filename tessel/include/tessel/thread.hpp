// Named threads with a chosen stack size whose body returns a value; joining gives the value or the
// sign that the body ended in a fatal stop.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace tessel {

struct ThreadOptions {
    std::string name;           // given whole; shortened where the system limits thread names
    std::size_t stack_size = 0; // bytes to reserve; 0: the system's default
};

// The thread's body ended in a fatal stop; the stop itself has already been reported on standard error.
struct ThreadEndedAbnormally {};

namespace detail {

class NativeThread;

// Starts `body` on a new thread; the error is the system's text for why it could not.
std::expected<std::shared_ptr<NativeThread>, std::string> start_native_thread(const ThreadOptions& options,
                                                                              std::function<void()> body);
void join_native_thread(NativeThread& thread);

// Runs `body`, reporting a fatal stop that ends it with the thread's name; false when one did.
bool run_guarded(const std::string& thread_name, const std::function<void()>& body);

} // namespace detail

template <class R> class NamedThread {
  public:
    NamedThread(std::shared_ptr<detail::NativeThread> native, std::shared_ptr<std::optional<R>> result)
        : native_(std::move(native)), result_(std::move(result)) {}
    NamedThread(NamedThread&&) noexcept = default;
    NamedThread& operator=(NamedThread&&) = delete;
    NamedThread(const NamedThread&) = delete;
    ~NamedThread() {
        if (native_) {
            detail::join_native_thread(*native_);
        }
    }

    // Waits with no time limit.
    std::expected<R, ThreadEndedAbnormally> join() {
        detail::join_native_thread(*native_);
        native_.reset();
        if (!result_->has_value()) {
            return std::unexpected(ThreadEndedAbnormally{});
        }
        return std::move(**result_);
    }

  private:
    std::shared_ptr<detail::NativeThread> native_;
    std::shared_ptr<std::optional<R>> result_;
};

// Starts `body(std::move(argument))` on a thread of its own.
template <class Body, class Arg, class R = std::invoke_result_t<Body, Arg>>
std::expected<NamedThread<R>, std::string> spawn_named(ThreadOptions options, Body body, Arg argument) {
    auto result = std::make_shared<std::optional<R>>();
    auto input = std::make_shared<Arg>(std::move(argument));
    std::string name = options.name;
    auto native = detail::start_native_thread(
        options, [result, input, body = std::move(body), name = std::move(name)]() mutable {
            detail::run_guarded(name, [&] { result->emplace(body(std::move(*input))); });
        });
    if (!native) {
        return std::unexpected(native.error());
    }
    return NamedThread<R>(std::move(*native), std::move(result));
}

} // namespace tessel
