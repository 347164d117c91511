// The POSIX file helpers: only a regular file opens, whatever else sits under the name (and nothing
// waits), and a read cut by a signal goes on instead of failing.
#include "tessel/posix_file.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "temp_folder.hpp"

namespace tessel::posix {
namespace {

namespace fs = std::filesystem;
using Reason = NotRegularFile::Reason;

// Every kind of thing that can sit under a name the program is handed. A pipe must not make the open wait
// (the test would hang), and a device must not pass for a file.
TEST(OpenRegularFile, TakesOnlyARegularFile) {
    const muralto::testing_support::TempFolder folder;
    const fs::path& dir = folder.path();
    std::ofstream(dir / "plain") << "12345";
    fs::create_symlink(dir / "plain", dir / "link");
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    fs::create_symlink(dir / "pipe", dir / "link to pipe");
    fs::create_directory(dir / "folder");
    fs::create_symlink(dir / "missing", dir / "dangling");
    fs::create_symlink(dir / "loop b", dir / "loop a");
    fs::create_symlink(dir / "loop a", dir / "loop b");
    struct Case {
        const char* name;
        fs::path path;
        std::optional<std::uint64_t> size; // when it opens
        Reason reason = Reason::OpenFailed;
        int error = 0;
    } cases[] = {
        {"regular file", dir / "plain", 5},
        {"link to a regular file", dir / "link", 5},
        {"FIFO without a writer", dir / "pipe", std::nullopt, Reason::OtherType},
        {"link to a FIFO", dir / "link to pipe", std::nullopt, Reason::OtherType},
        {"device", "/dev/null", std::nullopt, Reason::OtherType},
        {"directory", dir / "folder", std::nullopt, Reason::Directory},
        {"dangling link", dir / "dangling", std::nullopt, Reason::OpenFailed, ENOENT},
        {"link loop", dir / "loop a", std::nullopt, Reason::OpenFailed, ELOOP},
        {"missing file", dir / "missing", std::nullopt, Reason::OpenFailed, ENOENT},
    };
    for (const auto& c : cases) {
        const auto opened = open_regular_file(c.path.c_str());
        if (c.size) {
            ASSERT_TRUE(opened) << c.name;
            EXPECT_EQ(opened->size, *c.size) << c.name;
            std::string bytes(5, '\0');
            EXPECT_TRUE(read_all(opened->descriptor.get(), bytes)) << c.name << ": opened but not readable";
            EXPECT_EQ(bytes, "12345") << c.name;
            continue;
        }
        ASSERT_FALSE(opened) << c.name << " opened";
        EXPECT_EQ(opened.error().reason, c.reason) << c.name;
        if (c.reason == Reason::OpenFailed) {
            EXPECT_EQ(opened.error().error, c.error) << c.name;
        }
    }
}

TEST(ReadAll, FailsWhenTheFileEndsFirst) {
    const muralto::testing_support::TempFolder folder;
    std::ofstream(folder.path() / "short") << "abc";
    const auto opened = open_regular_file((folder.path() / "short").c_str());
    ASSERT_TRUE(opened);
    std::string bytes(4, '\0');
    EXPECT_FALSE(read_all(opened->descriptor.get(), bytes));
}

TEST(WriteAll, WritesEveryByteAndReportsAFailedWrite) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    Descriptor read_end(fds[0]), write_end(fds[1]);
    EXPECT_TRUE(write_all(write_end.get(), "some bytes"));
    std::string bytes(10, '\0');
    EXPECT_TRUE(read_all(read_end.get(), bytes));
    EXPECT_EQ(bytes, "some bytes");
    // The read end of a pipe cannot be written.
    EXPECT_FALSE(write_all(read_end.get(), "x"));
}

TEST(RetryInterrupted, CallsAgainOnlyWhileInterrupted) {
    struct Case {
        const char* name;
        std::vector<std::pair<int, int>> results; // (result, errno) of each call in turn
        int expected;
        std::size_t calls;
    } cases[] = {
        {"success at once", {{3, 0}}, 3, 1},
        {"interrupted twice", {{-1, EINTR}, {-1, EINTR}, {7, 0}}, 7, 3},
        {"another failure", {{-1, EINTR}, {-1, EIO}, {7, 0}}, -1, 2},
        {"an end of file", {{-1, EINTR}, {0, 0}}, 0, 2},
    };
    for (const auto& c : cases) {
        std::size_t calls = 0;
        const int result = retry_interrupted([&] {
            const auto [value, error] = c.results.at(calls++);
            errno = error;
            return value;
        });
        EXPECT_EQ(result, c.expected) << c.name;
        EXPECT_EQ(calls, c.calls) << c.name;
    }
}

std::atomic<int> signals_seen{0};
extern "C" void count_signal(int) {
    signals_seen.fetch_add(1);
}

// The state letter /proc gives a thread: 'S' while it sleeps in a call.
char thread_state(pid_t tid) {
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    return close == std::string::npos || close + 2 >= line.size() ? '?' : line[close + 2];
}

// Bounded: a guard against a hang, not a speed check.
template <typename Done> bool wait_until(Done done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::yield();
    }
    return true;
}

// A handler installed without SA_RESTART makes the waiting read() return EINTR: read_some must wait on
// and return the byte that comes after.
TEST(ReadSome, GoesOnAfterASignalCutsAWaitingRead) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    Descriptor read_end(fds[0]), write_end(fds[1]);
    struct sigaction action {};
    struct sigaction before {};
    action.sa_handler = count_signal;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(::sigaction(SIGUSR1, &action, &before), 0);
    signals_seen = 0;

    std::atomic<pid_t> reader_tid{0};
    std::expected<std::size_t, int> got = std::unexpected(0);
    char byte = 0;
    std::thread reader([&] {
        reader_tid = ::gettid();
        got = read_some(read_end.get(), std::span(&byte, 1));
    });
    const bool reading = wait_until([&] { return reader_tid != 0 && thread_state(reader_tid) == 'S'; });
    if (reading) {
        ::pthread_kill(reader.native_handle(), SIGUSR1);
        EXPECT_TRUE(wait_until([] { return signals_seen > 0; })) << "the signal did not arrive";
    }
    EXPECT_EQ(::write(write_end.get(), "x", 1), 1);
    reader.join();
    ::sigaction(SIGUSR1, &before, nullptr);

    ASSERT_TRUE(reading) << "the reader never waited in its read";
    ASSERT_TRUE(got) << "the read failed with errno " << got.error();
    EXPECT_EQ(*got, 1u);
    EXPECT_EQ(byte, 'x');
}

} // namespace
} // namespace tessel::posix
