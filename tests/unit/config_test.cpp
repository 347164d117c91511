// Tests of the configuration record: both readers against the shared conformance cases, the written
// forms, and the behaviours the cases do not reach.
#include "config/config.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "case_name.hpp"

namespace muralto {
namespace {

// ---- the conformance file ----

struct ConformanceCase {
    // The row's line number in the TSV file. It names the test case and appears in every failure
    // message.
    int line = 0;
    // The file holds this column as a JSON string literal, so escapes and control bytes can be
    // written in a readable form.
    std::string text; // the decoded input
    // The expectation for config_from_json: "OK " followed by the compact written form, "ERR "
    // followed by the exact message, "ERR~" for any failure, or the loader's "malformed row"
    // marker.
    std::string from_text;
    // The same expectation for config_from_value; "-" marks input that is not valid JSON and so
    // has no parsed value to give.
    std::string from_value;
};

// GoogleTest calls this to show a parameter in failure output, so a failing case is identified by
// its file line instead of a byte dump.
void PrintTo(const ConformanceCase& c, std::ostream* os) {
    *os << "line " << c.line;
}

// Splits on every tab and keeps empty fields, so "a\t\tb" gives {"a", "", "b"} and a trailing tab
// gives a final empty field.
std::vector<std::string> split_tabs(const std::string& row) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t tab = row.find('\t', start);
        // When no tab is left, npos - start is still huge, so substr takes the rest of the row.
        fields.push_back(row.substr(start, tab - start));
        if (tab == std::string::npos)
            return fields;
        start = tab + 1;
    }
}

// If the file cannot be opened, the loop never runs and the list is empty; FileIsFound is the test
// that catches this. Binary mode stops the bytes from being translated on Windows.
std::vector<ConformanceCase> load_conformance_cases() {
    std::ifstream in(MURALTO_SOURCE_DIR "/tests/unit/data/conformance/config-reader.tsv", std::ios::binary);
    std::vector<ConformanceCase> cases;
    std::string row;
    int line = 0;
    while (std::getline(in, row)) {
        ++line;
        // Row 1 is the header. Skipped blank rows are still counted, so line always equals the
        // row's line in the file.
        if (line == 1 || row.empty())
            continue;
        const auto fields = split_tabs(row);
        // A row without exactly three fields is kept as a failing case rather than stopping the
        // load. Its from_value is not "-", so it also reaches the value suite.
        if (fields.size() != 3) {
            cases.push_back({line, "", "malformed row", ""});
            continue;
        }
        // nlohmann throws here if the first column is not valid JSON or is not a string; this
        // happens while the suites are being instantiated, not inside a test.
        cases.push_back({line, nlohmann::json::parse(fields[0]).get<std::string>(), fields[1], fields[2]});
    }
    return cases;
}

// Checks one reader result against an expectation of the file; empty when it matches.
std::string mismatch(const std::expected<AppConfig, ConfigError>& got, const std::string& expected,
                     bool positioned) {
    // Returns "" on a match and otherwise a description, so that EXPECT_EQ against "" prints what
    // went wrong. Successes are compared by their compact written form rather than field by field.
    if (expected.starts_with("OK ")) {
        if (!got)
            return "failed with: " + got.error().message;
        const auto compact = config_to_json(*got);
        if (!compact)
            return "read but could not be written: " + compact.error().message;
        return *compact == expected.substr(3) ? "" : "read as " + *compact;
    }
    // value_or("?") still gives a readable mismatch if the unexpected result cannot be written
    // either.
    if (got)
        return "succeeded, gave " + config_to_json(*got).value_or("?");
    // "ERR~" accepts any failure. For the text reader the message must also carry " at line " with
    // " column " after it; the value reader has no position to give.
    if (expected == "ERR~") {
        if (!positioned)
            return "";
        const auto& m = got.error().message;
        // rfind finds the last " at line ", so a match inside the quoted value that an error
        // message echoes does not count.
        const auto at = m.rfind(" at line ");
        return at != std::string::npos && m.find(" column ", at) != std::string::npos
                   ? ""
                   : "no position in: " + m;
    }
    if (expected.starts_with("ERR ")) {
        return got.error().message == expected.substr(4) ? "" : "failed with: " + got.error().message;
    }
    // An expectation with an unknown prefix fails instead of passing without being checked.
    return "unknown expectation " + expected;
}

// Rows whose text is valid JSON, so that there is a parsed value to give the value reader.
std::vector<ConformanceCase> cases_with_value() {
    // Loads the file a second time and keeps only rows whose input has a parsed value.
    std::vector<ConformanceCase> cases;
    for (auto& c : load_conformance_cases()) {
        if (c.from_value != "-")
            cases.push_back(std::move(c));
    }
    return cases;
}

// Each row has its own line, so names such as "line_17" are unique within a suite.
std::string case_name(const testing::TestParamInfo<ConformanceCase>& info) {
    return "line_" + std::to_string(info.param.line);
}

// Two fixtures allow the text and value suites to take different case lists while sharing the
// SharedCases prefix.
class ConformanceTest : public testing::TestWithParam<ConformanceCase> {};
class ValueConformanceTest : public testing::TestWithParam<ConformanceCase> {};

TEST_P(ConformanceTest, TextReader) {
    const auto& c = GetParam();
    // A malformed row fails here and its line number shows up in the test name.
    ASSERT_NE(c.from_text, "malformed row");
    EXPECT_EQ(mismatch(config_from_json(c.text), c.from_text, true), "")
        << "line " << c.line << ", expected " << c.from_text;
}

TEST_P(ValueConformanceTest, ValueReader) {
    const auto& c = GetParam();
    // With a null callback and exceptions turned off, bad input gives a discarded value instead of
    // a throw. A discard here means the row should have been marked "-".
    const auto value = nlohmann::json::parse(c.text, nullptr, false);
    ASSERT_FALSE(value.is_discarded()) << "line " << c.line << ": nlohmann could not parse the input";
    EXPECT_EQ(mismatch(config_from_value(value), c.from_value, false), "")
        << "line " << c.line << ", expected " << c.from_value;
}

// ValuesIn is evaluated while the suites are registered, so the file is read before any test runs.
INSTANTIATE_TEST_SUITE_P(SharedCases, ConformanceTest, testing::ValuesIn(load_conformance_cases()),
                         case_name);
INSTANTIATE_TEST_SUITE_P(SharedCases, ValueConformanceTest, testing::ValuesIn(cases_with_value()), case_name);

// If the file is not found, both suites have no instances and nothing fails, so this test is the
// one that reports it.
TEST(Conformance, FileIsFound) {
    EXPECT_FALSE(load_conformance_cases().empty());
}

// ---- messages beyond the shared cases ----

struct MessageCase {
    // PrintTo prints only this, so it must identify the case by itself.
    const char* name;
    std::string text;
    std::string message;
};

void PrintTo(const MessageCase& c, std::ostream* os) {
    *os << c.name;
}

class TextMessageTest : public testing::TestWithParam<MessageCase> {};

TEST_P(TextMessageTest, GivesTheMessage) {
    const auto got = config_from_json(GetParam().text);
    ASSERT_FALSE(got.has_value());
    // Compares the whole message, position included.
    EXPECT_EQ(got.error().message, GetParam().message);
}

// Columns count from 1 and point at the last character read. In {"interval": -0} the 0 is the 15th
// character. An empty input gives column 0. -2^63 fits a signed integer and is reported as an
// integer, while one below it and 2^64 become floating point. 1e400 is out of range, but 1e-400
// underflows to 0.0. Both duplicate cases report column 27, one past the second key's closing
// quote, so the duplicate is named before whatever follows the key is read.
INSTANTIATE_TEST_SUITE_P(
    Cases, TextMessageTest,
    testing::Values(
        MessageCase{"Empty", "", "EOF while parsing a value at line 1 column 0"},
        MessageCase{"MinusZeroIsFloat", R"({"interval": -0})",
                    "invalid type: floating point `-0.0`, expected u64 at line 1 column 15"},
        MessageCase{"SmallFraction", R"({"interval": 0.001})",
                    "invalid type: floating point `0.001`, expected u64 at line 1 column 18"},
        MessageCase{"LargeExponent", R"({"interval": 1.5e300})",
                    "invalid type: floating point `1.5e300`, expected u64 at line 1 column 20"},
        MessageCase{"TinyExponent", R"({"interval": 1e-7})",
                    "invalid type: floating point `1e-7`, expected u64 at line 1 column 17"},
        MessageCase{"BeyondSixtyFourBits", R"({"interval": 18446744073709551616})",
                    "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 33"},
        MessageCase{"NegativeBeyondSixtyFourBits", R"({"interval": -9223372036854775809})",
                    "invalid type: floating point `-9.223372036854776e18`, expected u64 at line 1 column 33"},
        MessageCase{"MostNegative", R"({"interval": -9223372036854775808})",
                    "invalid value: integer `-9223372036854775808`, expected u64 at line 1 column 33"},
        MessageCase{"Overflow", R"({"interval": 1e400})", "number out of range at line 1 column 18"},
        MessageCase{"UnderflowIsZero", R"({"interval": 1e-400})",
                    "invalid type: floating point `0.0`, expected u64 at line 1 column 19"},
        MessageCase{"QuotesInFoundString", R"({"random": "a\"b\\c\n"})",
                    R"(invalid type: string "a\"b\\c\n", expected a boolean at line 1 column 22)"},
        MessageCase{"DuplicateBeforeSpacedColon", R"({"interval": 1, "interval" : 2})",
                    "duplicate field `interval` at line 1 column 27"},
        MessageCase{"DuplicateBeforeClosingBrace", R"({"interval": 1, "interval"})",
                    "duplicate field `interval` at line 1 column 27"},
        MessageCase{"InvalidUtf8InTakenString", "{\"startDt\": \"\xff\"}",
                    "invalid unicode code point at line 1 column 15"},
        MessageCase{"TrailingCommaAfterElevenElements",
                    "[60,null,null,null,null,null,[],true,null,null,null , ]",
                    "trailing comma at line 1 column 55"},
        MessageCase{"MissingColon", R"({"interval" 5})", "expected `:` at line 1 column 13"},
        MessageCase{"MissingComma", R"({"interval": 5 "random": true})",
                    "expected `,` or `}` at line 1 column 16"},
        MessageCase{"BadEscape", R"({"startDt": "\q"})", "invalid escape at line 1 column 15"},
        MessageCase{"LeadingZero", R"({"interval": 05})", "invalid number at line 1 column 15"}),
    muralto::testing_support::CaseName{});

TEST(ConfigFromJson, IgnoredValuesAreCheckedOnlyForForm) {
    // An ignored key's number is not converted, so its range does not matter; its syntax does.
    EXPECT_TRUE(config_from_json(R"({"other": [1e400, -0, {"x": "\uDC00"}], "interval": 5})").has_value());
    // A trailing comma inside an ignored array is still refused.
    EXPECT_FALSE(config_from_json(R"({"other": [1, 2,]})").has_value());
    // So is a missing colon inside an ignored object.
    EXPECT_FALSE(config_from_json(R"({"other": {"a" 1}})").has_value());
}

TEST(ConfigFromJson, DeeplyNestedIgnoredValueDoesNotExhaustTheStack) {
    // 200000 levels of nesting under an ignored key must be skipped and the following interval
    // still read.
    const std::string deep = std::string(200000, '[') + std::string(200000, ']');
    const auto got = config_from_json("{\"x\": " + deep + ", \"interval\": 7}");
    ASSERT_TRUE(got.has_value()) << got.error().message;
    EXPECT_EQ(got->interval, 7u);
}

TEST(ConfigFromJson, ReadsEveryMember) {
    // Every member is given a value different from the default, so a member that is dropped or
    // read into the wrong field makes the records differ.
    const auto got = config_from_json(R"({"interval": 30, "startDt": "08:00", "endDt": "17:30",
        "weekly": ["mon", "tue"], "monthly": [1, 31], "defaultWallpaperPath": "/w/a.png",
        "fileTargets": ["/p/1.png", "/p/2.jpg"], "random": false, "windowWidth": 800,
        "windowHeight": 600, "windowMinimized": false})");
    ASSERT_TRUE(got.has_value()) << got.error().message;
    AppConfig expected;
    expected.interval = 30;
    expected.startDt = "08:00";
    expected.endDt = "17:30";
    expected.weekly = std::vector<std::string>{"mon", "tue"};
    expected.monthly = std::vector<std::uint32_t>{1, 31};
    expected.defaultWallpaperPath = "/w/a.png";
    expected.fileTargets = {"/p/1.png", "/p/2.jpg"};
    expected.random = false;
    expected.windowWidth = 800;
    expected.windowHeight = 600;
    expected.windowMinimized = false;
    EXPECT_EQ(*got, expected);
}

TEST(ConfigFromTextOrNone, DropsTheFailure) {
    // A negative interval fails to read, and only the empty optional comes out; the message is
    // dropped.
    EXPECT_FALSE(config_from_text_or_none("{\"interval\": -1}").has_value());
    const auto got = config_from_text_or_none("{\"interval\": 9}");
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->interval, 9u);
}

// ---- the parsed-value reader ----

TEST(ConfigFromValue, TakesMembersInByteOrderOfKeys) {
    // Both members are wrong; the text reader names the first written, the value reader the first key.
    const std::string text = R"({"random": 1, "interval": "x"})";
    // The text reader names "random", the first member in the text (its 1 ends at column 12). The
    // value reader meets "interval" first because nlohmann::json keeps object keys sorted, and its
    // messages have no position.
    EXPECT_EQ(config_from_json(text).error().message,
              "invalid type: integer `1`, expected a boolean at line 1 column 12");
    EXPECT_EQ(config_from_value(nlohmann::json::parse(text)).error().message,
              "invalid type: string \"x\", expected u64");
}

TEST(ConfigFromValue, AcceptsSignedIntegersThatAreNotNegative) {
    // Values built in code hold small integers as signed numbers.
    nlohmann::json value = {{"interval", 5}, {"windowWidth", 640}, {"monthly", {1, 2}}};
    const auto got = config_from_value(value);
    ASSERT_TRUE(got.has_value()) << got.error().message;
    EXPECT_EQ(got->interval, 5u);
    EXPECT_EQ(got->windowWidth, 640u);
    EXPECT_EQ(got->monthly, (std::vector<std::uint32_t>{1, 2}));
}

TEST(ConfigFromValue, MinusZeroIsFloatingPointAsForTheTextReader) {
    // The value reader uses the same wording as the text reader without the position; the expected
    // type changes with the member, as "a string" shows for startDt.
    EXPECT_EQ(config_from_value(nlohmann::json::parse(R"({"interval": -0})")).error().message,
              "invalid type: floating point `-0.0`, expected u64");
    EXPECT_EQ(config_from_value(nlohmann::json::parse(R"({"startDt": -0})")).error().message,
              "invalid type: floating point `-0.0`, expected a string");
}

TEST(ConfigFromValue, ReportsAnElementFaultBeforeTheLength) {
    // The array has 12 elements, one more than the record's 11 members, and a wrong type at index
    // 2. The element's fault is reported, not the length.
    auto value =
        nlohmann::json::parse(R"([60, null, 5, null, null, null, [], true, null, null, null, null])");
    EXPECT_EQ(config_from_value(value).error().message, "invalid type: integer `5`, expected a string");
}

TEST(ConfigFromValue, RefusesAValueThatIsNoRecord) {
    // A top-level value that is neither an object nor an array is refused, and the message names
    // "struct AppConfig".
    EXPECT_EQ(config_from_value(nlohmann::json()).error().message,
              "invalid type: null, expected struct AppConfig");
    EXPECT_EQ(config_from_value(nlohmann::json(-0.0)).error().message,
              "invalid type: floating point `-0.0`, expected struct AppConfig");
}

// ---- the writers ----

constexpr const char* kDefaultPretty = "{\n"
                                       "  \"interval\": 60,\n"
                                       "  \"startDt\": null,\n"
                                       "  \"endDt\": null,\n"
                                       "  \"weekly\": null,\n"
                                       "  \"monthly\": null,\n"
                                       "  \"defaultWallpaperPath\": null,\n"
                                       "  \"fileTargets\": [],\n"
                                       "  \"random\": true,\n"
                                       "  \"windowWidth\": null,\n"
                                       "  \"windowHeight\": null,\n"
                                       "  \"windowMinimized\": null\n"
                                       "}";

TEST(ConfigToPrettyJson, WritesTheDefaultRecord) {
    // The default has interval 60, random true and an empty fileTargets list; every other member
    // is null. The pretty form uses a two-space indent and ": ".
    EXPECT_EQ(config_to_pretty_json(default_config()), kDefaultPretty);
}

TEST(ConfigToPrettyJson, LaysOutListsAndEscapes) {
    AppConfig config;
    config.startDt = std::string("tab\there \"q\" \\ /\x01\x1f\x7f");
    // An empty list is written as [], while an absent one is written as null.
    config.weekly = std::vector<std::string>{};
    config.monthly = std::vector<std::uint32_t>{1, 15};
    config.fileTargets = {"C:\\Pictures\\a.jpg", std::filesystem::path(u8"/画像/壁紙.png")};
    config.random = false;
    // The largest 32-bit value must be written in full.
    config.windowWidth = 4294967295u;
    config.windowMinimized = true;
    EXPECT_EQ(config_to_pretty_json(config),
              "{\n"
              "  \"interval\": 60,\n"
              "  \"startDt\": \"tab\\there \\\"q\\\" \\\\ /\\u0001\\u001f\x7f\",\n"
              "  \"endDt\": null,\n"
              "  \"weekly\": [],\n"
              "  \"monthly\": [\n"
              "    1,\n"
              "    15\n"
              "  ],\n"
              "  \"defaultWallpaperPath\": null,\n"
              "  \"fileTargets\": [\n"
              "    \"C:\\\\Pictures\\\\a.jpg\",\n"
              "    \"/画像/壁紙.png\"\n"
              "  ],\n"
              "  \"random\": false,\n"
              "  \"windowWidth\": 4294967295,\n"
              "  \"windowHeight\": null,\n"
              "  \"windowMinimized\": true\n"
              "}");
    // The compact form keeps the same member order and escapes but has no whitespace.
    EXPECT_EQ(config_to_json(config),
              "{\"interval\":60,\"startDt\":\"tab\\there \\\"q\\\" \\\\ /\\u0001\\u001f\x7f\",\"endDt\":null,"
              "\"weekly\":[],\"monthly\":[1,15],\"defaultWallpaperPath\":null,"
              "\"fileTargets\":[\"C:\\\\Pictures\\\\a.jpg\",\"/画像/壁紙.png\"],\"random\":false,"
              "\"windowWidth\":4294967295,\"windowHeight\":null,\"windowMinimized\":true}");
}

// Both writers refuse the path, whether it is in fileTargets or in defaultWallpaperPath, and give
// the same message.
TEST(ConfigWriters, RefuseAPathThatIsNotUtf8) {
    AppConfig in_targets;
    AppConfig in_default;
#ifdef _WIN32
    // Windows names are UTF-16; what is not Unicode there is an unpaired surrogate.
    in_targets.fileTargets = {"/ok.png", std::filesystem::path(L"/bad\xD800.png")};
    in_default.defaultWallpaperPath = std::filesystem::path(L"/bad\xDC00(.png");
#else
    // 0xff never occurs in UTF-8, and 0xc3 starts a two-byte sequence, but '(' is not a
    // continuation byte.
    in_targets.fileTargets = {"/ok.png", std::filesystem::path("/bad\xff.png")};
    in_default.defaultWallpaperPath = std::filesystem::path("/bad\xc3(.png");
#endif
    for (const AppConfig& config : {in_targets, in_default}) {
        EXPECT_EQ(config_to_pretty_json(config).error().message, "path contains invalid UTF-8 characters");
        EXPECT_EQ(config_to_json(config).error().message, "path contains invalid UTF-8 characters");
    }
}

TEST(ConfigWriters, WhatIsWrittenReadsBackEqual) {
    AppConfig config;
    // Each value sits at an edge: the largest u64, an empty list element, an empty list and a zero
    // height. Each must come back distinct from the absent or default value.
    config.interval = 18446744073709551615u;
    config.endDt = std::string("\n\"日本\"\\");
    config.weekly = std::vector<std::string>{"sun", ""};
    config.monthly = std::vector<std::uint32_t>{};
    config.defaultWallpaperPath = "D:\\壁紙\\";
    config.fileTargets = {"/a b/c.webp"};
    config.windowHeight = 0;
    config.windowMinimized = false;
    for (const auto& text : {config_to_pretty_json(config), config_to_json(config)}) {
        ASSERT_TRUE(text.has_value());
        const auto back = config_from_json(*text);
        ASSERT_TRUE(back.has_value()) << back.error().message;
        EXPECT_EQ(*back, config);
        // std::expected compares equal to a plain AppConfig only when it holds a value equal to
        // it.
        EXPECT_EQ(config_from_value(nlohmann::json::parse(*text)), config);
    }
}

} // namespace
} // namespace muralto
