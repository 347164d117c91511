// Wildcard patterns and the check the shell makes for every command call.
#include <gtest/gtest.h>

#include "tessel/access.hpp"

namespace {

using tessel::WildcardPattern;

// One wildcard case: the pattern, the text to test it against, and whether the whole text should
// match.
struct MatchCase {
    const char* pattern;
    const char* text;
    bool matches;
};

class WildcardMatch : public testing::TestWithParam<MatchCase> {};

// Every pattern in the cases must compile; ASSERT stops before matches is called on an error.
TEST_P(WildcardMatch, MatchesTheWholeTextCaseSensitively) {
    const auto& c = GetParam();
    const auto pattern = WildcardPattern::compile(c.pattern);
    ASSERT_TRUE(pattern.has_value()) << pattern.error();
    EXPECT_EQ(pattern->matches(c.text), c.matches) << "\"" << c.pattern << "\" against \"" << c.text << "\"";
}

// Covers exact text, case, trailing space and empty text; "*" matching the empty string; "?" as
// exactly one character; bracket sets, ranges and "!" negation; "]" first in brackets as a
// literal; "**" crossing "/"; and the empty pattern matching only empty text.
INSTANTIATE_TEST_SUITE_P(
    Cases, WildcardMatch,
    testing::Values(
        MatchCase{"muralto_desk", "muralto_desk", true}, MatchCase{"muralto_desk", "Muralto_desk", false},
        MatchCase{"muralto_desk", "muralto_desk ", false}, MatchCase{"muralto_desk", "muralto_des", false},
        MatchCase{"muralto_desk", "", false}, MatchCase{"*", "", true}, MatchCase{"*", "anything", true},
        MatchCase{"main-*", "main-2", true}, MatchCase{"main-*", "main", false},
        MatchCase{"*-view", "a-b-view", true}, MatchCase{"a*b*c", "axxbyyc", true},
        MatchCase{"a*b*c", "axxbyy", false}, MatchCase{"?", "a", true}, MatchCase{"?", "", false},
        MatchCase{"w?n", "win", true}, MatchCase{"w?n", "wn", false}, MatchCase{"[abc]x", "bx", true},
        MatchCase{"[abc]x", "dx", false}, MatchCase{"[a-c]x", "cx", true}, MatchCase{"[!a-c]x", "cx", false},
        MatchCase{"[!a-c]x", "dx", true}, MatchCase{"[]]", "]", true}, MatchCase{"**", "a/b", true},
        MatchCase{"", "", true}, MatchCase{"", "a", false}));

// Each text opens a bracket it never closes, so compile must return an error instead of a pattern.
TEST(WildcardPattern, RefusesMalformedBrackets) {
    for (const char* text : {"[abc", "main-[", "[!"}) {
        EXPECT_FALSE(WildcardPattern::compile(text).has_value()) << text;
    }
}

// A grant for one window pattern; the compile result is dereferenced, so the pattern passed in
// must be valid.
tessel::CommandGrant grant_for(const char* window, bool local = true) {
    tessel::CommandGrant g;
    g.windowPatterns.push_back(*WildcardPattern::compile(window));
    g.origin.local = local;
    return g;
}

// Each key gets one local grant for window "main"; no manifests are passed, so only these rules
// decide.
tessel::RuntimeAccessRules rules_with(std::initializer_list<const char*> keys,
                                      bool check_app_commands = false) {
    tessel::AccessRules rules;
    for (const char* key : keys) {
        rules.allowedCommands[key].push_back(grant_for("main"));
    }
    rules.checkAppCommands = check_app_commands;
    return tessel::build_access_rules({}, std::move(rules));
}

tessel::CommandCaller caller(const char* window, const char* webview, bool local, const char* url = "") {
    return tessel::CommandCaller{window, webview, local, url};
}

struct CheckCase {
    const char* name;
    const char* key;
    tessel::CommandCaller caller;
    bool allowed;
};

// Refused calls always carry the same message, with the key put in, as checked at the end of the
// loop.
TEST(CheckCommandAccess, AllowsOnlyListedKeysFromAMatchingLocalWindow) {
    const auto rules = rules_with({"plugin:dialog|open"});
    // "save_config" has no "plugin:" prefix. With checkAppCommands off, it passes from any local
    // window even though it is not listed, but it is still refused for a remote page.
    const CheckCase cases[] = {
        {"listed key from the window", "plugin:dialog|open", caller("main", "main", true), true},
        {"another window", "plugin:dialog|open", caller("Main", "main", true), false},
        {"remote page", "plugin:dialog|open", caller("main", "main", false, "https://example.com/"), false},
        {"unlisted key", "plugin:dialog|save", caller("main", "main", true), false},
        {"own command from the local page", "save_config", caller("anywhere", "x", true), true},
        {"own command from a remote page", "save_config",
         caller("main", "main", false, "https://example.com/"), false},
    };
    for (const auto& c : cases) {
        const auto result = tessel::check_command_access(rules, c.key, c.caller);
        EXPECT_EQ(result.has_value(), c.allowed) << c.name;
        if (!result) {
            EXPECT_EQ(result.error(), std::string("Command ") + c.key + " not allowed by ACL") << c.name;
        }
    }
}

// With checkAppCommands on, the shell's own commands need a listed grant too: "save_config" is
// listed and passes, while "add_file_targets" is refused.
TEST(CheckCommandAccess, ChecksOwnCommandsWhenAskedTo) {
    const auto rules = rules_with({"save_config"}, true);
    EXPECT_TRUE(tessel::check_command_access(rules, "save_config", caller("main", "main", true)).has_value());
    EXPECT_EQ(tessel::check_command_access(rules, "add_file_targets", caller("main", "main", true)).error(),
              "Command add_file_targets not allowed by ACL");
}

// The grant has no window pattern, so the caller's window "other" does not matter; the webview
// label alone decides, "view-1" matching "view-*" and "pane" not.
TEST(CheckCommandAccess, AWebviewPatternAloneIsEnough) {
    tessel::AccessRules rules;
    tessel::CommandGrant g;
    g.webviewPatterns.push_back(*WildcardPattern::compile("view-*"));
    rules.allowedCommands["plugin:event|listen"].push_back(g);
    const auto runtime = tessel::build_access_rules({}, std::move(rules));
    EXPECT_TRUE(tessel::check_command_access(runtime, "plugin:event|listen", caller("other", "view-1", true))
                    .has_value());
    EXPECT_FALSE(tessel::check_command_access(runtime, "plugin:event|listen", caller("other", "pane", true))
                     .has_value());
}

// The "*" grant allows every window, but the deny grant for "secret" overrides it for that window
// only.
TEST(CheckCommandAccess, ADenyingGrantWinsOverAnAllowingOne) {
    tessel::AccessRules rules;
    rules.allowedCommands["plugin:fs|read"].push_back(grant_for("*"));
    rules.deniedCommands["plugin:fs|read"].push_back(grant_for("secret"));
    const auto runtime = tessel::build_access_rules({}, std::move(rules));
    EXPECT_TRUE(
        tessel::check_command_access(runtime, "plugin:fs|read", caller("main", "main", true)).has_value());
    EXPECT_FALSE(
        tessel::check_command_access(runtime, "plugin:fs|read", caller("secret", "main", true)).has_value());
}

TEST(CheckCommandAccess, ARemoteGrantNeedsAMatchingAddress) {
    tessel::AccessRules rules;
    auto g = grant_for("main", false);
    g.origin.remoteUrls.push_back(*WildcardPattern::compile("https://example.com/*"));
    rules.allowedCommands["plugin:os|arch"].push_back(g);
    const auto runtime = tessel::build_access_rules({}, std::move(rules));
    EXPECT_TRUE(tessel::check_command_access(runtime, "plugin:os|arch",
                                             caller("main", "main", false, "https://example.com/a")));
    EXPECT_FALSE(tessel::check_command_access(runtime, "plugin:os|arch",
                                              caller("main", "main", false, "https://evil.test/a")));
    // The grant is remote-only, so a local caller with the matching window is still refused.
    EXPECT_FALSE(tessel::check_command_access(runtime, "plugin:os|arch", caller("main", "main", true)))
        << "a remote grant does not cover the local page";
}

} // namespace
