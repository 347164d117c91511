// Start-up on the shell's own delivery, with config.json read away from the loop: the page's commands
// that arrive before the read has come back see what they would have seen after a start that read it at
// once, and a change they make is never overwritten by the late read.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "app_state.hpp"
#include "commands.hpp"
#include "fake_assets.hpp"
#include "startup.hpp"
#include "temp_folder.hpp"
#include "test_loop_app.hpp"

namespace muralto {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The record written to config.json before the start; interval, random and the file targets differ
// from default_config, so a reply or state built from the defaults would not compare equal.
AppConfig stored_record() {
    AppConfig config = default_config();
    config.interval = 300;
    config.random = false;
    config.fileTargets = {"/pics/a.png", "/pics/b.png"};
    return config;
}

// Reads the whole file as bytes, so the comparison with config_to_pretty_json is exact, with no
// line-ending translation.
std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Four bytes that serve as the one pixel of the 1-by-1 default window icon.
constexpr std::uint8_t kIconPixel[] = {1, 2, 3, 4};

// The program in a folder of its own, on a loop the test turns.
struct Program {
    Program() {
        // The executable lies inside the temporary folder, so config.json is looked for beside it,
        // in the folder config_file names.
        const auto exe = folder.path() / "muralto_desk";
        platform.exe_path = [exe]() -> std::expected<fs::path, std::error_code> { return exe; };
        platform.get_current_wallpaper = [] { return std::optional<fs::path>("/walls/start.png"); };
        platform.set_wallpaper = [](const fs::path&) { return true; };
        platform.found_wallpaper = [] { return std::optional<FoundWallpaper>(); };
        platform.adopt_found_wallpaper = [](const FoundWallpaper&) { return true; };
        platform.handlers.exe_path = platform.exe_path;

        tessel::AppContext context;
        tessel::WindowDefinition window;
        window.label = "muralto_desk";
        context.manifestSettings.windows.push_back(window);
        context.assetTable = assets.embedded();
        context.defaultWindowIcon = tessel::Icon{1, 1, kIconPixel};
        tessel::Builder::Parts parts;
        // setup_app runs when the test app starts; each command goes through dispatch_command.
        parts.setup = [this](tessel::App& shell) { return setup_app(shell, platform); };
        parts.invoke_handler = [this](tessel::App& shell, const tessel::CommandRequest& request) {
            // AppState is fetched through a lambda at the time a command needs it, after setup has
            // registered it in the shell's state, not captured while the Program is built.
            const CommandEnv env{platform.exe_path,
                                 [&shell]() -> AppState& { return app_state(shell.state()); }};
            return dispatch_command(env, request);
        };
        app = std::make_shared<tessel::testing_support::TestApp>(std::move(context), std::move(parts));
        app->trays_work = true;
    }

    fs::path config_file() const { return folder.path() / "config.json"; }
    AppState& state() { return app_state(app->state()); }

    // Sends a command as the page does; its reply lands in `replies` under its name.
    void send(const std::string& name, json args = json::object()) {
        tessel::CommandRequest request{name, std::move(args), "muralto_desk", "muralto_desk", true};
        app->route_command(nullptr, std::move(request), [this, name](tessel::CommandReply reply) {
            // A success is stored as its parsed JSON and a failure as its error turned into JSON,
            // so a failed command shows up in replies as a JSON string.
            replies.emplace_back(name, reply ? reply->parsed() : json(reply.error()));
        });
    }

    testing_support::TempFolder folder;
    tessel::testing_support::FakeAssets assets;
    StartupPlatform platform;
    std::shared_ptr<tessel::testing_support::TestApp> app;
    // The run events the start callback saw, in order.
    std::vector<std::string> events;
    std::vector<std::pair<std::string, json>> replies;
};

TEST(StartupOrder, ACommandBeforeTheLoadCameBackIsAnsweredAfterIt) {
    Program p;
    std::ofstream(p.config_file()) << config_to_pretty_json(stored_record()).value();
    p.app->start([&](tessel::App&, tessel::RunEvent& event) {
        if (std::holds_alternative<tessel::run_event::Ready>(event))
            p.events.push_back("ready");
    });
    // The read of config.json is still out on the loop, so this command is held: neither its reply
    // nor Ready has arrived yet.
    p.send("load_config_for_frontend");
    EXPECT_TRUE(p.replies.empty()) << "answered before the load came back";
    EXPECT_TRUE(p.events.empty()) << "ready before the load came back";

    // take_posted hands back the work the read posted to the loop; running it applies the loaded
    // record, emits Ready and answers the held command.
    p.app->take_posted()();
    EXPECT_THAT(p.events, testing::ElementsAre("ready"));
    ASSERT_EQ(p.replies.size(), 1u);
    // The reply is compared after json::parse, so the compact form and the file's pretty form need
    // not match as text.
    EXPECT_EQ(p.replies[0].second, json::parse(config_to_json(stored_record()).value()));
    EXPECT_EQ(*p.state().currentConfig.lock(), stored_record());
}

struct ChangeCase {
    const char* name;
    const char* command;
    json args;
    // What AppState and the file hold afterwards.
    std::function<AppConfig()> expected;
};

TEST(StartupOrder, AChangeBeforeTheLoadCameBackIsNotOverwrittenByIt) {
    // In "save" fileTargets is sent empty, yet the expected config keeps stored_record's targets
    // and changes only interval and random.
    const ChangeCase cases[] = {
        {"save",
         "save_config",
         {{"config", {{"interval", 90}, {"random", true}, {"fileTargets", json::array()}}}},
         [] {
             AppConfig c = stored_record();
             c.interval = 90;
             c.random = true;
             return c;
         }},
        {"remove",
         "remove_file_target",
         {{"path", "/pics/a.png"}},
         [] {
             AppConfig c = stored_record();
             c.fileTargets = {"/pics/b.png"};
             return c;
         }},
    };
    for (const ChangeCase& c : cases) {
        SCOPED_TRACE(c.name);
        Program p;
        std::ofstream(p.config_file()) << config_to_pretty_json(stored_record()).value();
        p.app->start([](tessel::App&, tessel::RunEvent&) {});
        // The change and then the load request both go out before the posted read runs; the change
        // must survive that late read.
        p.send(c.command, c.args);
        p.send("load_config_for_frontend");
        p.app->take_posted()();
        ASSERT_EQ(p.replies.size(), 2u);
        EXPECT_EQ(p.replies[0].first, c.command);
        // A string here would be an error reply, as send stores failures.
        EXPECT_FALSE(p.replies[0].second.is_string()) << p.replies[0].second;
        const AppConfig expected = c.expected();
        EXPECT_EQ(*p.state().currentConfig.lock(), expected);
        // resyncPending follows the random flag of the config that is current after start.
        EXPECT_EQ(*p.state().resyncPending.lock(), expected.random);
        // The file holds the changed record in pretty form, so the late read did not write the
        // stored one back.
        EXPECT_EQ(contents(p.config_file()), config_to_pretty_json(expected).value());
        EXPECT_EQ(p.replies[1].second, json::parse(config_to_json(expected).value()));
    }
}

// The messages of the load keep their order, and come from the read away from the loop.
TEST(StartupOrder, AnAbsentFileIsAnnouncedAndWrittenBeforeAnythingIsAnswered) {
    Program p;
    ::testing::internal::CaptureStderr();
    p.app->start([](tessel::App&, tessel::RunEvent&) {});
    p.send("load_config_for_frontend");
    p.app->take_posted()();
    // With no config.json, the not-found notice and its newline are all that reaches standard
    // error.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), std::string(kConfigNotFoundNotice) + "\n");
    // The defaults are written to the file in pretty form, as well as served in the reply.
    EXPECT_EQ(contents(p.config_file()), config_to_pretty_json(default_config()).value());
    ASSERT_EQ(p.replies.size(), 1u);
    EXPECT_EQ(p.replies[0].second, json::parse(config_to_json(default_config()).value()));
}

} // namespace
} // namespace muralto
