// The schedule window test and the local clock it is fed from.
#include "schedule_window.hpp"

#include <ctime>
#include <optional>
#include <string_view>

namespace muralto {
namespace {

using namespace std::chrono;
using TimeOfDay = nanoseconds;

// Only ASCII letters are folded, and other bytes stay as they are. This lets weekday codes match
// in any letter case.
std::string ascii_lower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

// The weekday a code names (0 = Sunday), or nothing.
std::optional<unsigned> weekday_of_code(std::string_view code) {
    struct Entry {
        std::string_view code;
        unsigned weekday;
    };
    // Several spellings name the same day, but the match is exact after folding, so "monday" or
    // "th" name nothing.
    static constexpr Entry kCodes[] = {
        {"sun", 0}, {"mon", 1},  {"tue", 2},   {"tues", 2}, {"wed", 3},
        {"thu", 4}, {"thur", 4}, {"thurs", 4}, {"fri", 5},  {"sat", 6},
    };
    const std::string lower = ascii_lower(code);
    for (const Entry& entry : kCodes) {
        if (entry.code == lower)
            return entry.weekday;
    }
    return std::nullopt;
}

// Reads one or two digits; false when there are none.
bool read_number(std::string_view text, std::size_t& at, unsigned& value) {
    const std::size_t begin = at;
    value = 0;
    // At most two digits are read. A third digit stops the read, and the caller then rejects it:
    // in "123:00", 12 is read and the '3' is not a colon.
    while (at < text.size() && at - begin < 2 && text[at] >= '0' && text[at] <= '9') {
        value = value * 10 + static_cast<unsigned>(text[at] - '0');
        ++at;
    }
    return at > begin;
}

// "%H:%M": hour 0-23, a colon, minute 0-59, nothing after. A one-digit field is accepted too.
std::optional<TimeOfDay> parse_time_of_day(const std::optional<std::string>& text) {
    if (!text)
        return std::nullopt;
    const std::string_view s = *text;
    std::size_t at = 0;
    unsigned hour = 0, minute = 0;
    // "7:5" is accepted as 07:05. "24:00" and ":30" give nothing.
    if (!read_number(s, at, hour) || hour > 23)
        return std::nullopt;
    if (at >= s.size() || s[at] != ':')
        return std::nullopt;
    ++at;
    if (!read_number(s, at, minute) || minute > 59 || at != s.size())
        return std::nullopt;
    // The result is the offset from local midnight.
    return hours(hour) + minutes(minute);
}

} // namespace

LocalDateTime local_now() {
    const auto now = system_clock::now();
    const std::time_t seconds_now = system_clock::to_time_t(now);
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &seconds_now);
#else
    localtime_r(&seconds_now, &local);
#endif
    // time_t keeps whole seconds only, so the part of a second it drops is added back at the end.
    const auto fraction = now - system_clock::from_time_t(seconds_now);
    const local_days date =
        local_days(year(local.tm_year + 1900) / month(static_cast<unsigned>(local.tm_mon + 1)) /
                   day(static_cast<unsigned>(local.tm_mday)));
    return LocalDateTime(date.time_since_epoch() + hours(local.tm_hour) + minutes(local.tm_min) +
                         seconds(local.tm_sec) + duration_cast<nanoseconds>(fraction));
}

bool in_schedule_window(LocalDateTime now, const AppConfig& config, bool wasActive) {
    // The time of day is taken below as the distance from this midnight.
    const local_days today = floor<days>(now);
    if (config.weekly) {
        // c_encoding counts from 0 = Sunday, the same numbering as weekday_of_code.
        const unsigned weekday_today = weekday(today).c_encoding();
        bool named = false;
        // A list that is set but empty, or holds only unknown codes, names no day, so the window
        // stays shut all week.
        for (const std::string& code : *config.weekly) {
            if (weekday_of_code(code) == weekday_today) {
                named = true;
                break;
            }
        }
        if (!named)
            return false;
    }
    // When both lists are set, today must be named in each.
    if (config.monthly) {
        const unsigned day_today = static_cast<unsigned>(year_month_day(today).day());
        bool named = false;
        for (const std::uint32_t day_number : *config.monthly) {
            if (day_number == day_today) {
                named = true;
                break;
            }
        }
        if (!named)
            return false;
    }

    const TimeOfDay time = now - today;
    const std::optional<TimeOfDay> start = parse_time_of_day(config.startDt);
    const std::optional<TimeOfDay> end = parse_time_of_day(config.endDt);
    // With no end time, an active window never closes for the time of day. Otherwise it opens from
    // the start time on, or at once when there is no start time either.
    if (!end)
        return wasActive || !start || time >= *start;

    // An end earlier than the start spans midnight, and wasActive plays no part then. With 22:00
    // to 06:00, 23:30 and 05:00 are inside, and 12:00 is not.
    const bool overnight = start && *end < *start;
    if (overnight)
        return time <= *end || time >= *start;
    // Once active, only the end time counts. With 09:00 to 17:00, an active window is still open
    // at 08:00 and shuts after 17:00.
    if (wasActive || !start)
        return time <= *end;
    // To open fresh, the time must lie between both bounds. If start equals end, that is only the
    // exact instant.
    return *start <= time && time <= *end;
}

} // namespace muralto
