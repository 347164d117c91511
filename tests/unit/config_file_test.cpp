// Tests of "config.json" handling in a temporary folder that stands in for the executable's folder.
#include "config/config_file.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#ifdef _WIN32
#include <process.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "case_name.hpp"
#include "file_text.hpp"
#include "temp_folder.hpp"

namespace muralto {
namespace {

namespace fs = std::filesystem;
using testing_support::read_file;

class ConfigFileTest : public testing::Test {
  protected:
    void SetUp() override { dir_ = testing_support::make_temp_folder("muralto-config-"); }
    // Each test is given a fresh folder. Owner permissions go back onto the folder before removal
    // because ReadOnlyFolderRefusesTheWrite leaves it at 0555, and remove_all could not delete
    // entries inside it otherwise. Errors are ignored so that a failed cleanup never turns into a
    // test failure.
    void TearDown() override {
        std::error_code ignored;
        fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(dir_, ignored);
    }

    // The lookup never fails and names an executable "muralto_desk" inside folder. That file need
    // not exist, since only its parent folder decides where config.json is looked for.
    ExePathLookup exe_in(const fs::path& folder) const {
        return [folder]() -> std::expected<fs::path, std::error_code> { return folder / "muralto_desk"; };
    }
    fs::path config() const { return dir_ / "config.json"; }

    // Binary mode keeps Windows from translating newlines, so the file holds exactly these bytes.
    // The unnamed stream flushes and closes at the end of the statement.
    void put(const fs::path& path, const std::string& bytes) const {
        std::ofstream(path, std::ios::binary) << bytes;
    }
    // Everything in the folder but config.json, to catch stray temporary files.
    std::vector<std::string> others() const {
        std::vector<std::string> names;
        // Only the top level is listed, so the "elsewhere" subfolders of the link tests would
        // appear here. Those tests count their subfolder themselves.
        for (const auto& entry : fs::directory_iterator(dir_)) {
            if (entry.path().filename() != "config.json")
                names.push_back(entry.path().filename().string());
        }
        return names;
    }

    fs::path dir_;
};

TEST_F(ConfigFileTest, LiesBesideTheExecutable) {
    // config.json sits directly in the executable's folder: dir_/muralto_desk gives
    // dir_/config.json.
    EXPECT_EQ(config_path(exe_in(dir_)), dir_ / "config.json");
}

TEST_F(ConfigFileTest, RealExecutableIsFound) {
    // This depends on the test binary's own name, so renaming the test target breaks it.
    const auto exe = current_exe_path();
    ASSERT_TRUE(exe.has_value()) << exe.error().message();
    EXPECT_TRUE(exe->is_absolute());
#ifdef _WIN32
    EXPECT_EQ(exe->filename(), "config_file_test.exe");
#else
    EXPECT_EQ(exe->filename(), "config_file_test");
#endif
}

TEST_F(ConfigFileTest, LocateFailuresSayWhichStepFailed) {
    // A lookup that fails with ENOENT. The cause is expected as the system message followed by "
    // (os error N)". Windows words the message differently, so only the code suffix is checked
    // there.
    const ExePathLookup missing = []() -> std::expected<fs::path, std::error_code> {
        return std::unexpected(std::error_code(ENOENT, std::system_category()));
    };
    const auto no_exe = load_config_file(missing);
    EXPECT_EQ(no_exe.outcome, ConfigLoadOutcome::ExePathUnavailable);
#ifdef _WIN32
    EXPECT_TRUE(no_exe.cause.ends_with(" (os error 2)")) << no_exe.cause;
#else
    EXPECT_EQ(no_exe.cause, "No such file or directory (os error 2)");
#endif

    // The root folder as the executable path must be reported as NoParentDir with an empty cause,
    // unlike the failed lookup above.
    const ExePathLookup root = []() -> std::expected<fs::path, std::error_code> { return fs::path("/"); };
    const auto no_parent = load_config_file(root);
    EXPECT_EQ(no_parent.outcome, ConfigLoadOutcome::NoParentDir);
    EXPECT_EQ(no_parent.cause, "");
}

// One row of LoadTest. prepare shapes whatever sits at the config path before loading, and cause
// holds the POSIX wording.
struct LoadCase {
    const char* name;
    std::function<void(const fs::path& config)> prepare;
    ConfigLoadOutcome outcome;
    std::string cause;
};

// Lets gtest print a failing row by its name rather than as raw bytes of a struct that holds a
// std::function.
void PrintTo(const LoadCase& c, std::ostream* os) {
    *os << c.name;
}

class LoadTest : public ConfigFileTest, public testing::WithParamInterface<LoadCase> {};

TEST_P(LoadTest, GivesTheOutcomeAndCause) {
    // The config is prepared at config() and loaded through the fake executable, so both refer to
    // the same dir_/config.json.
    GetParam().prepare(config());
    const auto load = load_config_file(exe_in(dir_));
    EXPECT_EQ(load.outcome, GetParam().outcome);
#ifdef _WIN32
    // The system's wording differs between Windows and Wine: compare the code.
    const std::string& cause = GetParam().cause;
    // Only causes that end in an OS error code are narrowed. For example, "Is a directory (os
    // error 21)" expects a Windows cause ending in " (os error 5)", while "stream did not contain
    // valid UTF-8" is compared whole.
    const auto code_at = cause.rfind(" (os error ");
    if (code_at != std::string::npos) {
        const std::string windows_code =
            cause.ends_with("(os error 21)") ? " (os error 5)" : cause.substr(code_at);
        EXPECT_TRUE(load.cause.ends_with(windows_code)) << load.cause;
    } else {
        EXPECT_EQ(load.cause, cause);
    }
#else
    EXPECT_EQ(load.cause, GetParam().cause);
#endif
    // The path is filled in whatever the outcome. Any outcome other than Loaded must leave the
    // config at its defaults.
    EXPECT_EQ(load.path, config());
    if (load.outcome != ConfigLoadOutcome::Loaded) {
        EXPECT_EQ(load.config, default_config());
    }
}

// A free function, because the lambdas in the instantiation below are outside the fixture and
// cannot call put.
void write_bytes(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// The SomeKeys row carries an unknown key "other" and still loads, so unknown keys do not make a
// parse fail. The Empty row shows that an empty file is a parse failure at column 0, not an absent
// config.
INSTANTIATE_TEST_SUITE_P(
    Rows, LoadTest,
    testing::Values(
        LoadCase{"Absent", [](const fs::path&) {}, ConfigLoadOutcome::Absent, ""},
        LoadCase{"FolderNamedConfigJson", [](const fs::path& p) { fs::create_directory(p); },
                 ConfigLoadOutcome::ReadFailed, "Is a directory (os error 21)"},
        // Bad bytes inside a string would also fail to parse; they must be caught by the read first.
        LoadCase{"NotUtf8", [](const fs::path& p) { write_bytes(p, "{\"startDt\": \"\xff\xfe\"}"); },
                 ConfigLoadOutcome::ReadFailed, "stream did not contain valid UTF-8"},
        LoadCase{"Empty", [](const fs::path& p) { write_bytes(p, ""); }, ConfigLoadOutcome::ParseFailed,
                 "EOF while parsing a value at line 1 column 0"},
        LoadCase{"TextAfterTheRecord",
                 [](const fs::path& p) { write_bytes(p, "{\n  \"interval\": 5\n}\nx"); },
                 ConfigLoadOutcome::ParseFailed, "trailing characters at line 4 column 1"},
        LoadCase{"SomeKeys", [](const fs::path& p) { write_bytes(p, "{\"interval\": 5, \"other\": 1}"); },
                 ConfigLoadOutcome::Loaded, ""}),
    muralto::testing_support::CaseName{});

// Loading only reads: an absent file stays absent.
TEST_F(ConfigFileTest, AbsentFileIsNotCreatedByLoading) {
    EXPECT_EQ(load_config_file(exe_in(dir_)).outcome, ConfigLoadOutcome::Absent);
    EXPECT_FALSE(fs::exists(config()));
}

// Checks the text each wording gives for each outcome. Absent and Loaded give no text under any
// wording, so neither counts as a failure.
TEST(ConfigLoadFailure, EachOutcomeReadsAsItsUsersReportIt) {
    struct Row {
        ConfigLoadOutcome outcome;
        std::string cause;
        std::optional<std::string> error_line, load_reply, change_reply;
    };
    // ExePathUnavailable adds a prefix only on the error line. NoParentDir always gives fixed
    // text, having no cause. Read and parse failures use a shorter prefix in the change reply:
    // "read error: " against "failed to read config.json: ".
    const Row rows[] = {
        {ConfigLoadOutcome::ExePathUnavailable, "No such file (os error 2)",
         "failed to get current_exe: No such file (os error 2)", "No such file (os error 2)",
         "No such file (os error 2)"},
        {ConfigLoadOutcome::NoParentDir, "", "failed to get exe dir", "failed to get exe dir",
         "failed to get exe dir"},
        {ConfigLoadOutcome::ReadFailed, "Is a directory (os error 21)",
         "failed to read config.json: Is a directory (os error 21)",
         "failed to read config.json: Is a directory (os error 21)",
         "read error: Is a directory (os error 21)"},
        {ConfigLoadOutcome::ParseFailed, "trailing characters at line 4 column 1",
         "failed to parse config.json: trailing characters at line 4 column 1",
         "failed to parse config.json: trailing characters at line 4 column 1",
         "parse error: trailing characters at line 4 column 1"},
        {ConfigLoadOutcome::Absent, "", std::nullopt, std::nullopt, std::nullopt},
        {ConfigLoadOutcome::Loaded, "", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Row& row : rows) {
        // The load is built by hand with no file involved, so the text can depend only on outcome
        // and cause.
        ConfigLoad load;
        load.outcome = row.outcome;
        load.cause = row.cause;
        // The outcome is traced as its integer, since the enum has no printer here.
        SCOPED_TRACE(testing::Message() << "outcome " << static_cast<int>(row.outcome));
        EXPECT_EQ(config_load_failure(load, ConfigLoadWording::ErrorLine), row.error_line);
        EXPECT_EQ(config_load_failure(load, ConfigLoadWording::LoadReply), row.load_reply);
        EXPECT_EQ(config_load_failure(load, ConfigLoadWording::ChangeReply), row.change_reply);
    }
}

TEST_F(ConfigFileTest, LoadedRecordKeepsItsValuesAndDefaultsTheRest) {
    // Only interval and fileTargets are given in the file.
    put(config(), "{\"interval\": 5, \"fileTargets\": [\"/a.png\"]}");
    const auto load = load_config_file(exe_in(dir_));
    ASSERT_EQ(load.outcome, ConfigLoadOutcome::Loaded) << load.cause;
    // Every other field must equal that of a default-constructed AppConfig.
    AppConfig expected;
    expected.interval = 5;
    expected.fileTargets = {"/a.png"};
    EXPECT_EQ(load.config, expected);
}

TEST_F(ConfigFileTest, WriteReplacesTheFileWholeAndLeavesNothingElse) {
    // The old file is far longer than the new text, so any bytes left past the new end would show
    // in the whole-file comparison. The unknown key must not survive either, because the result
    // must equal the serialized record exactly.
    put(config(), "{\"interval\": 5, \"unknown\": true, \"padding\": \"" + std::string(500, 'x') + "\"}");
#ifndef _WIN32
    ::chmod(config().c_str(), 0640);
#endif
    AppConfig record;
    record.fileTargets = {"/p/1.png"};
    ASSERT_TRUE(write_config_file(config(), record).has_value());
    // The file holds exactly the pretty JSON of the record, and it loads back to an equal record.
    EXPECT_EQ(read_file(config()), config_to_pretty_json(record).value());
    EXPECT_EQ(load_config_at(config()).config, record);
    // No temporary or backup file may remain beside config.json.
    EXPECT_TRUE(others().empty());
#ifndef _WIN32
    struct stat attributes {};
    ASSERT_EQ(::stat(config().c_str(), &attributes), 0);
    // The replaced file keeps its 0640 mode rather than taking the mode a new file would get.
    EXPECT_EQ(attributes.st_mode & 0777, 0640u);
#endif
}

TEST_F(ConfigFileTest, WriteCreatesAMissingFile) {
    // With no file present, the write creates one holding the pretty JSON of the defaults.
    ASSERT_TRUE(write_config_file(config(), default_config()).has_value());
    EXPECT_EQ(read_file(config()), config_to_pretty_json(default_config()).value());
}

TEST_F(ConfigFileTest, SerializeFailureLeavesTheFileAlone) {
    put(config(), "old");
    AppConfig record;
#ifdef _WIN32
    // A path that cannot become UTF-8 makes serializing fail before any file is touched, so "old"
    // stays and no temporary is made.
    record.fileTargets = {fs::path(L"C:\\bad\xD800")}; // an unpaired surrogate
#else
    record.fileTargets = {fs::path("/bad\xff")};
#endif
    const auto written = write_config_file(config(), record);
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().failure, ConfigWriteFailure::Serialize);
    EXPECT_EQ(written.error().cause, "path contains invalid UTF-8 characters");
    EXPECT_EQ(read_file(config()), "old");
    EXPECT_TRUE(others().empty());
}

TEST_F(ConfigFileTest, WriteFailuresGiveTheOsErrorAndLeaveNoTemporaryFile) {
    // A folder named config.json cannot be replaced by a file.
    fs::create_directory(config());
    // Writing where a folder stands must fail as a Write failure, leave the folder in place and
    // leave no temporary behind.
    auto written = write_config_file(config(), default_config());
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().failure, ConfigWriteFailure::Write);
#ifdef _WIN32
    // The system's wording differs between Windows and Wine; the code does not.
    EXPECT_TRUE(written.error().cause.ends_with(" (os error 5)")) << written.error().cause;
#else
    EXPECT_EQ(written.error().cause, "Is a directory (os error 21)");
#endif
    EXPECT_TRUE(fs::is_directory(config()));
    EXPECT_TRUE(others().empty());

    // A folder that is really a file: nothing can be created in it, even by root.
    put(dir_ / "plain", "");
    // Here the parent "plain" is a regular file. POSIX reports ENOTDIR, and Windows code 3 is
    // expected.
    written = write_config_file(dir_ / "plain" / "config.json", default_config());
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().failure, ConfigWriteFailure::Write);
#ifdef _WIN32
    EXPECT_TRUE(written.error().cause.ends_with(" (os error 3)")) << written.error().cause;
#else
    EXPECT_EQ(written.error().cause, "Not a directory (os error 20)");
#endif
}

#ifdef _WIN32
TEST_F(ConfigFileTest, ReadOnlyFileIsNotReplaced) {
    put(config(), "old");
    // Makes the file read-only, and write permission comes back before any assertion. A failing
    // ASSERT would otherwise leave a read-only file for TearDown.
    fs::permissions(config(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const auto written = write_config_file(config(), default_config());
    fs::permissions(config(), fs::perms::owner_write, fs::perm_options::add);
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().failure, ConfigWriteFailure::Write);
    EXPECT_TRUE(written.error().cause.ends_with(" (os error 5)")) << written.error().cause;
    EXPECT_EQ(read_file(config()), "old");
    EXPECT_TRUE(others().empty());
}
#else
// The link is absolute. The write must land in the target, keep config.json a link, and leave the
// target's folder with only kept.json, so no temporary is left there.
TEST_F(ConfigFileTest, LinkedFileIsWrittenThroughTheLink) {
    // A config.json kept elsewhere and linked beside the executable must go on receiving the writes.
    const fs::path real = dir_ / "elsewhere" / "kept.json";
    fs::create_directory(real.parent_path());
    put(real, "old");
    fs::create_symlink(real, config());
    AppConfig record;
    record.interval = 7;
    ASSERT_TRUE(write_config_file(config(), record).has_value());
    EXPECT_TRUE(fs::is_symlink(config()));
    EXPECT_EQ(read_file(real), config_to_pretty_json(record).value());
    EXPECT_EQ(std::distance(fs::directory_iterator(real.parent_path()), fs::directory_iterator()), 1);
}

TEST_F(ConfigFileTest, WriteProtectedFileIsNotReplaced) {
    // The folder is writable, so only the file's own protection stands in the way of the rename.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes to write-protected files";
    put(config(), "old");
    ::chmod(config().c_str(), 0444);
    const auto written = write_config_file(config(), default_config());
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().failure, ConfigWriteFailure::Write);
    // EACCES comes through with its code 13, and the old contents stay.
    EXPECT_EQ(written.error().cause, "Permission denied (os error 13)");
    EXPECT_EQ(read_file(config()), "old");
    EXPECT_TRUE(others().empty());
}

TEST_F(ConfigFileTest, ReadOnlyFolderRefusesTheWrite) {
    // Skipped for root for the same reason. The folder's 0555 is undone by TearDown.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes into read-only folders";
    ::chmod(dir_.c_str(), 0555);
    const auto written = write_config_file(config(), default_config());
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().failure, ConfigWriteFailure::Write);
    EXPECT_EQ(written.error().cause, "Permission denied (os error 13)");
}
#endif

#ifndef _WIN32 // links need a privilege on Windows and do not exist under Wine
TEST_F(ConfigFileTest, DanglingLinkIsWrittenThroughByCreatingItsTarget) {
    // The link names a file of the user's that is not there yet: the link stays, the file is made.
    const fs::path real = dir_ / "elsewhere" / "new.json";
    fs::create_directory(real.parent_path());
    // The link target is relative, resolved from the link's folder to dir_/elsewhere/new.json,
    // which does not exist yet.
    fs::create_symlink(fs::path("elsewhere") / "new.json", config());
    AppConfig record;
    record.interval = 9;
    ASSERT_TRUE(write_config_file(config(), record).has_value());
    EXPECT_TRUE(fs::is_symlink(config()));
    EXPECT_EQ(read_file(real), config_to_pretty_json(record).value());
    // Exactly one entry, new.json, in the target folder: the file was created and no temporary was
    // left.
    EXPECT_EQ(std::distance(fs::directory_iterator(real.parent_path()), fs::directory_iterator()), 1);
}
#endif

TEST_F(ConfigFileTest, OnlyTheWritersStaleTemporariesAreRemoved) {
#ifdef _WIN32
    const std::string running = std::to_string(_getpid());
#else
    const std::string running = std::to_string(::getpid());
#endif
    const std::string gone = "4194305"; // above any process id the system hands out
    // Names are config.json.tmp- followed by a pid and two more numbers. The rows show removal
    // only when there are exactly three numeric fields, nothing follows them, the base is
    // config.json and the pid is not running. A folder with such a name is left alone, as is
    // config.json itself.
    const struct {
        std::string name;
        bool removed;
    } cases[] = {
        {"config.json.tmp-" + gone + "-3-0", true},
        {"config.json.tmp-" + gone + "-0-17", true},
        {"config.json.tmp-" + running + "-0-0", false}, // a write under way
        {"config.json.tmp-" + gone + "-1", false},
        {"config.json.tmp-" + gone + "-1-2-3", false},
        {"config.json.tmp-x-1-2", false},
        {"config.json.tmp-" + gone + "-1-2.bak", false},
        {"other.json.tmp-" + gone + "-1-2", false},
        {"config.json.tmp", false},
    };
    for (const auto& c : cases)
        put(dir_ / c.name, "{}");
    // A folder with a removable name checks that only files are deleted.
    fs::create_directory(dir_ / ("config.json.tmp-" + gone + "-9-9"));
    put(config(), "{}");

    remove_stale_temporaries(config());

    for (const auto& c : cases)
        EXPECT_EQ(fs::exists(dir_ / c.name), !c.removed) << c.name;
    EXPECT_TRUE(fs::is_directory(dir_ / ("config.json.tmp-" + gone + "-9-9")));
    EXPECT_EQ(read_file(config()), "{}");
}

TEST_F(ConfigFileTest, ACopyIsNamedAfterItsHeadAndReplacesTheFileWhole) {
    // Three full pieces plus 5 bytes, so the copy needs several reads and a short last one. The
    // pattern i*7%251 varies from byte to byte (i=1 gives 7, i=36 gives 1), so a misplaced or
    // repeated piece changes the result.
    std::string bytes(3 * kCopyPiece + 5, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 7 % 251);
    put(dir_ / "source", bytes);
    put(config(), "old");
    std::string head;
    // The callback gets the first piece read and returns where the copy goes. The returned path is
    // the destination, and only the source may remain beside config.json.
    const auto copied = copy_file_atomically(
        dir_ / "source",
        [&](std::string_view first) {
            head = first;
            return config();
        },
        bytes.size());
    ASSERT_TRUE(copied.has_value()) << copied.error();
    EXPECT_EQ(*copied, config());
    EXPECT_EQ(head, bytes.substr(0, kCopyPiece));
    EXPECT_EQ(read_file(config()), bytes);
    EXPECT_EQ(others(), std::vector<std::string>{"source"});
}

// However large the source says it is, no more than the limit is copied.
TEST_F(ConfigFileTest, ACopyLargerThanItsLimitIsRefusedAndTheFileStays) {
    // A 100-byte file against a limit of 99. Each case rewrites config.json with "old" to show
    // that a refused copy leaves it as it was.
    put(dir_ / "source", std::string(100, 'x'));
    const struct {
        const char* name;
        fs::path source;
        std::uintmax_t limit;
    } cases[] = {
        {"larger to begin with", dir_ / "source", 99},
#ifdef __linux__
        {"grows past it while read", "/proc/self/status", 16}, // sized 0 until read
#endif
    };
    for (const auto& c : cases) {
        put(config(), "old");
        const auto copied = copy_file_atomically(
            c.source, [&](std::string_view) { return config(); }, c.limit);
        ASSERT_FALSE(copied.has_value()) << c.name;
        // The error message names the limit, such as "the file is larger than 99 bytes".
        EXPECT_EQ(copied.error(), "the file is larger than " + std::to_string(c.limit) + " bytes") << c.name;
        EXPECT_EQ(read_file(config()), "old") << c.name;
        EXPECT_EQ(others(), std::vector<std::string>{"source"}) << c.name;
    }
}

#ifndef _WIN32
// A FIFO with no writer would block an open for reading, and /dev/zero never ends. Both must come
// back as ReadFailed with a "not a regular file" cause and code 22.
TEST_F(ConfigFileTest, AFileThatIsNotRegularIsAReadFailureAndNeverBlocks) {
    const struct {
        const char* name;
        std::function<void(const fs::path&)> make;
    } cases[] = {
        {"named pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
        {"link to a device", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
    };
    for (const auto& c : cases) {
        // Clears the previous case's entry. Removing a link removes only the link, not /dev/zero.
        fs::remove(config());
        c.make(config());
        // The load runs on its own thread so that a hang can be timed out rather than stalling the
        // whole run.
        auto load = std::async(std::launch::async, [&] { return load_config_file(exe_in(dir_)); });
        if (load.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            ADD_FAILURE() << c.name << ": the load did not end within 20 s";
            // A writer lets the blocked open go on, so that the test can end.
            const int writer = ::open(config().c_str(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0)
                ::close(writer);
        }
        const ConfigLoad got = load.get();
        EXPECT_EQ(got.outcome, ConfigLoadOutcome::ReadFailed) << c.name;
        EXPECT_EQ(got.cause, "not a regular file (os error 22)") << c.name;
    }
}
#endif

} // namespace
} // namespace muralto
