/*
 * Tests in_schedule_window, which decides from a local moment, the configuration's day lists and
 * time bounds, and whether the schedule was active on the previous pass. It also tests local_now
 * against the C library's local calendar date. Each Case pairs one configuration with a moment and
 * the earlier active flag. check runs every case and names any failing row.
 */
#include "schedule_window.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace muralto {
namespace {

using namespace std::chrono;

// Builds a wall-clock moment with no time zone: the civil date as days since the epoch, plus the
// time of day. Seconds and milliseconds default to zero.
LocalDateTime at(int y, unsigned mo, unsigned d, int h, int mi, int s = 0, int ms = 0) {
    return LocalDateTime(local_days(year(y) / month(mo) / day(d)).time_since_epoch() + hours(h) +
                         minutes(mi) + seconds(s) + milliseconds(ms));
}

// 2024-01-01 is a Monday.
const LocalDateTime kMondayNoon = at(2024, 1, 1, 12, 0);

// std::nullopt leaves that axis unrestricted, while an empty list matches no day, as the "empty
// weekly" and "empty monthly" rows show.
AppConfig on_days(std::optional<std::vector<std::string>> weekly,
                  std::optional<std::vector<std::uint32_t>> monthly) {
    AppConfig config;
    config.weekly = std::move(weekly);
    config.monthly = std::move(monthly);
    return config;
}

// Bounds are kept as strings and parsed by in_schedule_window, so malformed ones can be passed to
// it unchanged.
AppConfig times(std::optional<std::string> start, std::optional<std::string> end) {
    AppConfig config;
    config.startDt = std::move(start);
    config.endDt = std::move(end);
    return config;
}

struct Case {
    const char* name;
    AppConfig config;
    LocalDateTime now;
    // Whether the previous pass found the schedule active; while it is set, only the end bound
    // decides.
    bool wasActive;
    bool expected;
};

void check(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        EXPECT_EQ(in_schedule_window(c.now, c.config, c.wasActive), c.expected) << c.name;
    }
}

// Weekday codes match without regard to case as three-letter abbreviations, and "tues", "thur" and
// "thurs" also match. Trailing spaces, full names such as "monday" or "thursday" and other
// languages do not. Monthly numbers name a day of the month, so 31 fails in April and 0 or 32
// never match. When both lists are set a day must satisfy both: 2024-09-13 is both a Friday and
// the 13th, while the 20th and 2024-10-13 each meet only one.
TEST(InScheduleWindow, DayTests) {
    using Codes = std::vector<std::string>;
    using Numbers = std::vector<std::uint32_t>;
    check({
        {"no restriction", on_days(std::nullopt, std::nullopt), kMondayNoon, false, true},
        {"MON on a Monday", on_days(Codes{"MON"}, std::nullopt), kMondayNoon, false, true},
        {"second entry matches", on_days(Codes{"sat", "mon"}, std::nullopt), kMondayNoon, false, true},
        {"Mon with a space", on_days(Codes{"Mon "}, std::nullopt), kMondayNoon, false, false},
        {"full name", on_days(Codes{"monday"}, std::nullopt), kMondayNoon, false, false},
        {"other language", on_days(Codes{"Lun"}, std::nullopt), kMondayNoon, false, false},
        {"thurs on a Thursday", on_days(Codes{"thurs"}, std::nullopt), at(2024, 1, 4, 9, 0), false, true},
        {"thur on a Thursday", on_days(Codes{"THUR"}, std::nullopt), at(2024, 1, 4, 9, 0), false, true},
        {"tues on a Tuesday", on_days(Codes{"Tues"}, std::nullopt), at(2024, 1, 2, 9, 0), false, true},
        {"thursday", on_days(Codes{"thursday"}, std::nullopt), at(2024, 1, 4, 9, 0), false, false},
        {"empty weekly, active", on_days(Codes{}, std::nullopt), kMondayNoon, true, false},
        {"empty monthly, active", on_days(std::nullopt, Numbers{}), kMondayNoon, true, false},
        {"31 in a 30-day month", on_days(std::nullopt, Numbers{31}), at(2024, 4, 30, 12, 0), false, false},
        {"31 on the 31st", on_days(std::nullopt, Numbers{31}), at(2024, 5, 31, 12, 0), false, true},
        {"0 never", on_days(std::nullopt, Numbers{0}), kMondayNoon, false, false},
        {"32 never", on_days(std::nullopt, Numbers{32}), kMondayNoon, false, false},
        {"friday the 13th", on_days(Codes{"fri"}, Numbers{13}), at(2024, 9, 13, 12, 0), false, true},
        {"friday not the 13th", on_days(Codes{"fri"}, Numbers{13}), at(2024, 9, 20, 12, 0), false, false},
        {"13th not a friday", on_days(Codes{"fri"}, Numbers{13}), at(2024, 10, 13, 12, 0), false, false},
    });
}

// Both bounds are inclusive: 09:00 and 17:00 exactly are inside, but 100 ms after 17:00 is
// outside. Being active skips the start check, so 08:00 counts as inside, but it never extends the
// window past the end.
TEST(InScheduleWindow, DayWindowFromNineToFive) {
    const AppConfig office = times("09:00", "17:00");
    check({
        {"just before start", office, at(2024, 1, 1, 8, 59, 59, 900), false, false},
        {"at start", office, at(2024, 1, 1, 9, 0), false, true},
        {"at end", office, at(2024, 1, 1, 17, 0), false, true},
        {"just after end", office, at(2024, 1, 1, 17, 0, 0, 100), false, false},
        {"active, just after end", office, at(2024, 1, 1, 17, 0, 0, 100), true, false},
        {"active, before start", office, at(2024, 1, 1, 8, 0), true, true},
    });
}

// A start later than the end wraps past midnight, so 23:30 and 05:00 are inside and noon is not.
// Being active does not carry the window past 06:00.
TEST(InScheduleWindow, OvernightWindow) {
    const AppConfig night = times("22:00", "06:00");
    check({
        {"late evening", night, at(2024, 1, 1, 23, 30), false, true},
        {"early morning", night, at(2024, 1, 1, 5, 0), false, true},
        {"midday", night, at(2024, 1, 1, 12, 0), false, false},
        {"midday, active", night, at(2024, 1, 1, 12, 0), true, false},
        {"early morning, active", night, at(2024, 1, 1, 5, 0), true, true},
    });
}

// A bound that does not parse counts as absent: hour 25, minute 60, a dot or trailing text leave
// no start, so midnight is inside. "9:5" does parse, as 09:05, so 09:04 is still before the start.
// Equal bounds admit only that exact moment.
TEST(InScheduleWindow, OneBoundOrBoundsThatDoNotParse) {
    check({
        {"start only, before", times("09:00", std::nullopt), at(2024, 1, 1, 8, 0), false, false},
        {"start only, after", times("09:00", std::nullopt), at(2024, 1, 1, 23, 0), false, true},
        {"start only, active", times("09:00", std::nullopt), at(2024, 1, 1, 8, 0), true, true},
        {"equal bounds, exactly", times("12:00", "12:00"), at(2024, 1, 1, 12, 0), false, true},
        {"equal bounds, a moment later", times("12:00", "12:00"), at(2024, 1, 1, 12, 0, 0, 1), false, false},
        {"hour 25 is no start", times("25:00", std::nullopt), at(2024, 1, 1, 0, 0), false, true},
        {"dot is no start", times("9.00", std::nullopt), at(2024, 1, 1, 0, 0), false, true},
        {"trailing text is no start", times("09:00x", std::nullopt), at(2024, 1, 1, 0, 0), false, true},
        {"minute 60 is no start", times("09:60", std::nullopt), at(2024, 1, 1, 0, 0), false, true},
        {"end not a time, before start", times("09:00", "soon"), at(2024, 1, 1, 8, 0), false, false},
        {"end not a time, active", times("09:00", "soon"), at(2024, 1, 1, 8, 0), true, true},
        {"one-digit fields", times("9:5", std::nullopt), at(2024, 1, 1, 9, 4), false, false},
        // Not active with only an end: the same answer as when active, so passes cannot alternate.
        {"end only, before end", times(std::nullopt, "17:00"), at(2024, 1, 1, 16, 0), false, true},
        {"end only, past end", times(std::nullopt, "17:00"), at(2024, 1, 1, 18, 0), false, false},
        {"end only, past end, active", times(std::nullopt, "17:00"), at(2024, 1, 1, 18, 0), true, false},
    });
}

// time is read before local_now, so local_now can only be the same date or, across midnight, the
// next one.
TEST(LocalNow, MatchesTheSystemsLocalCalendarDate) {
    const std::time_t before = std::time(nullptr);
    const LocalDateTime now = local_now();
    std::tm local{};
#ifdef _WIN32
    // localtime_s and localtime_r take their arguments in opposite orders; both fill the caller's
    // tm rather than shared storage.
    localtime_s(&local, &before);
#else
    localtime_r(&before, &local);
#endif
    // floor<days> drops the time of day, so the comparison below uses the date alone.
    const year_month_day date(floor<days>(now));
    // The two readings can straddle midnight only in a vanishingly small window; allow the next day.
    const year_month_day expected(year(local.tm_year + 1900) /
                                  month(static_cast<unsigned>(local.tm_mon + 1)) /
                                  day(static_cast<unsigned>(local.tm_mday)));
    // tm_year counts from 1900 and tm_mon from 0, hence the offsets added above.
    EXPECT_TRUE(date == expected || date == year_month_day(local_days(expected) + std::chrono::days(1)));
}

} // namespace
} // namespace muralto
