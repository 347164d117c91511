// A tray host that speaks StatusNotifierItem reports each left click as one activation and never a
// double-click. Two activations within the desktop's double-click time make one, as two presses do on
// an XEmbed icon; a third starts a new pair, so a quick triple is not two double-clicks.
#pragma once

#include <chrono>

namespace tessel {

class ActivationPairing {
  public:
    using Clock = std::chrono::steady_clock;

    // Whether the activation at `at` is the second of a double-click.
    bool completes_double_click(Clock::time_point at, std::chrono::milliseconds double_click_time) {
        if (pending_ && at - first_ <= double_click_time) {
            pending_ = false;
            return true;
        }
        pending_ = true;
        first_ = at;
        return false;
    }

  private:
    bool pending_ = false; // an activation waits for its second
    Clock::time_point first_{};
};

} // namespace tessel
