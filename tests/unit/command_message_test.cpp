/*
 * Tests parse_command_message, which turns a page's JSON text into a command name and arguments.
 * The cmd text becomes the name, and args becomes the arguments, or an empty object when it is
 * absent. Any other shape gets one fixed error text. Nesting depth is checked before parsing, so
 * input nested too deeply gets its own error instead of being parsed.
 */
#include "page/command_message.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tessel {
namespace {

// Builds depth opening texts followed by as many closing ones. With the object texts, nested(2,
// "{\"k\":", "}") gives {"k":{"k":}}, which the depth check meets before any parser would.
std::string nested(std::size_t depth, std::string_view open = "[", std::string_view close = "]") {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i)
        text += open;
    for (std::size_t i = 0; i < depth; ++i)
        text += close;
    return text;
}

std::string with_args(const std::string& value) {
    // The value sits two objects deep, inside the message and its args, which the depth limit
    // counts too.
    return R"({"cmd":"save_config","args":{"a":)" + value + "}}";
}

TEST(ParseCommandMessage, ReadsTheNameAndTheArguments) {
    const auto message = parse_command_message(R"({"cmd":"plugin:dialog|open","args":{"multiple":true}})");
    ASSERT_TRUE(message) << message.error();
    EXPECT_EQ(message->name, "plugin:dialog|open");
    EXPECT_EQ(message->args, nlohmann::json({{"multiple", true}}));
    const auto bare = parse_command_message(R"({"cmd":"load_config_for_frontend"})");
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->args, nlohmann::json::object());
}

TEST(ParseCommandMessage, RefusesWhatIsNotACommandMessage) {
    // Empty text, text that is not JSON, a non-object, a missing or non-text cmd, a bare string
    // and an unclosed object all give the same error text.
    for (const char* text :
         {"", "not json", "[]", R"({"args":{}})", R"({"cmd":5})", R"("cmd")", "{\"cmd\":\"x\""})
        EXPECT_EQ(parse_command_message(text).error(), "invalid command message") << text;
}

// Copying or printing a parsed value recurses once per level: 300,000 levels overflowed the stack.
TEST(ParseCommandMessage, BoundsTheNestingBeforeParsing) {
    // The limit counts the message's two outer objects. 126 arrays inside args make 128 levels and
    // pass, while 127 make 129 and are refused.
    const std::string too_deep = "invalid command message: nested deeper than 128 levels";
    struct Case {
        const char* name;
        std::string text;
        bool accepted;
    } cases[] = {
        {"arrays at the limit", with_args(nested(126)), true},
        {"arrays past the limit", with_args(nested(127)), false},
        {"objects past the limit", with_args(nested(127, R"({"k":)", "}")), false},
        {"300,000 deep", with_args(nested(300000)), false},
        {"never closed", with_args(std::string(300000, '[')), false},
        {"brackets inside a text do not count", with_args("\"" + std::string(1000, '[') + "\""), true},
        {"an escaped quote does not end the text", with_args("\"\\\"" + std::string(200, '[') + "\""), true},
    };
    // The unclosed and the quoted cases show the depth scan skips brackets inside strings, honours
    // escaped quotes, and refuses deep input even when it never closes.
    for (const auto& c : cases) {
        const auto message = parse_command_message(c.text);
        if (c.accepted) {
            EXPECT_TRUE(message) << c.name << ": " << message.error();
        } else {
            ASSERT_FALSE(message) << c.name;
            EXPECT_EQ(message.error(), too_deep) << c.name;
        }
    }
}

} // namespace
} // namespace tessel
