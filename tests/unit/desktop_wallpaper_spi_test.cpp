/*
 * Tests the Win32 wallpaper functions through Win32WallpaperCalls, a set of callables that are
 * passed to each function. FakeSystem fills these callables with lambdas that record what they are
 * handed in its fields and answer from other fields: a test sets result, last_error, stored or
 * roaming, makes one call, and then checks what was recorded. The set tests cover UTF-8 to UTF-16
 * conversion, the order of save and announce, and failures. The get tests cover the buffer's size,
 * its zeroing and strict decoding. The last test checks which spellings of a path count as the
 * file that the system rewrites.
 */
#include "desktop_wallpaper.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace muralto {
namespace {

// A stand-in for user32/kernel32 that records what it was handed and answers as told.
struct FakeSystem {
    // Returned by every system-parameters call. The tests treat 1 as success and every other value
    // as failure.
    int result = 1;
    std::uint32_t last_error = 0;
    std::u16string stored; // what the get action writes into the buffer (padded with zeros to 260)
    // Copied unbounded over the buffer, so the tests give it exactly kWallpaperBufferUnits units,
    // including any that come after the zero unit.
    std::vector<char16_t> stored_units; // used instead of `stored` when set: exact 260 units
    std::uint32_t action = 0, ui_param = 0, win_ini = 0;
    std::u16string received; // the set action's text up to its zero unit
    // True when the first ui_param units of the buffer handed to the get were all zero on arrival.
    bool buffer_was_zeroed = false;
    std::vector<std::string> calls_made;   // "set <flags>" and "announce <action>", in order
    std::optional<std::u16string> roaming; // what the roaming folder call answers

    // The lambdas capture this, so the FakeSystem must outlive the calls returned here.
    Win32WallpaperCalls calls() {
        return Win32WallpaperCalls{
            [this](std::uint32_t a, std::uint32_t ui, void* pv, std::uint32_t ini) {
                action = a, ui_param = ui, win_ini = ini;
                auto* units = static_cast<char16_t*>(pv);
                // For a set the buffer is read up to its zero unit, so the function must pass text
                // ending in a zero unit.
                if (a == kSpiSetDeskWallpaper) {
                    calls_made.push_back("set " + std::to_string(ini));
                    received.clear();
                    for (const char16_t* u = units; *u != 0; ++u)
                        received += *u;
                } else {
                    // Checked before anything is written, so get must zero its buffer and give its
                    // size in units as ui.
                    buffer_was_zeroed = std::all_of(units, units + ui, [](char16_t u) { return u == 0; });
                    if (!stored_units.empty()) {
                        std::copy(stored_units.begin(), stored_units.end(), units);
                    } else {
                        // Only the stored units are written, so the rest of the buffer keeps the
                        // caller's zeros.
                        std::copy(stored.begin(), stored.end(), units);
                    }
                }
                return result;
            },
            [this] { return last_error; },
            [](std::uint32_t code) {
                // Only code 5 has its own message. Every other code, 2 and 123 in these tests, is
                // shown as "Other.".
                return code == 5 ? std::string("Access is denied.") : std::string("Other.");
            },
            [this](std::uint32_t a) { calls_made.push_back("announce " + std::to_string(a)); },
            [this] { return roaming; },
            [](std::u16string_view a, std::u16string_view b) {
                // Equal only when both have the same length and every pair of units matches after
                // upper().
                return std::ranges::equal(a, b, [](char16_t x, char16_t y) { return upper(x) == upper(y); });
            },
        };
    }

    // The system's table in little: ASCII and the Latin-1 letters.
    static char16_t upper(char16_t unit) {
        const bool lower_ascii = unit >= u'a' && unit <= u'z';
        // The Latin-1 lower-case letters run from 0xE0 to 0xFE, leaving out 0xF7, which is not a
        // letter. Each maps 0x20 down, for example é 0xE9 to É 0xC9.
        const bool lower_latin = unit >= 0xE0 && unit <= 0xFE && unit != 0xF7;
        return lower_ascii || lower_latin ? static_cast<char16_t>(unit - 0x20) : unit;
    }
};

// The set only saves the setting: the broadcast that SPIF_SENDCHANGE makes waits for every window,
// ours among them, so the change is announced afterwards without waiting.
TEST(SetDesktopWallpaperWin32, HandsTheSystemUtf16ToSaveThenAnnouncesTheChange) {
    FakeSystem system;
    // The emoji takes four UTF-8 bytes and arrives as a surrogate pair. The calls are recorded as
    // "set 1" and then "announce 20", in that order.
    ASSERT_TRUE(
        set_desktop_wallpaper_win32(system.calls(), "C:\\pics\\\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80.jpg"));
    EXPECT_EQ(system.action, kSpiSetDeskWallpaper);
    EXPECT_EQ(system.ui_param, 0u);
    EXPECT_EQ(system.calls_made, (std::vector<std::string>{"set 1", "announce 20"}));
    EXPECT_EQ(system.received, u"C:\\pics\\\u00e9t\u00e9 \U0001F600.jpg");
}

TEST(SetDesktopWallpaperWin32, EmptyTextIsOnlyTheZeroUnit) {
    FakeSystem system;
    ASSERT_TRUE(set_desktop_wallpaper_win32(system.calls(), ""));
    EXPECT_EQ(system.received, u"");
}

TEST(SetDesktopWallpaperWin32, AnyResultButOneIsAFailureWithTheLastError) {
    // Neither 2 nor -1 is taken as success. The failure's text is the error message followed by
    // "(os error 5)", and nothing is announced.
    for (const int result : {0, 2, -1}) {
        FakeSystem system;
        system.result = result;
        system.last_error = 5;
        const auto outcome = set_desktop_wallpaper_win32(system.calls(), "C:\\missing.jpg");
        ASSERT_FALSE(outcome) << "result " << result;
        EXPECT_EQ(system.calls_made, std::vector<std::string>{"set 1"}) << "nothing to announce";
        EXPECT_EQ(outcome.error().kind, WallpaperError::Kind::OsError);
        EXPECT_EQ(outcome.error().display_text(), "Access is denied. (os error 5)");
    }
}

TEST(SetDesktopWallpaperWin32, PathWithANulNeverReachesTheSystem) {
    using namespace std::string_literals;
    FakeSystem system;
    // The embedded NUL is caught before the call, so action keeps its initial 0, and the error
    // carries code 123.
    const auto outcome = set_desktop_wallpaper_win32(system.calls(), "C:\\Windows\\win.ini\0.png"s);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(system.action, 0u) << "the system would have read the path up to the NUL";
    EXPECT_EQ(outcome.error().display_text(), "Other. (os error 123)");
}

struct GetCase {
    const char* name;
    int result;
    // Cases with exactly kWallpaperBufferUnits units go into stored_units. Shorter ones are copied
    // over the caller's zeros.
    std::vector<char16_t> units;     // empty: nothing written
    std::optional<std::string> text; // expected text, or nothing for a failure
    std::string error;               // display text of the failure
};

std::vector<char16_t> units_of(std::u16string_view text) {
    return {text.begin(), text.end()};
}

// Fills the first `count` units and leaves the rest zero. Its full size sends it through
// stored_units, so all of the buffer reaches the function.
std::vector<char16_t> full_buffer(char16_t fill, std::size_t count) {
    std::vector<char16_t> units(kWallpaperBufferUnits, 0);
    std::fill_n(units.begin(), count, fill);
    return units;
}

TEST(GetDesktopWallpaperWin32, DecodesTheWholeBufferStrictly) {
    std::vector<char16_t> garbage_after_end = full_buffer(u'a', 3);
    // "aaa", a zero unit, then a lone low surrogate at index 10. Decoding covers the whole buffer,
    // so this fails even though the text ends at index 3.
    garbage_after_end[10] = 0xDC00;
    const GetCase cases[] = {
        {"empty path", 1, {}, "", ""},
        {"plain path", 1, units_of(u"C:\\w\\sea.png"), "C:\\w\\sea.png", ""},
        {"pair decodes", 1, units_of(u"\U0001F600.png"), "\xF0\x9F\x98\x80.png", ""},
        {"259 units come back whole", 1, full_buffer(u'x', 259), std::string(259, 'x'), ""},
        {"lone high surrogate", 1,
         units_of(u"a\xD800"
                  "b"),
         std::nullopt, "invalid utf-16: lone surrogate found"},
        {"lone low surrogate", 1, units_of(u"\xDC00"), std::nullopt, "invalid utf-16: lone surrogate found"},
        {"surrogate after the zero unit", 1, garbage_after_end, std::nullopt,
         "invalid utf-16: lone surrogate found"},
        {"refused", 0, {}, std::nullopt, "Other. (os error 2)"},
        {"odd non-zero result", 7, units_of(u"C:\\a.png"), std::nullopt, "Other. (os error 2)"},
    };
    // Every case checks the same call shape: the get action, 260 units, flags 0, and a buffer
    // zeroed beforehand. A result other than 1, 7 among them, fails with the last error, 2.
    for (const GetCase& c : cases) {
        FakeSystem system;
        system.result = c.result;
        system.last_error = 2;
        if (c.units.size() == kWallpaperBufferUnits) {
            system.stored_units = c.units;
        } else {
            system.stored.assign(c.units.begin(), c.units.end());
        }
        const auto outcome = get_desktop_wallpaper_win32(system.calls());
        EXPECT_EQ(system.action, kSpiGetDeskWallpaper) << c.name;
        EXPECT_EQ(system.ui_param, 260u) << c.name;
        EXPECT_EQ(system.win_ini, 0u) << c.name;
        EXPECT_TRUE(system.buffer_was_zeroed) << c.name;
        if (c.text) {
            ASSERT_TRUE(outcome) << c.name << ": " << outcome.error().display_text();
            EXPECT_EQ(*outcome, *c.text) << c.name;
        } else {
            ASSERT_FALSE(outcome) << c.name;
            EXPECT_EQ(outcome.error().display_text(), c.error) << c.name;
        }
    }
}

// Windows shows a picture chosen in Settings (a slideshow's, a spotlight picture) from one file that it
// rewrites with every picture set afterwards; only that file counts, however its path is spelled.
TEST(IsRewrittenWallpaperWin32, IsTranscodedWallpaperInTheRoamingThemesFolder) {
    // The roaming folder holds É, so a match must fold case beyond ASCII through the fake's
    // upper().
    const std::u16string roaming = u"C:\\Users\\\u00c9mile\\AppData\\Roaming";
    const std::string themes = "C:\\Users\\\xC3\x89mile\\AppData\\Roaming\\Microsoft\\Windows\\Themes\\";
    const struct {
        const char* name;
        std::optional<std::u16string> roaming;
        std::string text;
        bool rewritten;
    } cases[] = {
        {"the file itself", roaming, themes + "TranscodedWallpaper", true},
        {"letter case aside, beyond ASCII too", roaming,
         "c:\\USERS\\\xC3\xA9MILE\\appdata\\roaming\\microsoft\\windows\\THEMES\\transcodedwallpaper", true},
        {"slashes", roaming,
         "C:/Users/\xC3\x89mile/AppData/Roaming/Microsoft/Windows/Themes/TranscodedWallpaper", true},
        {"runs of separators", roaming,
         "C:\\Users\\\\\xC3\x89mile\\AppData\\Roaming\\/Microsoft\\Windows\\Themes\\\\TranscodedWallpaper",
         true},
        {"a roaming folder that ends in a separator", roaming + u"\\", themes + "TranscodedWallpaper", true},
        {"a roaming folder on the network", u"\\\\server\\profiles\\emile",
         "\\\\server\\profiles\\emile\\Microsoft\\Windows\\Themes\\TranscodedWallpaper", true},
        {"the network path without its leading pair", u"\\\\server\\profiles\\emile",
         "\\server\\profiles\\emile\\Microsoft\\Windows\\Themes\\TranscodedWallpaper", false},
        {"a picture of the user's own", roaming, "C:\\Users\\\xC3\x89mile\\Pictures\\sea.jpg", false},
        {"another file of the Themes folder", roaming, themes + "CachedFiles\\CachedImage_1920_1080_POS4.jpg",
         false},
        {"a name that only begins the same", roaming, themes + "TranscodedWallpaper.jpg", false},
        {"a folder below Themes", roaming, themes + "slides\\TranscodedWallpaper", false},
        {"another user's roaming folder", roaming,
         "C:\\Users\\Other\\AppData\\Roaming\\Microsoft\\Windows\\Themes\\TranscodedWallpaper", false},
        {"the local application data folder", roaming,
         "C:\\Users\\\xC3\x89mile\\AppData\\Local\\Microsoft\\Windows\\Themes\\TranscodedWallpaper", false},
        {"no picture", roaming, "", false},
        {"the system does not tell the roaming folder", std::nullopt, themes + "TranscodedWallpaper", false},
        {"an empty roaming folder", u"", "\\Microsoft\\Windows\\Themes\\TranscodedWallpaper", false},
    };
    // Only the exact file directly in Roaming\Microsoft\Windows\Themes counts. Folding case, using
    // either slash, repeating separators or ending the roaming folder with a separator does not
    // change the answer. A missing, empty or differently spelled roaming folder makes it false.
    for (const auto& c : cases) {
        FakeSystem system;
        system.roaming = c.roaming;
        EXPECT_EQ(is_rewritten_wallpaper_win32(system.calls(), c.text), c.rewritten) << c.name;
        // Deciding never sets or announces anything.
        EXPECT_TRUE(system.calls_made.empty()) << c.name << ": the wallpaper itself was touched";
    }
}

} // namespace
} // namespace muralto
