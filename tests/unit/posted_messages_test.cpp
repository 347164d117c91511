/*
 * Tests the helpers that carry messages between the page and the program. posted_message_from_json
 * accepts only a JSON object whose id and text are both strings and pass its checks.
 * posted_reply_json builds a reply that the same parser reads back. response_header_block joins
 * headers while dropping any that could break a header line, and same_origin compares two URLs by
 * scheme, host and port. Each table row is named in the failure output so one bad row is easy to
 * find.
 */
#include "page/posted_messages.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tessel {
namespace {

// A row whose id and text are both empty means the input must be rejected. The text member is
// itself a string, so a JSON command travels as escaped text inside it, as the "plain" row shows.
TEST(PostedMessageFromJson, TakesOnlyAnIdAndATextFromAnObject) {
    // One character past kMaxPostedMessageId, so the "longest id" and "id too long" rows pin the
    // limit from both sides: exactly kMaxPostedMessageId characters is still accepted.
    const std::string long_id(kMaxPostedMessageId + 1, 'a');
    struct Case {
        std::string name;
        std::string json;
        std::optional<std::string> id, text;
    } cases[] = {
        {"plain", R"({"id":"k-1","text":"{\"cmd\":\"x\"}"})", "k-1", R"({"cmd":"x"})"},
        {"empty text is a text", R"({"id":"k-2","text":""})", "k-2", ""},
        {"extra members ignored", R"({"id":"k","text":"t","more":1})", "k", "t"},
        {"unicode kept", R"({"id":"k","text":"\u753b\u50cf \ud83d\ude00"})", "k",
         "\xE7\x94\xBB\xE5\x83\x8F \xF0\x9F\x98\x80"},
        {"longest id", R"({"id":")" + std::string(kMaxPostedMessageId, 'a') + R"(","text":"t"})",
         std::string(kMaxPostedMessageId, 'a'), "t"},
        {"id too long", R"({"id":")" + long_id + R"(","text":"t"})", {}, {}},
        {"empty id", R"({"id":"","text":"t"})", {}, {}},
        {"number id", R"({"id":1,"text":"t"})", {}, {}},
        {"no text", R"({"id":"k"})", {}, {}},
        {"object text", R"({"id":"k","text":{"cmd":"x"}})", {}, {}},
        {"a bare string", R"("text")", {}, {}},
        {"an array", R"(["k","t"])", {}, {}},
        {"not JSON", "{id:", {}, {}},
        {"nothing", "", {}, {}},
        {"nested past the limit",
         R"({"id":"k","text":"t","more":)" + std::string(200, '[') + std::string(200, ']') + "}",
         {},
         {}},
    };
    for (const auto& c : cases) {
        const auto got = posted_message_from_json(c.json);
        // ASSERT ends the whole test at the first row whose acceptance is wrong, so *c.id below is
        // never read for a row that expects rejection.
        ASSERT_EQ(got.has_value(), c.id.has_value()) << c.name;
        if (got) {
            EXPECT_EQ(got->id, *c.id) << c.name;
            EXPECT_EQ(got->text, *c.text) << c.name;
        }
    }
}

TEST(PostedReplyJson, CarriesTheIdAndTheReplyTextBackAsJson) {
    const std::string envelope = R"({"ok":true,"value":"a\"b\u2028c"})";
    // nlohmann::json::parse throws on invalid JSON, so this line also checks that the reply is
    // well-formed.
    const auto reply = nlohmann::json::parse(posted_reply_json("k-7", envelope));
    EXPECT_EQ(reply.at("id"), "k-7");
    EXPECT_EQ(reply.at("text"), envelope);
    // And the page's message comes back the same way it went.
    const auto again = posted_message_from_json(posted_reply_json("k-7", envelope));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->text, envelope);
}

TEST(PostedReplyJson, RepairsTextThatIsNotUtf8) {
    // The literal is split so that "b" is not read as a further hex digit of the \xFF escape. 0xFF
    // never occurs in UTF-8, so the expected text has EF BF BD, the UTF-8 form of U+FFFD, in its
    // place.
    const auto json = posted_reply_json("k", "a\xFF"
                                             "b");
    // Passing false turns off exceptions, so invalid JSON yields a discarded value that the ASSERT
    // reports together with the raw text.
    const auto reply = nlohmann::json::parse(json, nullptr, false);
    ASSERT_FALSE(reply.is_discarded()) << json;
    EXPECT_EQ(reply.at("text"), "a\xEF\xBF\xBD"
                                "b");
}

// A header is dropped when its value holds CR, LF or NUL, or its name is empty or holds a colon or
// a blank. The rest are joined by CRLF with no trailing separator, and an empty value still gives
// "Name: ". The LF row shows that dropping stops a value from adding a second header line.
TEST(ResponseHeaderBlock, JoinsHeadersAndLeavesOutThoseThatWouldSplitALine) {
    // The NUL row builds its value with an explicit length of 3, so the embedded NUL stays in the
    // string instead of ending it.
    struct Case {
        std::string name;
        std::vector<std::pair<std::string, std::string>> headers;
        std::string block;
    } cases[] = {
        {"none", {}, ""},
        {"one", {{"Content-Type", "text/html"}}, "Content-Type: text/html"},
        {"policy with quotes and semicolons",
         {{"Content-Type", "text/html"},
          {"Content-Security-Policy", "default-src 'self'; script-src 'nonce-a+b/='"}},
         "Content-Type: text/html\r\nContent-Security-Policy: default-src 'self'; script-src 'nonce-a+b/='"},
        {"empty value kept", {{"X-Empty", ""}}, "X-Empty: "},
        {"LF in a value", {{"X-A", "1\nSet-Cookie: a=b"}, {"X-B", "2"}}, "X-B: 2"},
        {"CR in a value", {{"X-A", "1\r"}, {"X-B", "2"}}, "X-B: 2"},
        {"NUL in a value",
         {{"X-A", std::string("1\0"
                              "2",
                              3)},
          {"X-B", "2"}},
         "X-B: 2"},
        {"colon in a name", {{"X-A: y", "1"}, {"X-B", "2"}}, "X-B: 2"},
        {"blank in a name", {{"X A", "1"}, {"X-B", "2"}}, "X-B: 2"},
        {"empty name", {{"", "1"}, {"X-B", "2"}}, "X-B: 2"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(response_header_block(c.headers), c.block) << c.name;
}

TEST(SameOrigin, ComparesSchemeHostAndPortOnly) {
    struct Case {
        std::string_view a, b;
        bool same;
    } cases[] = {
        {"https://tessel.localhost/", "https://tessel.localhost/index.html?x#y", true},
        {"https://tessel.localhost/a", "HTTPS://Tessel.Localhost/b", true},
        {"https://tessel.localhost", "https://tessel.localhost/", true},
        {"https://tessel.localhost/", "https://asset.localhost/", false},
        {"https://tessel.localhost/", "http://tessel.localhost/", false},
        {"https://tessel.localhost/", "https://tessel.localhost:8443/", false},
        {"https://tessel.localhost/", "https://tessel.localhost.example.com/", false},
        {"https://tessel.localhost/", "about:blank", false},
        {"", "", false},
        {"about:blank", "about:blank", false},
        {"https:///x", "https:///x", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(same_origin(c.a, c.b), c.same) << c.a << " / " << c.b;
}

} // namespace
} // namespace tessel
