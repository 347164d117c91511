// Whether the wallpaper rotation is on at a given local moment: the weekday and day-of-month lists, then
// the start and end times of day, where being active already keeps the window open until the end time.
#pragma once

#include <chrono>

#include "config/config.hpp"

namespace muralto {

// A local calendar date and time of day, down to the fraction of a second.
using LocalDateTime = std::chrono::local_time<std::chrono::nanoseconds>;

// The current local date and time.
LocalDateTime local_now();

// Reads weekly, monthly, startDt and endDt of `config` and nothing else.
bool in_schedule_window(LocalDateTime now, const AppConfig& config, bool wasActive);

} // namespace muralto
