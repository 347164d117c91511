// What the fake WebView2 runtime saw while the real program ran over it (tray_test.sh runs the program,
// quits it, then this with MURALTO_WEBVIEW2_RECORD naming the record): the page served from the shell's
// origin, its scripts in place before it loads, its commands answered, a thumbnail streamed from another
// thread, the view's limits, a lost web process recovered, and everything handed out given back.
#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app_context.hpp"
#include "assets.hpp"
#include "page/posted_messages.hpp"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// An unset variable gives an empty path, which SetUp rejects before any test reads the record.
fs::path record_path() {
    const char* path = std::getenv("MURALTO_WEBVIEW2_RECORD");
    return path ? fs::path(path) : fs::path();
}

// The record is read and parsed once and shared by every test. A missing file gives an empty
// vector. A line that fails to parse is kept as a discarded value rather than throwing, so later
// filters must check is_object.
const std::vector<json>& record() {
    static const std::vector<json> lines = [] {
        std::vector<json> out;
        std::ifstream in(record_path(), std::ios::binary);
        for (std::string line; std::getline(in, line);)
            if (!line.empty())
                out.push_back(json::parse(line, nullptr, false));
        return out;
    }();
    return lines;
}

// Keeps record order, so callers that take the first or last match rely on the order in which the
// fake wrote its lines.
std::vector<json> lines(const std::string& ev) {
    std::vector<json> out;
    for (const auto& line : record())
        if (line.is_object() && line.value("ev", "") == ev)
            out.push_back(line);
    return out;
}

// The only line of a kind; an empty object when there is none (the expectations then name it).
json only(const std::string& ev) {
    const auto all = lines(ev);
    EXPECT_EQ(all.size(), 1u) << "lines \"" << ev << "\"";
    // With duplicates the expectation fails but the first line is still returned, so the caller's
    // checks still run on something.
    return all.empty() ? json::object() : all.front();
}

// A response line without a generation counts as 0, so it never matches view 1 or 2.
std::vector<json> responses(int generation) {
    std::vector<json> out;
    for (const auto& line : lines("response"))
        if (line.value("generation", 0) == generation)
            out.push_back(line);
    return out;
}

// Splits on CRLF and requires "Name: value" on each piece. A repeated name keeps its last value,
// and only the last fault is reported. Example: "A: 1\r\nB: 2" gives {A: 1, B: 2} with no fault.
// "A: 1\r\n" leaves an empty final piece, which is reported as a fault. An empty block gives an
// empty map and no fault.
std::map<std::string, std::string> header_map(const std::string& block, std::string* fault) {
    std::map<std::string, std::string> out;
    std::size_t at = 0;
    // at may equal size after a trailing CRLF, so the empty last piece is still examined.
    while (at <= block.size() && !block.empty()) {
        const std::size_t end = block.find("\r\n", at);
        const std::string line = block.substr(at, end == std::string::npos ? std::string::npos : end - at);
        const std::size_t colon = line.find(": ");
        // After the CRLF split a piece can still hold a lone CR or LF; either one makes the line a
        // fault.
        if (colon == std::string::npos || line.find_first_of("\r\n") != std::string::npos)
            *fault = "not a \"Name: value\" line: " + line;
        else
            out[line.substr(0, colon)] = line.substr(colon + 2);
        if (end == std::string::npos)
            break;
        at = end + 2;
    }
    return out;
}

// Returns the first snapshot with that label, parsed without throwing, or a null value when none
// was recorded.
json config_after(const std::string& when) {
    for (const auto& line : lines("config_file"))
        if (line.value("when", "") == when)
            return json::parse(line.value("text", ""), nullptr, false);
    return json();
}

class RealView : public testing::Test {
  protected:
    // An ASSERT here ends the test before its body runs, so no test judges a record from a run
    // that did not finish.
    void SetUp() override {
        ASSERT_FALSE(record_path().empty()) << "MURALTO_WEBVIEW2_RECORD names no record";
        ASSERT_FALSE(record().empty()) << "no record at " << record_path();
        ASSERT_EQ(lines("played").size(), 1u) << "the fake page did not play to its end";
        ASSERT_EQ(lines("exit").size(), 1u) << "the process end was not recorded";
    }
};

// Generation 1 is the first view, before any browser-process failure made a new one.
TEST_F(RealView, PageIsServedFromTheShellsOrigin) {
    const auto served = responses(1);
    std::set<std::string> uris;
    for (const auto& r : served)
        uris.insert(r["uri"]);
    // index.html and what it names: its styles, scripts and pictures.
    for (const char* file : {"index.html", "main.css", "main.js", "assets/windows-ui.min.css",
                             "assets/windows-ui.min.js", "assets/32x32.png"})
        EXPECT_THAT(uris, testing::Contains(std::string("https://tessel.localhost/") + file));

    // regex_match must cover the whole header value, so ".*" admits parameters such as a charset,
    // while the picture type must match exactly.
    const std::vector<std::pair<std::string, std::regex>> types = {
        {".html", std::regex("text/html.*")},
        {".css", std::regex("text/css.*")},
        {".js", std::regex("(text|application)/javascript.*")},
        {".png", std::regex("image/png")},
    };
    for (const auto& r : served) {
        const std::string uri = r["uri"];
        // Asset responses are checked by the picture test, not here.
        if (!uri.starts_with("https://tessel.localhost/"))
            continue;
        SCOPED_TRACE(uri);
        EXPECT_EQ(r.value("filtered", false), true) << "no filter took the page's origin";
        EXPECT_EQ(r.value("status", 0), 200);
        EXPECT_EQ(r.value("reason", ""), "OK");
        EXPECT_GT(r.value("bytes", 0), 0);
        // Defaults are chosen against the expected value, so a missing field fails instead of
        // passing.
        EXPECT_EQ(r.value("read_result", 1u), 0u);
        std::string fault;
        const auto headers = header_map(r.value("headers", ""), &fault);
        EXPECT_EQ(fault, "");
        // Endings are matched against the whole URI, so a URI with a query string gets no type
        // check.
        for (const auto& [ending, type] : types)
            if (uri.ends_with(ending)) {
                ASSERT_TRUE(headers.contains("Content-Type"));
                EXPECT_TRUE(std::regex_match(headers.at("Content-Type"), type)) << headers.at("Content-Type");
            }
    }
}

// Looks at every load of the document across all views, so reloads and the new view must each get
// their own nonce.
TEST_F(RealView, EveryDocumentAnswerHasAFreshNonceInItsPolicy) {
    std::vector<std::string> nonces;
    for (const auto& r : lines("response")) {
        if (r.value("uri", "") != "https://tessel.localhost/index.html")
            continue;
        std::string fault;
        const auto headers = header_map(r.value("headers", ""), &fault);
        ASSERT_TRUE(headers.contains("Content-Security-Policy")) << r.dump();
        ASSERT_TRUE(r.contains("nonce")) << headers.at("Content-Security-Policy");
        EXPECT_EQ(r.value("nonce_in_body", false), true) << "the document does not carry its policy's nonce";
        nonces.push_back(r["nonce"]);
    }
    // The first load, two reloads and the new view's load.
    ASSERT_GE(nonces.size(), 4u);
    // Putting the nonces in a set drops duplicates, so a smaller set means some nonce was reused.
    EXPECT_EQ(std::set<std::string>(nonces.begin(), nonces.end()).size(), nonces.size())
        << "a nonce came twice";
}

TEST_F(RealView, ScriptsAreInPlaceBeforeEachViewsFirstNavigation) {
    const auto context = muralto::build_app_context(muralto::embedded_asset_table());
    // The channel script comes first, then the global API scripts only when the manifest enables
    // them. The vector comparison below checks both order and content.
    std::vector<std::string> expected{std::string(tessel::posted_channel_script())};
    if (context.manifestSettings.app.withGlobalTessel)
        for (auto script : context.globalApiScripts)
            expected.emplace_back(script);
    for (const int generation : {1, 2}) {
        SCOPED_TRACE("view " + std::to_string(generation));
        std::vector<std::string> scripts;
        for (const auto& s : lines("script"))
            if (s.value("generation", 0) == generation)
                scripts.push_back(s.value("text", ""));
        EXPECT_EQ(scripts, expected);
        std::vector<json> navigations;
        for (const auto& n : lines("navigate"))
            if (n.value("generation", 0) == generation)
                navigations.push_back(n);
        ASSERT_FALSE(navigations.empty());
        // Only the first navigation of each view matters. By then every expected script must have
        // been added, and each one's completion must have come back.
        EXPECT_EQ(navigations.front().value("scripts_added", 0u), expected.size());
        EXPECT_EQ(navigations.front().value("scripts_completed", 0u), expected.size())
            << "navigated before the scripts' completion came";
    }
}

TEST_F(RealView, CommandsRoundTripToTheAskingDocumentOnly) {
    std::map<std::string, json> replies;
    // A later reply with the same id overwrites an earlier one.
    for (const auto& r : lines("reply"))
        replies[r["id"]] = r["reply"];
    for (const auto& m : lines("message")) {
        SCOPED_TRACE(m.dump());
        // Messages from the shell's origin must each get a successful reply. Messages from any
        // other source must get none.
        if (m.value("source", "").starts_with("https://tessel.localhost/")) {
            ASSERT_TRUE(replies.contains(m["id"])) << "no reply";
            EXPECT_EQ(replies[m["id"]].value("ok", false), true) << replies[m["id"]].dump();
        } else {
            EXPECT_FALSE(replies.contains(m["id"])) << "a page elsewhere was answered";
        }
    }
    for (const auto& posted : lines("posted"))
        EXPECT_THAT(posted.value("to", ""), testing::StartsWith("https://tessel.localhost/"));

    // The foreign save follows the real one, so an unchanged 1234 shows that the page elsewhere
    // wrote nothing.
    EXPECT_EQ(config_after("after_save").value("interval", 0), 1234)
        << "save_config did not reach config.json";
    EXPECT_EQ(config_after("after_foreign_save").value("interval", 0), 1234) << "a page elsewhere saved";
    const json added = config_after("after_add");
    ASSERT_TRUE(added.contains("fileTargets"));
    // The added file is looked for beside the record, as the full path string.
    const fs::path second = record_path().parent_path() / "b.bmp";
    EXPECT_THAT(added["fileTargets"], testing::Contains(second.string()));
}

TEST_F(RealView, PicturesAreStreamedOffTheUiThreadAndThumbnailsAnswerLater) {
    const json picture = only("picture");
    const std::string encoded_prefix = "https://asset.localhost/";
    // Both start as null, so is_object below tells whether a matching response was seen. A later
    // match of the same kind replaces an earlier one.
    json whole, thumbnail;
    for (const auto& r : responses(1)) {
        const std::string uri = r["uri"];
        if (!uri.starts_with(encoded_prefix))
            continue;
        (uri.ends_with("?thumbnail=64") ? thumbnail : whole) = r;
    }
    ASSERT_TRUE(whole.is_object() && thumbnail.is_object()) << "the fake page asked for no picture";
    const fs::path file = picture.value("path", "");
    EXPECT_EQ(whole.value("status", 0), 200);
    // The default is unsigned so it compares directly with file_size's unsigned result.
    EXPECT_EQ(whole.value("bytes", 0u), fs::file_size(file));
    // "head" is the first bytes in hex, so four characters are the first two bytes.
    EXPECT_EQ(whole.value("head", "").substr(0, 4), "424d") << "not the picture's own bytes";

    // The thumbnail must be answered through a deferral after the handler returned, not inside it.
    EXPECT_EQ(thumbnail.value("deferred", false), true);
    EXPECT_EQ(thumbnail.value("answered_in_handler", true), false) << "a thumbnail was made on the UI thread";
    EXPECT_EQ(thumbnail.value("status", 0), 200);
    EXPECT_EQ(thumbnail.value("head", ""), "89504e470d0a1a0a");
    for (const json& r : {whole, thumbnail}) {
        EXPECT_EQ(r.value("read_on_ui_thread", true), false);
        EXPECT_EQ(r.value("read_result", 1u), 0u);
    }
}

TEST_F(RealView, EveryResponseStreamIsAgile) {
    for (const auto& r : lines("response")) {
        // Responses without a body have no stream to judge.
        if (r.value("bytes", 0) > 0) {
            EXPECT_EQ(r.value("stream_agile", false), true) << r["uri"];
        }
    }
}

TEST_F(RealView, FiltersTakeEveryRequestSourceWhereTheRuntimeCan) {
    // FAKE_WEBVIEW2_BEFORE_SOURCE_KINDS=1: the fake played a runtime that has only the older filter.
    const char* older = std::getenv("FAKE_WEBVIEW2_BEFORE_SOURCE_KINDS");
    // Against the older runtime the field is expected to be null. Otherwise all 32 bits must be
    // set.
    const json kinds = older && std::string(older) == "1" ? json() : json(0xFFFFFFFFu);
    std::map<std::string, std::vector<json>> filters;
    for (const auto& f : lines("filter"))
        filters[f["uri"]].push_back(f);
    for (const char* origin : {"https://tessel.localhost/*", "https://asset.localhost/*"}) {
        SCOPED_TRACE(origin);
        // Once for each view made.
        ASSERT_EQ(filters[origin].size(), 2u);
        for (const auto& f : filters[origin]) {
            EXPECT_EQ(f["source_kinds"], kinds);
            EXPECT_EQ(f["context"], json(0)); // every resource context
        }
    }
}

TEST_F(RealView, NavigationElsewhereAndNewWindowsAreRefused) {
    const auto elsewhere = lines("elsewhere");
    // Both attempts to leave the page must be refused; the default of true makes a missing field
    // fail.
    ASSERT_EQ(elsewhere.size(), 2u);
    for (const auto& e : elsewhere)
        EXPECT_EQ(e.value("allowed", true), false) << e["event"];
    const json window = only("new_window");
    EXPECT_EQ(window.value("handled", false), true);
    EXPECT_EQ(window.value("new_window_given", true), false);
}

TEST_F(RealView, BrowserFeaturesTheUserShouldNotReachAreOff) {
    // Settings are read as the fake held them at exit. A missing name defaults to true and so
    // fails.
    const json settings = only("exit")["settings"];
    for (const char* name : {"AreDefaultContextMenusEnabled", "IsZoomControlEnabled",
                             "AreBrowserAcceleratorKeysEnabled", "AreDevToolsEnabled"})
        EXPECT_EQ(settings.value(name, true), false) << name;
    for (const auto& drop : lines("external_drop"))
        EXPECT_EQ(drop.value("value", true), false);
}

TEST_F(RealView, WindowMovesReachTheView) {
    // At least one move must have been passed on to the controller.
    EXPECT_GE(only("moved").value("told", 0), 1);
}

TEST_F(RealView, ViewVisibilityFollowsTheWindow) {
    std::map<std::string, bool> seen;
    // Only the last line for each way of showing counts. The map must then hold exactly these
    // four.
    for (const auto& s : lines("shown_as"))
        seen[s["how"]] = s["view_visible"];
    EXPECT_EQ(seen, (std::map<std::string, bool>{
                        {"hide", false}, {"show", true}, {"minimize", false}, {"restore", true}}));
}

TEST_F(RealView, LostWebProcessesAreRecovered) {
    // Each failure, then what came of it before the next.
    const auto& all = record();
    std::vector<std::pair<int, std::set<std::string>>> after;
    // Events are grouped under the failure that precedes them until the next one. Lines before the
    // first failure are ignored.
    for (const auto& line : all) {
        if (!line.is_object())
            continue;
        if (line.value("ev", "") == "process_failed")
            after.push_back({line.value("kind", -1), {}});
        else if (!after.empty())
            after.back().second.insert(line.value("ev", ""));
    }
    ASSERT_EQ(after.size(), 3u);
    // The first two failures are renderer kinds: a reload of the same environment must recover
    // them, with no new environment created.
    for (int i : {0, 1}) {
        SCOPED_TRACE("renderer failure kind " + std::to_string(after[i].first));
        EXPECT_TRUE(after[i].second.contains("reload"));
        EXPECT_TRUE(after[i].second.contains("loaded"));
        EXPECT_FALSE(after[i].second.contains("create_environment"));
    }
    EXPECT_EQ(after[2].first, 0); // the browser process
    // A browser-process failure needs the whole chain rebuilt: close, new environment, new
    // controller, navigation and load.
    for (const char* ev : {"close", "create_environment", "controller", "navigate", "loaded"})
        EXPECT_TRUE(after[2].second.contains(ev)) << ev;
    // The old view was closed; the new one shows the page.
    std::set<int> closed;
    for (const auto& c : lines("close"))
        closed.insert(c.value("generation", 0));
    EXPECT_TRUE(closed.contains(1));
    // Responses in generation 2 show that the new view really served the page.
    EXPECT_FALSE(responses(2).empty());
}

TEST_F(RealView, ThemeBackgroundShowsBeforeThePageDraws) {
    // The test runs the program with the dark theme chosen: the page's own dark background, #202020.
    const json dark{{"r", 0x20}, {"g", 0x20}, {"b", 0x20}};
    const auto backgrounds = lines("background");
    ASSERT_FALSE(backgrounds.empty()) << "the view's default background was never set";
    for (const auto& b : backgrounds)
        EXPECT_EQ(b["colour"], (json{{"a", 255}, {"r", 0x20}, {"g", 0x20}, {"b", 0x20}}));
    EXPECT_EQ(only("window_background")["colour"], dark);
}

TEST_F(RealView, EverythingHandedOutIsGivenBackOnTheUiThread) {
    const json exit = only("exit");
    EXPECT_EQ(exit["live"], json::array()) << "objects of the runtime still held at exit";
    // Every deferral handed out must have been completed exactly once.
    for (const auto& completed : exit["deferrals_completed"])
        EXPECT_EQ(completed, 1) << "a deferral completed other than once";
    std::map<std::int64_t, std::string> tokens;
    // A token added twice keeps its later event name. Each removal erases its token, so whatever
    // is left was never removed.
    for (const auto& a : lines("added"))
        tokens[a["token"]] = a["event"];
    for (const auto& r : lines("removed"))
        tokens.erase(r["token"].get<std::int64_t>());
    EXPECT_THAT(tokens, testing::IsEmpty()) << "event handlers never removed";
    // The fake writes one of these lines for each misuse it saw, so any line at all is a failure.
    for (const char* fault :
         {"wrong_thread", "over_release", "removed_unknown", "unexpected_call", "timeout", "no_view"})
        EXPECT_THAT(lines(fault), testing::IsEmpty()) << fault;
}

} // namespace
