/*
 * Tests local_file_for and open_regular_file. On Windows, the request must decode to a complete
 * drive or network-share path. On other systems it must decode to an absolute path, with the same
 * cases as the single-platform test. open_regular_file follows links and opens only regular files.
 * It gives a handle whose size and descriptor are checked, and nullopt for every other kind of
 * entry.
 */
#include "page/local_files.hpp"

#include <gtest/gtest.h>

#include <fstream>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "temp_folder.hpp"

namespace tessel {
namespace {

#ifdef _WIN32
// A share path needs both a server and a share name. A drive-relative "C:a.png", a bare drive, a
// digit in place of the drive letter, a root-relative or slash-rooted path, invalid UTF-8 (%FF),
// and the device or verbatim prefixes "\\.\" and "\\?\" are all rejected. Accepted paths are
// compared as wide strings.
TEST(LocalFileFor, DecodesAWholeWindowsPath) {
    struct Case {
        std::string_view request;
        std::optional<std::filesystem::path> file;
    } cases[] = {
        {"/C%3A%5CUsers%5Cme%5Cimg%20dir%5Ca%23b.png", L"C:\\Users\\me\\img dir\\a#b.png"},
        {"/C%3A%2FUsers%2Fme%2Fa.png", L"C:/Users/me/a.png"},
        {"/D%3A%5C%E7%94%BB%E5%83%8F%20%F0%9F%98%80.png", L"D:\\\u753b\u50cf \U0001F600.png"},
        {"/%5C%5Cnas%5Cpictures%5Ca.png", L"\\\\nas\\pictures\\a.png"},
        {"/%5C%5Cnas%5Cpictures", L"\\\\nas\\pictures"},
        {"/%5C%5Cnas", std::nullopt},
        {"/%5C%5Cnas%5C", std::nullopt},
        {"/%5C%5C%5Cnas%5Cpictures", std::nullopt},
        {"/C%3A%5Ctmp%2", std::nullopt},
        {"/C%3A%5Ctmp%00x", std::nullopt},
        {"/C%3A%5C%FF.png", std::nullopt},
        {"/C%3Aa.png", std::nullopt},
        {"/C%3A", std::nullopt},
        {"/1%3A%5Ca.png", std::nullopt},
        {"/%5Ctmp%5Ca.png", std::nullopt},
        {"/%2Ftmp%2Fa.png", std::nullopt},
        {"/a.png", std::nullopt},
        {"/", std::nullopt},
        {"/%5C%5C.%5Cpipe%5Cx", std::nullopt},
        {"/%5C%5C%3F%5CC%3A%5Ca.png", std::nullopt},
        {"/%2F%2F.%2FCON", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(local_file_for(c.request), c.file) << c.request;
}
#else
// The same cases as the single-platform test, so both builds agree on POSIX requests.
TEST(LocalFileFor, DecodesTheOneComponentPath) {
    struct Case {
        std::string_view request;
        std::optional<std::filesystem::path> file;
    } cases[] = {
        {"/%2Ftmp%2Fimg%20dir%2Fa%23b.png", "/tmp/img dir/a#b.png"},
        {"/%2Ftmp%2F%E7%94%BB%E5%83%8F.png", "/tmp/\xE7\x94\xBB\xE5\x83\x8F.png"},
        {"/tmp/plain.png", "/tmp/plain.png"},
        {"/%2Fback%5Cslash", "/back\\slash"},
        {"/%2Ftmp%2", std::nullopt},
        {"/%2Ftmp%00x", std::nullopt},
        {"relative", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(local_file_for(c.request), c.file) << c.request;
}
#endif

#ifndef _WIN32
// Every kind of thing that can sit among the user's pictures under an image name. A pipe must not make
// the open wait (the test would hang), and a device must not be streamed without end.
TEST(OpenRegularFile, OpensRegularFilesOnly) {
    const muralto::testing_support::TempFolder folder;
    const auto& dir = folder.path();
    std::ofstream(dir / "plain.png") << "12345";
    std::filesystem::create_symlink(dir / "plain.png", dir / "link.png");
    // The named pipe is the entry whose open would wait for a writer if it were not rejected
    // first.
    ASSERT_EQ(::mkfifo((dir / "pipe.png").c_str(), 0600), 0);
    std::filesystem::create_symlink(dir / "pipe.png", dir / "link to pipe.png");
    std::filesystem::create_symlink("/dev/zero", dir / "zero.png");
    std::filesystem::create_directory(dir / "folder.png");
    std::filesystem::create_symlink(dir / "missing.png", dir / "dangling.png");
    struct Case {
        const char* name;
        std::optional<std::uint64_t> size;
    } cases[] = {
        {"plain.png", 5},
        {"link.png", 5},
        {"pipe.png", std::nullopt},
        {"link to pipe.png", std::nullopt},
        {"zero.png", std::nullopt},
        {"folder.png", std::nullopt},
        {"dangling.png", std::nullopt},
        {"missing.png", std::nullopt},
    };
    for (const auto& c : cases) {
        // For each case, the expected size is compared with nullopt when nothing was opened.
        const auto opened = open_regular_file(dir / c.name);
        EXPECT_EQ(opened ? std::optional(opened->size()) : std::nullopt, c.size) << c.name;
        // Reading one byte through get() shows that the descriptor is open and at the file's
        // start: the first byte written was '1'.
        if (opened) {
            char first = 0;
            EXPECT_EQ(::read(opened->get(), &first, 1), 1) << c.name << ": opened but not readable";
            EXPECT_EQ(first, '1') << c.name;
        }
    }
}
#endif

} // namespace
} // namespace tessel
