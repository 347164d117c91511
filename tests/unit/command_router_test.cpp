/*
 * Tests CommandRouter, which takes a command request from a page window and answers it through a
 * callback exactly once. A page that is not local is refused outright. A plugin:name|command call
 * must be granted for the window, then goes to the plug-in of that name. Other names go to the
 * app's dispatcher. The fixture grants three plug-in commands to the window main and records what
 * reached each plug-in and the dispatcher.
 */
#include "page/command_router.hpp"

#include <gtest/gtest.h>

namespace tessel {
namespace {

// state and runtime abort, so a route that reached them would end the test program. The other
// members return empty or failing values.
struct NoBackend : AppBackend {
    StateRegistry& state() override { std::abort(); }
    Runtime& runtime() override { std::abort(); }
    std::shared_ptr<Window> get_webview_window(std::string_view) override { return nullptr; }
    std::optional<Image> default_window_icon() override { return std::nullopt; }
    std::expected<TrayIcon, std::string> create_tray_icon(TrayIconDesc) override {
        return std::unexpected(std::string("no tray"));
    }
    void exit(int) override {}
    bool on_event_loop_thread() const override { return true; }
};

// Each key gets one grant whose only window pattern is main, so these commands are allowed for a
// window of exactly that name.
RuntimeAccessRules rules_granting(std::initializer_list<std::string> keys) {
    AccessRules rules;
    for (const auto& key : keys) {
        CommandGrant grant;
        grant.windowPatterns.push_back(*WildcardPattern::compile("main"));
        rules.allowedCommands[key].push_back(std::move(grant));
    }
    return build_access_rules({}, std::move(rules));
}

class Router : public ::testing::Test {
  protected:
    RuntimeAccessRules rules =
        rules_granting({"plugin:dialog|open", "plugin:os|platform", "plugin:fs|exists"});
    std::vector<std::string> seen; // what reached a plug-in or the dispatcher
    App app{std::make_shared<NoBackend>()};

    CommandRouter router() {
        // dialog handles only open and answers /picked.png; for any other command it returns
        // false, meaning not handled.
        Plugin dialog{"dialog", [this](PluginCall& call) {
                          if (call.command != "open")
                              return false;
                          seen.push_back("dialog:" + call.args.dump());
                          call.respond(nlohmann::json("/picked.png"));
                          return true;
                      }};
        // fs records each command it sees but handles none. A granted command whose plug-in
        // declines must still end in the not-found text.
        Plugin fs{"fs", [this](PluginCall& call) {
                      seen.push_back("fs:" + call.command);
                      return false;
                  }};
        // The dispatcher answers only load_config_for_frontend; nullopt for any other name means
        // the command is unknown.
        auto dispatcher = [this](App&, const CommandRequest& r) -> std::optional<CommandReply> {
            seen.push_back("own:" + r.name);
            if (r.name == "load_config_for_frontend")
                return nlohmann::json{{"interval", 60}};
            return std::nullopt;
        };
        return CommandRouter(rules, {dialog, fs}, dispatcher);
    }

    CommandReply call(std::string name, nlohmann::json args = nlohmann::json::object(),
                      std::string window = "main", bool local = true) {
        std::optional<CommandReply> reply;
        CommandRequest request{std::move(name), std::move(args), std::move(window), "main", local};
        // The callback records the reply and flags a second one. A reply that never comes becomes
        // the error none, so the checks fail instead of value() throwing.
        router().route(app, nullptr, request, [&](CommandReply r) {
            EXPECT_FALSE(reply) << "answered twice";
            reply = std::move(r);
        });
        EXPECT_TRUE(reply) << "never answered";
        return reply.value_or(std::unexpected(std::string("none")));
    }
};

TEST_F(Router, GrantedPluginCommandReachesThePlugin) {
    auto reply = call("plugin:dialog|open", {{"options", {{"multiple", true}}}});
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, "/picked.png");
    EXPECT_EQ(seen, std::vector<std::string>{R"(dialog:{"options":{"multiple":true}})"});
}

TEST_F(Router, CommandOutsideTheGrantIsRefusedBeforeAnyPluginRuns) {
    auto reply = call("plugin:dialog|message", {{"message", "hi"}});
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), "Command plugin:dialog|message not allowed by ACL");
    EXPECT_TRUE(seen.empty());
}

TEST_F(Router, OtherWindowGetsNoPluginCommand) {
    // Window names match case by case, so Main is not the granted main.
    auto reply = call("plugin:dialog|open", nlohmann::json::object(), "Main");
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), "Command plugin:dialog|open not allowed by ACL");
}

TEST_F(Router, GrantedCommandThatNobodyHasGetsTheNotFoundText) {
    struct Case {
        std::string name;
    } cases[] = {{"plugin:os|platform"}, {"plugin:fs|exists"}};
    for (const auto& c : cases) {
        auto reply = call(c.name);
        ASSERT_FALSE(reply) << c.name;
        EXPECT_EQ(reply.error(), "Command " + c.name + " not found");
    }
    // os has no plug-in at all and fs declines, so only fs was reached, yet both give the same
    // not-found text.
    EXPECT_EQ(seen, std::vector<std::string>{"fs:exists"});
}

TEST_F(Router, OwnCommandsGoToTheDispatcher) {
    // Own commands need no grant; only plug-in commands are checked against the rules.
    auto reply = call("load_config_for_frontend");
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)["interval"], 60);
    auto unknown = call("no_such_command");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), "Command no_such_command not found");
}

TEST_F(Router, PageThatIsNotLocalGetsNothingAtAll) {
    // A page that is not local gets the ACL refusal even for an own command that needs no grant,
    // and nothing is run.
    for (std::string name : {"load_config_for_frontend", "plugin:dialog|open"}) {
        auto reply = call(name, nlohmann::json::object(), "main", false);
        ASSERT_FALSE(reply) << name;
        EXPECT_EQ(reply.error(), "Command " + name + " not allowed by ACL");
    }
    EXPECT_TRUE(seen.empty());
}

} // namespace
} // namespace tessel
