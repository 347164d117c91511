// The stand-in window of the program's tests and benchmarks: every operation logged and answered as the
// test sets, by default as a shown 920 x 680 window that does what it is asked.
#pragma once

#include <deque>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tessel/window.hpp"

namespace muralto::testing_support {

// Implements the tessel window interface without a real window. Queries answer from the public
// fields below, and state-changing calls go through op, so a test can compare `log` with the exact
// sequence of calls it expects. The queries are const but still record, which is why `log` and
// `minimized_answers` are mutable.
class FakeWindow final : public tessel::Window {
  public:
    explicit FakeWindow(std::string label) : label_(std::move(label)) {}

    const std::string& label() const override { return label_; }

    std::expected<tessel::PhysicalSize, std::string> inner_size() const override {
        log.push_back("inner_size");
        if (fail_inner_size)
            return std::unexpected(std::string("no size"));
        return size;
    }
    // Never fails, even with fail_operations set, and stores the asked size, so a later inner_size
    // returns it.
    std::expected<void, std::string> set_size(tessel::PhysicalSize asked) override {
        log.push_back("set_size " + std::to_string(asked.width) + "x" + std::to_string(asked.height));
        size = asked;
        return {};
    }
    // Unlike the other queries it writes nothing to `log`, so tests that compare logs do not see
    // work-area lookups.
    std::expected<tessel::PhysicalSize, std::string> work_area() const override {
        if (!area)
            return std::unexpected(std::string("no work area"));
        return *area;
    }
    // Answers from `minimized_answers` first, one per query, then from `minimized`.
    std::expected<bool, std::string> is_minimized() const override {
        log.push_back("is_minimized");
        // Example: with minimized_answers {false, true} and minimized false, three queries answer
        // false, then true, then false from `minimized`. A nullopt in the queue makes only that
        // one query fail.
        std::optional<bool> answer = minimized;
        if (!minimized_answers.empty()) {
            answer = minimized_answers.front();
            minimized_answers.pop_front();
        }
        if (!answer)
            return std::unexpected(std::string("unknown"));
        return *answer;
    }
    std::expected<bool, std::string> is_visible() const override {
        log.push_back("is_visible");
        if (!visible)
            return std::unexpected(std::string("unknown"));
        return *visible;
    }
    std::expected<void, std::string> show() override { return op("show"); }
    std::expected<void, std::string> hide() override { return op("hide"); }
    std::expected<void, std::string> minimize() override { return op("minimize"); }
    std::expected<void, std::string> unminimize() override { return op("unminimize"); }
    std::expected<void, std::string> set_focus() override { return op("set_focus"); }

    // Answers; nothing in an optional stands for a failing query.
    tessel::PhysicalSize size{920, 680};
    bool fail_inner_size = false;
    std::optional<tessel::PhysicalSize> area = tessel::PhysicalSize{1920, 1080};
    std::optional<bool> minimized = false;
    mutable std::deque<std::optional<bool>> minimized_answers;
    std::optional<bool> visible = true;
    bool fail_operations = false;

    mutable std::vector<std::string> log;

  private:
    // The name is logged before the failure check, so a failed operation still shows in the log,
    // just as a successful one does.
    std::expected<void, std::string> op(const char* name) {
        log.push_back(name);
        if (fail_operations)
            return std::unexpected(std::string(name) + " failed");
        return {};
    }

    std::string label_;
};

} // namespace muralto::testing_support
