// Tests of the page commands over a temporary folder that stands in for the executable's folder, with an
// AppState of the test's own.
#include "commands.hpp"

#include <gtest/gtest.h>

#include "file_text.hpp"
#include "temp_folder.hpp"

#include <cerrno>
#include <fstream>
#include <functional>
#include <memory>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "image_files.hpp"

namespace muralto {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing_support::read_file;
using Texts = std::vector<std::string>;

// Parent folders are created first so files can be placed at any depth. The stream is binary so
// the bytes land as given.
void put(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// value() throws when the record cannot be formed as text, which fails the test at once.
std::string pretty(const AppConfig& config) {
    return config_to_pretty_json(config).value();
}

// What AppState holds before a command runs; unlike anything a command writes.
AppConfig state_before() {
    // Failing commands are checked against this record: equality with current() proves a command
    // left AppState as it was.
    AppConfig config = default_config();
    config.interval = 7;
    config.startDt = "01:02";
    config.fileTargets = {"/before/one.png"};
    config.random = false;
    config.windowWidth = 320;
    return config;
}

// A folder in which config.json can be stat'ed and read, but whose temporary sibling's path is longer
// than the system takes, so that writing it fails even for root.
fs::path folder_refusing_writes(const fs::path& base) {
    // The folder is built to exactly 4095 - 5 - 12 = 4078 characters. config.json fits inside it,
    // but a name 5 characters longer exceeds the 4095-character bound.
    constexpr std::size_t kLongestPath = 4095;
    const std::size_t folder_length = kLongestPath - 5 - std::string_view("/config.json").size();
    fs::path folder = base;
    // Each 200-character part costs 201 with its separator, and parts are added while one more
    // still fits.
    while (folder.native().size() + 201 <= folder_length)
        folder /= std::string(200, 'd');
    // The last part is rest - 1 long because its separator takes one character, which brings the
    // length to exactly folder_length. A rest of 0 or 1 leaves no room for a part.
    if (const std::size_t rest = folder_length - folder.native().size(); rest > 1) {
        folder /= std::string(rest - 1, 'e');
    }
    fs::create_directories(folder);
    return folder;
}

class CommandsTest : public testing::Test {
  public:
    // Each test gets its own temporary root, and fresh() gives the first case its own subfolder
    // inside it.
    void SetUp() override {
        root_ = muralto::testing_support::make_temp_folder("muralto-commands-");
        fresh();
    }
    void TearDown() override {
        std::error_code ignored;
        // Removal errors are ignored so cleanup never fails a test.
        fs::remove_all(root_, ignored);
    }

    // A new scratch folder as the executable's folder, and a new AppState.
    void fresh() {
        // cases_ numbers the subfolders, so cases within one test never see each other's files.
        dir_ = root_ / ("case" + std::to_string(cases_++));
        fs::create_directories(dir_);
        exe_dir_ = dir_;
        exe_error_.reset();
        exe_.reset();
        exe_lookups_ = 0;
        // The state is built from state_before with no saved wallpaper, so each case starts from
        // the same known record.
        state_ = std::make_unique<AppState>(state_before(), std::nullopt);
    }

    CommandEnv env() {
        // The lookup counts its calls, so a test can prove a command never looked for the
        // executable. It fails with exe_error_ when that is set, otherwise returns exe_ when set,
        // otherwise muralto_desk inside exe_dir_.
        return CommandEnv{[this]() -> std::expected<fs::path, std::error_code> {
                              ++exe_lookups_;
                              if (exe_error_)
                                  return std::unexpected(*exe_error_);
                              if (exe_)
                                  return *exe_;
                              return exe_dir_ / "muralto_desk";
                          },
                          [this]() -> AppState& { return *state_; }};
    }

    // dispatch_command returns nullopt for a name it does not handle; otherwise it returns the
    // reply, success or error.
    std::optional<tessel::CommandReply> call(const std::string& name, json args = json::object()) {
        tessel::CommandRequest request;
        request.name = name;
        request.args = std::move(args);
        return dispatch_command(env(), request);
    }

    // The reply of a command that must be handled, parsed as the page parses it.
    std::expected<json, std::string> reply(const std::string& name, json args = json::object()) {
        // The outer optional says whether the command was handled, and the inner expected holds
        // its outcome. Both layers are folded into one expected here.
        auto handled = call(name, std::move(args));
        EXPECT_TRUE(handled.has_value()) << name << " was not handled";
        if (!handled)
            return std::unexpected("not handled");
        if (!*handled)
            return std::unexpected(handled->error());
        // parsed() gives the reply as JSON, the form the page receives.
        return (*handled)->parsed();
    }

    // The config file sits in exe_dir_, so redirecting exe_dir_ moves where the commands read and
    // write.
    fs::path config_file() const { return exe_dir_ / "config.json"; }
    void store(const AppConfig& config) { put(config_file(), pretty(config)); }
    AppConfig stored() const { return config_from_json(read_file(config_file())).value(); }

    fs::path image(const std::string& relative) {
        // Empty files are enough, since the tests add these files as targets without reading their
        // content.
        put(dir_ / relative, "");
        return dir_ / relative;
    }

    // Takes the stored wake-up signal, if one is waiting.
    bool take_signal() {
        tessel::Waker waker;
        tessel::Notified wait = state_->wakeNotifier.notified();
        // Polling with a fresh waker reports whether a signal was stored and takes it, so a second
        // call right after shows whether more than one was sent.
        return wait.poll(waker);
    }

    AppConfig current() { return *state_->currentConfig.lock(); }
    bool resync() { return *state_->resyncPending.lock(); }

    fs::path root_;
    fs::path dir_;
    fs::path exe_dir_;
    std::optional<std::error_code> exe_error_;
    std::optional<fs::path> exe_; // the executable's path itself, when not in exe_dir_
    int exe_lookups_ = 0;
    int cases_ = 0;
    std::unique_ptr<AppState> state_;
};

// The page's settings form: what it sends with every edit.
json page_settings(bool random) {
    // fileTargets is sent empty and no window keys are present. The save tests rely on both to
    // show what the stored file lends.
    return json{{"interval", 30},
                {"startDt", "08:00"},
                {"endDt", nullptr},
                {"weekly", {"mon"}},
                {"monthly", nullptr},
                {"defaultWallpaperPath", nullptr},
                {"fileTargets", json::array()},
                {"random", random}};
}

// ---- the file's outcomes, for every command ----

struct FailureRow {
    const char* name;
    // Runs on a fresh case before the command, breaking one step of finding, reading or writing
    // the file.
    std::function<void(CommandsTest&)> arrange;
    std::string writers;             // the reply of save_config, add_file_targets, remove_file_target
    std::optional<std::string> load; // load_config_for_frontend's error, or none when it succeeds
};

// The system's message for an error code differs between systems (and between Windows and Wine), so on
// Windows a cause with an OS error is compared up to that message and for the presence of a code.
void expect_cause(const std::string& actual, const std::string& expected) {
#ifdef _WIN32
    // Only expectations that carry an OS error are loosened; the known prefix before the system's
    // message must still match.
    if (expected.find(" (os error ") != std::string::npos) {
        std::string prefix;
        for (const char* known : {"write error: ", "read error: ", "failed to read config.json: "}) {
            if (expected.starts_with(known))
                prefix = known;
        }
        EXPECT_TRUE(actual.starts_with(prefix)) << actual << " / " << expected;
        EXPECT_NE(actual.find(" (os error "), std::string::npos) << actual;
        return;
    }
#endif
    EXPECT_EQ(actual, expected);
}

TEST_F(CommandsTest, EveryFailureOfTheFileEndsTheCommandAndChangesNothing) {
    // The parse cause is taken from config_from_json itself, so the expected text follows whatever
    // the parser reports for text after the object.
    const std::string parse_cause = config_from_json("{\n  \"interval\": 5\n}\nx").error().message;
    AppConfig listed = default_config();
    listed.fileTargets = {"/stored/a.png"};

    // Each row breaks one step: finding the executable, taking its folder, or reading, decoding,
    // parsing or writing config.json. The two write failures leave reading possible, so
    // load_config_for_frontend still succeeds for them.
    const FailureRow rows[] = {
        {"ExePathUnavailable",
         [](CommandsTest& t) { t.exe_error_ = std::error_code(ENOENT, std::system_category()); },
         "No such file or directory (os error 2)", "No such file or directory (os error 2)"},
        {"NoParentDir", [](CommandsTest& t) { t.exe_ = fs::path("/"); }, "failed to get exe dir",
         "failed to get exe dir"},
        {"ConfigIsAFolder", [](CommandsTest& t) { fs::create_directory(t.config_file()); },
         "read error: Is a directory (os error 21)",
         "failed to read config.json: Is a directory (os error 21)"},
        {"NotUtf8", [](CommandsTest& t) { put(t.config_file(), "{\"startDt\": \"\xff\"}"); },
         "read error: stream did not contain valid UTF-8",
         "failed to read config.json: stream did not contain valid UTF-8"},
        {"Unparsable", [](CommandsTest& t) { put(t.config_file(), "{\n  \"interval\": 5\n}\nx"); },
         "parse error: " + parse_cause, "failed to parse config.json: " + parse_cause},
        {"WriteRefused",
         [&listed](CommandsTest& t) {
             // The long folder still lets config.json be stored and read, so only the write of the
             // writing commands fails.
             t.exe_dir_ = folder_refusing_writes(t.dir_);
             t.store(listed);
         },
         "write error: File name too long (os error 36)", std::nullopt},
        {"WriteRefusedWithoutFile",
         [](CommandsTest& t) {
             // A plain file stands where the folder should be, so nothing can be read from it or
             // written into it, and the write fails with not a directory.
             put(t.dir_ / "plain", "");
             t.exe_dir_ = t.dir_ / "plain";
         },
         "write error: Not a directory (os error 20)", std::nullopt},
    };

    for (const FailureRow& row : rows) {
        // All three writing commands must end the same way for each row.
        for (const std::string command : {"save_config", "add_file_targets", "remove_file_target"}) {
            SCOPED_TRACE(std::string(row.name) + " / " + command);
            fresh();
            // The new image is made in dir_ before arrange, so add_file_targets has a real image
            // and can fail only on the file.
            const fs::path new_image = image("new.png");
            row.arrange(*this);
            const bool was_regular = fs::is_regular_file(config_file());
            // The bytes before the call are kept to prove the failure left a regular file exactly
            // as it was.
            const std::string before = was_regular ? read_file(config_file()) : "";

            json args = command == "save_config"        ? json{{"config", page_settings(true)}}
                        : command == "add_file_targets" ? json{{"paths", {new_image.string()}}}
                                                        : json{{"path", "/stored/a.png"}};
            const auto answer = reply(command, args);
            ASSERT_FALSE(answer.has_value());
            expect_cause(answer.error(), row.writers);

            EXPECT_EQ(fs::is_regular_file(config_file()), was_regular);
            if (was_regular) {
                EXPECT_EQ(read_file(config_file()), before);
            }
            // AppState must be unchanged, with no resync requested and no wake-up signal stored.
            EXPECT_EQ(current(), state_before());
            EXPECT_FALSE(resync());
            EXPECT_FALSE(take_signal());
        }

        SCOPED_TRACE(std::string(row.name) + " / load_config_for_frontend");
        fresh();
        row.arrange(*this);
        const auto answer = reply("load_config_for_frontend");
        if (row.load) {
            ASSERT_FALSE(answer.has_value());
            expect_cause(answer.error(), *row.load);
        } else {
            ASSERT_TRUE(answer.has_value()) << answer.error();
            // After WriteRefused a record was stored beside the long folder, while
            // WriteRefusedWithoutFile leaves no file, so loading gives the default.
            const AppConfig expected = fs::exists(config_file()) ? listed : default_config();
            EXPECT_EQ(*answer, json::parse(config_to_json(expected).value()));
        }
    }
}

TEST_F(CommandsTest, SaveThatCannotFormItsTextIsASerializeError) {
    store(default_config());
    json settings = page_settings(true);
    // \xff is not valid UTF-8, so the path cannot become JSON text. The save stops before writing,
    // so the file, AppState and the signal stay unchanged.
    settings["fileTargets"] = {"/bad\xff.png"};
    const auto answer = reply("save_config", {{"config", settings}});
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), "serialize error: path contains invalid UTF-8 characters");
    EXPECT_EQ(stored(), default_config());
    EXPECT_EQ(current(), state_before());
    EXPECT_FALSE(take_signal());
}

// ---- save_config ----

TEST_F(CommandsTest, SaveKeepsTheStoredListOnlyWhenThePageSendsNone) {
    AppConfig with_list = default_config();
    with_list.fileTargets = {"/p/a.png", "/p/b.jpg"};
    // Window values are stored alongside the list to show the save keeps them from the file too.
    with_list.windowWidth = 800;
    with_list.windowHeight = 600;
    with_list.windowMinimized = false;

    struct Case {
        const char* name;
        std::optional<AppConfig> file; // none: absent
        bool random;
        std::vector<fs::path> kept;
    } const cases[] = {
        {"StoredList", with_list, false, with_list.fileTargets},
        {"StoredListRandom", with_list, true, with_list.fileTargets},
        {"StoredEmptyList", default_config(), false, {}},
        {"NoFile", std::nullopt, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        if (c.file)
            store(*c.file);
        *state_->resyncPending.lock() = !c.random;

        // The page sends an empty list, which counts as none sent. The stored list is kept, or
        // stays empty when there is no file.
        const auto answer = reply("save_config", {{"config", page_settings(c.random)}});
        ASSERT_TRUE(answer.has_value()) << answer.error();
        // A successful save replies null.
        EXPECT_EQ(*answer, json(nullptr));

        // Everything but the list and the window keys, which the page leaves out, as sent.
        AppConfig expected = config_from_value(page_settings(c.random)).value();
        expected.fileTargets = c.kept;
        if (c.file) {
            // The window keys come from the stored file because the sent settings carry none of
            // them.
            expected.windowWidth = c.file->windowWidth;
            expected.windowHeight = c.file->windowHeight;
            expected.windowMinimized = c.file->windowMinimized;
        }
        // The file is written in the pretty form, and AppState gets the same record.
        EXPECT_EQ(read_file(config_file()), pretty(expected));
        EXPECT_EQ(current(), expected);
        EXPECT_EQ(resync(), c.random);
        EXPECT_TRUE(take_signal());
        EXPECT_FALSE(take_signal()) << "one signal per save";
    }
}

TEST_F(CommandsTest, SaveWithoutWindowKeysKeepsTheStoredWindowSize) {
    AppConfig sized = default_config();
    sized.fileTargets = {"/p/a.png"};
    sized.windowWidth = 1234;
    sized.windowHeight = 567;
    sized.windowMinimized = true;

    struct Case {
        const char* name;
        std::function<void(CommandsTest&)> arrange;
        json sent_list;   // the settings' fileTargets
        json sent_window; // window keys the settings carry
        std::optional<std::uint32_t> width, height;
        std::optional<bool> minimized;
    } const cases[] = {
        {"PageSendsNone", [&](CommandsTest& t) { t.store(sized); }, json::array(), json::object(), 1234, 567,
         true},
        {"WithAList",
         [&](CommandsTest& t) { t.store(sized); },
         {"/new/b.png"},
         json::object(),
         1234,
         567,
         true},
        {"SentAsNull",
         [&](CommandsTest& t) { t.store(sized); },
         json::array(),
         {{"windowWidth", nullptr}, {"windowHeight", nullptr}, {"windowMinimized", nullptr}},
         1234,
         567,
         true},
        // A record that brings any window key is stored as sent.
        {"OneKeySent",
         [&](CommandsTest& t) { t.store(sized); },
         json::array(),
         {{"windowWidth", 900}},
         900,
         std::nullopt,
         std::nullopt},
        {"NoFile", [](CommandsTest&) {}, json::array(), json::object(), std::nullopt, std::nullopt,
         std::nullopt},
        // With a list to store, a file that does not parse neither stops the save nor lends a size.
        {"UnparsableFileWithAList",
         [](CommandsTest& t) { put(t.config_file(), "not json"); },
         {"/new/b.png"},
         json::object(),
         std::nullopt,
         std::nullopt,
         std::nullopt},
    };
    // Window keys are borrowed from the stored file only when the settings bring none of them,
    // with null counting as none. A single key sent means all three are taken as sent, and the two
    // missing ones stay absent.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        c.arrange(*this);
        json settings = page_settings(true);
        settings["fileTargets"] = c.sent_list;
        // update merges the case's window keys into the settings, so keys sent as null are present
        // but null.
        settings.update(c.sent_window);

        const auto answer = reply("save_config", {{"config", settings}});
        ASSERT_TRUE(answer.has_value()) << answer.error();
        // The file and AppState must agree on the window keys and on the settings.
        for (const AppConfig& record : {stored(), current()}) {
            EXPECT_EQ(record.windowWidth, c.width);
            EXPECT_EQ(record.windowHeight, c.height);
            EXPECT_EQ(record.windowMinimized, c.minimized);
            EXPECT_EQ(record.interval, 30u) << "the settings themselves are stored as sent";
        }
    }
}

// With a non-empty list the stored file lends nothing, so even unparsable content is replaced. The
// settings are stored exactly as sent, windowWidth included.
TEST_F(CommandsTest, SaveWithAListReplacesTheFileWithoutReadingIt) {
    put(config_file(), "not json");
    json settings = page_settings(false);
    settings["fileTargets"] = {"/new/one.png"};
    settings["windowWidth"] = 1024;

    const auto answer = reply("save_config", {{"config", settings}});
    ASSERT_TRUE(answer.has_value()) << answer.error();
    const AppConfig expected = config_from_value(settings).value();
    EXPECT_EQ(stored(), expected);
    EXPECT_EQ(current(), expected);
    EXPECT_TRUE(take_signal());
}

// ---- add_file_targets ----

TEST_F(CommandsTest, AddAppendsEachNewImageOnceInTheOrderFound) {
    const fs::path a = image("a.png");
    const fs::path b = image("b.png");
    image("notes.txt");
    const fs::path x = image("pics/x.jpg");
    image("pics/sub/y.GIF");
    image("pics/z.txt");
    AppConfig record = default_config();
    record.interval = 90;
    record.fileTargets = {a, x};
    store(record);

    const Texts paths = {
        a.string(), // already listed
        b.string(),
        b.string(),                      // twice in one call
        (dir_ / "." / "b.png").string(), // the same file under another text
        (dir_ / "notes.txt").string(),   // not an image
        (dir_ / "missing.png").string(), // nothing there
        (dir_ / "pics").string(),        // a folder: its images, x.jpg already listed
    };
    // The expected order is the stored list, then b.png once, then its ./ spelling, which is a
    // different text. After those come the folder's images other than x.jpg, in the order
    // collect_image_files gives. notes.txt and the missing file add nothing.
    Texts expected = {a.string(), x.string(), b.string(), (dir_ / "." / "b.png").string()};
    for (const fs::path& found : collect_image_files(dir_ / "pics")) {
        if (found != x)
            expected.push_back(found.string());
    }
    // Five entries are reached only if collect_image_files finds sub/y.GIF despite its upper-case
    // extension and skips z.txt.
    ASSERT_EQ(expected.size(), 5u) << "the folder holds one new image";

    const auto answer = reply("add_file_targets", {{"paths", paths}});
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(answer->get<Texts>(), expected);

    // The file keeps the stored record's other fields, such as interval 90, with the grown list.
    AppConfig written = record;
    written.fileTargets.assign(expected.begin(), expected.end());
    EXPECT_EQ(read_file(config_file()), pretty(written));

    // Only the list reaches AppState; the rest of its record stays as it was.
    AppConfig in_state = state_before();
    // AppState keeps interval 7 and its other fields; only the list is taken over.
    in_state.fileTargets = written.fileTargets;
    EXPECT_EQ(current(), in_state);
    EXPECT_FALSE(resync());
    EXPECT_TRUE(take_signal());
}

TEST_F(CommandsTest, AddOfNothingRewritesTheFileAndCopiesItsList) {
    // A hand-edited file: compact, with a key the program does not know and a doubled entry.
    put(config_file(), R"({"interval":5,"fileTargets":["/p/a.png","/p/a.png"],"extra":1})");
    // An empty add still rewrites the file in the pretty form. The unknown key is dropped and the
    // doubled entry is kept, since only incoming texts are checked against the list.
    const auto answer = reply("add_file_targets", {{"paths", json::array()}});
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(answer->get<Texts>(), (Texts{"/p/a.png", "/p/a.png"}));

    AppConfig expected = default_config();
    expected.interval = 5;
    expected.fileTargets = {"/p/a.png", "/p/a.png"};
    EXPECT_EQ(read_file(config_file()), pretty(expected));
    EXPECT_EQ(current().fileTargets, expected.fileTargets);
    // AppState's interval stays 7, not the file's 5, because only the list is copied.
    EXPECT_EQ(current().interval, 7u);
    EXPECT_TRUE(take_signal());
}

TEST_F(CommandsTest, AddWithoutAFileCreatesTheDefaultWithTheNewTargets) {
    // With no file present, the default record is the base the new target is added to.
    const fs::path a = image("a.webp");
    const auto answer = reply("add_file_targets", {{"paths", {a.string()}}});
    ASSERT_TRUE(answer.has_value()) << answer.error();
    AppConfig expected = default_config();
    expected.fileTargets = {a};
    EXPECT_EQ(read_file(config_file()), pretty(expected));
}

TEST_F(CommandsTest, NamesThatAreNotTextAreListedByTheirReplacedText) {
    // A file name holding a byte that is not UTF-8 is listed by its replaced text.
    image("pics/bad\xff.png");
    const auto answer = reply("add_file_targets", {{"paths", {(dir_ / "pics").string()}}});
    ASSERT_TRUE(answer.has_value()) << answer.error();
    const std::string text = (dir_ / "pics" / "bad\xEF\xBF\xBD.png").string();
    EXPECT_EQ(answer->get<Texts>(), Texts{text});
    EXPECT_EQ(stored().fileTargets, std::vector<fs::path>{text});

    // Listed by its text, the same file is not added twice.
    const auto again = reply("add_file_targets", {{"paths", {(dir_ / "pics").string()}}});
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_EQ(again->get<Texts>(), Texts{text});
}

// append_new_targets compares paths by their text. Case and separators count, and a name that is
// not UTF-8 is compared and added as its replaced text. Duplicates already listed stay, and each
// unseen text is added once.
TEST(AppendNewTargets, KeepsTheListAndAddsEachUnseenTextOnce) {
    struct Case {
        const char* name;
        std::vector<fs::path> listed;
        std::vector<fs::path> found;
        std::vector<fs::path> expected;
    } const cases[] = {
        {"Empty", {}, {}, {}},
        {"AllNew", {"/a.png"}, {"/b.png", "/c.png"}, {"/a.png", "/b.png", "/c.png"}},
        {"AlreadyListed", {"/a.png", "/b.png"}, {"/b.png", "/a.png"}, {"/a.png", "/b.png"}},
        {"RepeatedInOneCall", {}, {"/a.png", "/b.png", "/a.png"}, {"/a.png", "/b.png"}},
        {"ListedTwiceStaysTwice", {"/a.png", "/a.png"}, {"/a.png"}, {"/a.png", "/a.png"}},
        {"CaseCounts", {"/a.png"}, {"/A.png"}, {"/a.png", "/A.png"}},
        {"BackslashIsNotSlash", {"/p/a.png"}, {"/p\\a.png"}, {"/p/a.png", "/p\\a.png"}},
        {"ListedNonTextMatchesItsText", {"/bad\xff.png"}, {"/bad\xEF\xBF\xBD.png"}, {"/bad\xff.png"}},
        {"FoundNonTextIsAddedAsItsText", {}, {"/x\xff.png", "/x\xEF\xBF\xBD.png"}, {"/x\xEF\xBF\xBD.png"}},
        {"EmptyTextIsATextToo", {""}, {"", "/a.png"}, {"", "/a.png"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<fs::path> targets = c.listed;
        append_new_targets(targets, c.found);
        EXPECT_EQ(targets, c.expected);
    }
}

// ---- remove_file_target ----

TEST_F(CommandsTest, RemoveDropsEveryEqualTextAndKeepsTheRestInOrder) {
    // a.png is listed twice so removing it shows that every equal entry goes, not only the first.
    const std::vector<fs::path> listed = {"/p/a.png", "/p/b.png", "/p/a.png", "/p/c.png"};
    struct Case {
        const char* name;
        std::string text;
        Texts remaining;
    } const cases[] = {
        {"EveryEqualEntry", "/p/a.png", {"/p/b.png", "/p/c.png"}},
        {"NoMatch", "/p/d.png", {"/p/a.png", "/p/b.png", "/p/a.png", "/p/c.png"}},
        {"OtherSeparatorsDoNotMatch", "/p//b.png", {"/p/a.png", "/p/b.png", "/p/a.png", "/p/c.png"}},
        {"CaseCounts", "/p/C.png", {"/p/a.png", "/p/b.png", "/p/a.png", "/p/c.png"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        AppConfig record = default_config();
        record.fileTargets = listed;
        // Compact on disk, so that the rewrite shows even when nothing is removed.
        put(config_file(), config_to_json(record).value());

        const auto answer = reply("remove_file_target", {{"path", c.text}});
        ASSERT_TRUE(answer.has_value()) << answer.error();
        // The reply is the list left after removal, in its old order.
        EXPECT_EQ(answer->get<Texts>(), c.remaining);
        record.fileTargets.assign(c.remaining.begin(), c.remaining.end());
        EXPECT_EQ(read_file(config_file()), pretty(record));
        EXPECT_EQ(current().fileTargets, record.fileTargets);
        // Only the list reaches AppState; its interval stays 7.
        EXPECT_EQ(current().interval, 7u);
        EXPECT_TRUE(take_signal());
    }
}

TEST_F(CommandsTest, RemoveWithoutAFileWritesTheDefault) {
    const auto answer = reply("remove_file_target", {{"path", "/p/a.png"}});
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(answer->get<Texts>(), Texts{});
    // With no file, the default record with its empty list is written, and the signal is still
    // sent.
    EXPECT_EQ(read_file(config_file()), pretty(default_config()));
    EXPECT_TRUE(take_signal());
}

// ---- load_config_for_frontend ----

TEST_F(CommandsTest, LoadRepliesTheStoredRecordAndTouchesNothing) {
    const auto absent = reply("load_config_for_frontend");
    ASSERT_TRUE(absent.has_value()) << absent.error();
    // With no file, the reply is the default record in its compact JSON form, with interval 60 and
    // random true.
    EXPECT_EQ(*absent, json::parse(config_to_json(default_config()).value()));
    EXPECT_EQ((*absent)["interval"], 60);
    EXPECT_EQ((*absent)["random"], true);
    EXPECT_FALSE(fs::exists(config_file())) << "loading must not create the file";

    AppConfig record = default_config();
    record.interval = 15;
    record.monthly = std::vector<std::uint32_t>{1, 31};
    record.fileTargets = {"/p/a.png"};
    record.windowMinimized = true;
    store(record);
    const auto loaded = reply("load_config_for_frontend");
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    // Reading the reply back as a record must give the stored one, so no field is lost on the way.
    EXPECT_EQ(config_from_value(*loaded).value(), record);
    EXPECT_EQ(loaded->size(), 11u) << "all keys, absent ones as null";
    // Loading leaves AppState as it was and sends no signal.
    EXPECT_EQ(current(), state_before());
    EXPECT_FALSE(take_signal());
}

// ---- dispatch ----

TEST_F(CommandsTest, OtherNamesAreNotHandled) {
    // Case, spacing, a shorter name, the empty name and a plug-in name all go unhandled. The
    // lookup count staying 0 shows that dispatch decides by name before looking for the folder.
    for (const char* name :
         {"Save_config", "save_config ", " add_file_targets", "load_config", "", "plugin:x|y"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(call(name, {{"config", page_settings(true)}, {"paths", json::array()}, {"path", ""}}));
    }
    EXPECT_EQ(exe_lookups_, 0);
    EXPECT_FALSE(fs::exists(config_file()));
}

TEST_F(CommandsTest, ArgumentErrorsComeBeforeAnyStep) {
    json wrong_interval = page_settings(true);
    wrong_interval["interval"] = "soon";
    // The reason is whatever config_from_value reports for a text interval, so the expected
    // message follows that wording.
    const std::string wrong_interval_reason = config_from_value(wrong_interval).error().message;

    // An args value that is an array instead of an object reads as a missing key, not a wrong
    // type.
    struct Case {
        const char* name;
        const char* command;
        json args;
        std::string error;
    } const cases[] = {
        {"MissingConfig", "save_config", json::object(),
         "invalid args `config` for command `save_config`: missing required key"},
        {"ConfigThatIsNoRecord",
         "save_config",
         {{"config", wrong_interval}},
         "invalid args `config` for command `save_config`: " + wrong_interval_reason},
        {"MissingPaths",
         "add_file_targets",
         {{"path", "/p/a.png"}},
         "invalid args `paths` for command `add_file_targets`: missing required key"},
        {"PathsNotAList",
         "add_file_targets",
         {{"paths", "/p/a.png"}},
         "invalid args `paths` for command `add_file_targets`: invalid type: string, expected a sequence"},
        {"PathsWithANumber",
         "add_file_targets",
         {{"paths", {"/p/a.png", 3}}},
         "invalid args `paths` for command `add_file_targets`: invalid type: integer, expected a string"},
        {"MissingPath", "remove_file_target", json::object(),
         "invalid args `path` for command `remove_file_target`: missing required key"},
        {"PathNotText",
         "remove_file_target",
         {{"path", json::array()}},
         "invalid args `path` for command `remove_file_target`: invalid type: sequence, expected a string"},
        {"ArgumentsNotAnObject", "remove_file_target", json::array(),
         "invalid args `path` for command `remove_file_target`: missing required key"},
    };
    // Each case starts fresh and must show no executable lookup, no file and no signal, so
    // arguments are read before any step of the command.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        const auto answer = reply(c.command, c.args);
        ASSERT_FALSE(answer.has_value());
        EXPECT_EQ(answer.error(), c.error);
        EXPECT_EQ(exe_lookups_, 0);
        EXPECT_FALSE(fs::exists(config_file()));
        EXPECT_FALSE(take_signal());
    }
}

// Keys a command does not read, and arguments given to load_config_for_frontend, which reads none,
// cause no error.
TEST_F(CommandsTest, KeysACommandDoesNotTakeAreIgnored) {
    const auto answer =
        reply("add_file_targets", {{"paths", json::array()}, {"appHandle", 1}, {"other", "x"}});
    ASSERT_TRUE(answer.has_value()) << answer.error();
    const auto loaded = reply("load_config_for_frontend", {{"config", 5}});
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
}

} // namespace
} // namespace muralto
