/*
 * Tests two functions. is_image_file classifies a path by its final extension alone.
 * collect_image_files returns a given file only when it is an image, and walks a given folder
 * depth-first in the system's listing order. Each fixture test builds its tree in a fresh
 * temporary folder and removes it in TearDown. The cases fix how links, cycles, diamond-shaped
 * link graphs, non-regular files and embedded NULs are treated, and check that a very deep tree
 * can be walked on a thread with a small stack.
 */
#include "image_files.hpp"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "temp_folder.hpp"

namespace muralto {
namespace {

namespace fs = std::filesystem;
using Paths = std::vector<fs::path>;

// Only the part after the last dot counts: "photo.jpg.txt" is rejected and "archive.txt.jpg"
// accepted. A name that is only a dot plus extension, such as ".jpg", has no extension. Dots in
// folder names do not matter. A trailing slash leaves no file name. Case folding covers ASCII
// letters only, so an extension holding a UTF-8 byte fails. "tiff" is not in the accepted set.
TEST(IsImageFile, DecidesByTheLastExtensionInAnyAsciiCase) {
    struct Case {
        const char* path;
        bool image;
    } const cases[] = {
        {"A.JPG", true},
        {"x.Jpeg", true},
        {"y.WEBP", true},
        {"/p/q.png", true},
        {"b.bmp", true},
        {"g.gif", true},
        {"dir.d/pic.jpg", true},
        {"z.tiff", false},
        {"photo.jpg.txt", false},
        {"archive.txt.jpg", true},
        {".jpg", false},
        {"name.", false},
        {"noext", false},
        {"..", false},
        {"/p/..", false},
        {".", false},
        {"/", false},
        {"pics/a.jpg/", false},
        {"a.jp g", false},
        {"a.j\xC3\xA9pg", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_image_file(c.path), c.image) << c.path;
    }
}

TEST(IsImageFile, PathHoldingANulIsNever) {
    using namespace std::string_literals;
    // The s suffix makes these std::string literals that keep the embedded NUL; a plain literal
    // would end at the first NUL.
    for (const std::string& text : {"/etc/passwd\0.png"s, "a.png\0"s, "\0.jpg"s, "dir\0/b.gif"s}) {
        EXPECT_FALSE(is_image_file(fs::path(text))) << "the system would see only the part before the NUL";
    }
}

class CollectImageFiles : public ::testing::Test {
  protected:
    // Each test gets its own folder under the prefix, so files from one test are never seen by
    // another.
    void SetUp() override { root_ = testing_support::make_temp_folder("muralto-images-"); }
    void TearDown() override {
        // The error_code overload keeps a failed cleanup from throwing out of TearDown.
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    // Parent folders are made first. One byte is then written, so the result is a real, non-empty
    // regular file.
    fs::path file(const fs::path& relative) {
        const fs::path path = root_ / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path) << "x";
        return path;
    }
    fs::path folder(const fs::path& relative) {
        fs::create_directories(root_ / relative);
        return root_ / relative;
    }

    // The names of one folder in the system's listing order.
    static std::vector<std::string> listing(const fs::path& folder) {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
        return names;
    }

    fs::path root_;
};

// A path that does not exist gives an empty list rather than an error.
TEST_F(CollectImageFiles, GivenFileGivesItselfOnlyWhenItIsAnImage) {
    const fs::path picture = file("a.png");
    const fs::path text = file("notes.txt");
    EXPECT_EQ(collect_image_files(picture), Paths{picture});
    EXPECT_EQ(collect_image_files(text), Paths{});
    EXPECT_EQ(collect_image_files(root_ / "missing.png"), Paths{});
}

// The listing order is not sorted, so the expected list is rebuilt from the same listing instead
// of being written out by hand.
TEST_F(CollectImageFiles, WalksDepthFirstInListingOrder) {
    const fs::path top = folder("F");
    file("F/a.bmp");
    file("F/b.png");
    file("F/notes.txt");
    file("F/s/c.gif");
    file("F/s/t/d.webp");
    file("F/s/e.jpeg");

    // Expected: each folder's entries in listing order, a sub-folder's images at its place.
    Paths expected;
    std::vector<fs::path> pending{top};
    // The generic lambda receives itself as self because a lambda cannot name itself. It adds a
    // sub-folder's files at that sub-folder's place among its siblings, which is the order
    // collect_image_files must give.
    const auto expand = [&](auto& self, const fs::path& dir) -> void {
        for (const std::string& name : listing(dir)) {
            const fs::path path = dir / name;
            if (fs::is_directory(path)) {
                self(self, path);
            } else if (name != "notes.txt") {
                expected.push_back(path);
            }
        }
    };
    expand(expand, top);

    EXPECT_EQ(collect_image_files(top), expected);
    // 5 counts a.bmp, b.png, c.gif, d.webp and e.jpeg. This guards against expand finding nothing,
    // which would make both sides empty and equal.
    EXPECT_EQ(expected.size(), 5u);
}

// Being a folder is checked before the name, so holiday.jpg is walked instead of being returned as
// an image.
TEST_F(CollectImageFiles, FolderWithAnImageNameIsWalkedNotReturned) {
    const fs::path odd = folder("holiday.jpg");
    const fs::path inside = file("holiday.jpg/sun.png");
    const fs::path nested = file("outer/trip.jpg/x.gif");
    EXPECT_EQ(collect_image_files(odd), Paths{inside});
    EXPECT_EQ(collect_image_files(root_ / "outer"), Paths{nested});
}

TEST_F(CollectImageFiles, TreeWithoutImagesGivesNothing) {
    folder("empty");
    file("plain/a.txt");
    file("plain/deeper/b.doc");
    EXPECT_EQ(collect_image_files(root_ / "empty"), Paths{});
    EXPECT_EQ(collect_image_files(root_ / "plain"), Paths{});
}

TEST_F(CollectImageFiles, FollowsLinksAndCountsOtherEntriesByName) {
#ifdef _WIN32
    GTEST_SKIP() << "the cross-built standard library cannot make links on Windows";
#endif
    const fs::path target = file("real/p.png");
    file("trip/q.gif");
    folder("F");
    fs::create_directory_symlink(root_ / "real", root_ / "F/linked");
    fs::create_directory_symlink(root_ / "trip", root_ / "F/trip.jpg"); // walked, not returned
    fs::create_symlink(target, root_ / "F/inside.jpg");                 // a link to a file counts by its name
    fs::create_symlink(root_ / "F/trip.jpg", root_ / "F/link to link"); // links followed to the end
    fs::create_symlink(root_ / "nowhere.jpg", root_ / "F/broken.jpg");
    fs::create_symlink(target, root_ / "alias.png");

    // Sorted because the order of F's entries depends on the listing.
    Paths found = collect_image_files(root_ / "F");
    std::sort(found.begin(), found.end());
    // p.png appears once, only through linked. alias.png sits outside F and is not reached. Of the
    // two names for trip, only the first one walked contributes q.gif.
    const Paths by_trip = {root_ / "F/inside.jpg", root_ / "F/linked/p.png", root_ / "F/trip.jpg/q.gif"};
    const Paths by_link = {root_ / "F/inside.jpg", root_ / "F/link to link/q.gif", root_ / "F/linked/p.png"};
    // trip is walked once, under whichever of its two names the listing gives first.
    EXPECT_TRUE(found == by_trip || found == by_link)
        << "a broken link is no image; found " << ::testing::PrintToString(found);
    // A link to an image, given directly, is returned under the link's own path, not under its
    // target's path.
    EXPECT_EQ(collect_image_files(root_ / "alias.png"), Paths{root_ / "alias.png"});
    EXPECT_EQ(collect_image_files(root_ / "F/broken.jpg"), Paths{});
}

#ifndef _WIN32
// A pipe would make every later open of it wait for a writer; a device would be read without end.
TEST_F(CollectImageFiles, OnlyRegularFilesAreImages) {
    const fs::path picture = file("F/a.png");
    // ASSERT stops the test if the named pipe cannot be made, since every later check depends on
    // it.
    ASSERT_EQ(::mkfifo((root_ / "F/pipe.png").c_str(), 0600), 0);
    fs::create_symlink(root_ / "F/pipe.png", root_ / "F/link to pipe.jpg");
    fs::create_symlink("/dev/zero", root_ / "F/zero.png");
    fs::create_symlink("/dev/null", root_ / "F/null.gif");
    // Of all the entries with image names, only the real file counts: the pipe, the link to it and
    // the links to the two devices are left out.
    EXPECT_EQ(collect_image_files(root_ / "F"), Paths{picture});
    for (const char* name : {"pipe.png", "link to pipe.jpg", "zero.png", "null.gif"})
        EXPECT_EQ(collect_image_files(root_ / "F" / name), Paths{}) << name;
}
#endif

TEST_F(CollectImageFiles, PathHoldingANulGivesNothing) {
    const fs::path picture = file("a.png");
    // In the path's own character type, so that Windows builds it too.
    const auto nul = fs::path::string_type(1, fs::path::value_type{});
    // The system would see "<root>/a.png", which exists.
    EXPECT_EQ(collect_image_files(fs::path(picture.native() + nul + fs::path(".png").native())), Paths{});
    // With the NUL after the root, the system would see the root folder itself, which holds a.png;
    // the walk must still give nothing.
    EXPECT_EQ(collect_image_files(fs::path(root_.native() + nul + fs::path("/x").native())), Paths{});
}

// up makes a cycle back to an ancestor, self makes a folder that contains itself, and again is a
// second way into s. The walk must end and give each image once.
TEST_F(CollectImageFiles, EachFolderIsWalkedOnce) {
#ifdef _WIN32
    GTEST_SKIP() << "the cross-built standard library cannot make links on Windows";
#endif
    file("F/a.png");
    file("F/s/b.png");
    fs::create_directory_symlink(root_ / "F", root_ / "F/s/up");     // back to an ancestor
    fs::create_directory_symlink(root_ / "F/s", root_ / "F/s/self"); // back to itself
    fs::create_directory_symlink(root_ / "F/s", root_ / "F/again");  // a second way into s

    // s is walked under whichever of its two names the listing gives first.
    const auto names = listing(root_ / "F");
    // The walk reports b.png under whichever of s or again comes first in F's listing, so the
    // expected path is built from that name.
    const auto first = std::find_if(names.begin(), names.end(),
                                    [](const std::string& n) { return n == "s" || n == "again"; });
    ASSERT_NE(first, names.end());
    Paths found = collect_image_files(root_ / "F");
    std::sort(found.begin(), found.end());
    // up and self lead to folders already walked, so a.png and b.png each appear once.
    EXPECT_EQ(found, (Paths{root_ / "F/a.png", root_ / "F" / *first / "b.png"}));
}

// With 14 levels there are 2^14 = 16384 link paths to the bottom, so a single result shows that
// folders already visited are skipped.
TEST_F(CollectImageFiles, FoldersLinkedAsADiamondAreWalkedOnceEach) {
#ifdef _WIN32
    GTEST_SKIP() << "the cross-built standard library cannot make links on Windows";
#endif
    // Each level holds two links to the next: a walk that follows both finds 2^levels copies.
    constexpr int kLevels = 14;
    // Level i links left and right to level i+1. The last pass creates L14 as next, which receives
    // bottom.png below.
    for (int level = 0; level < kLevels; ++level) {
        const fs::path here = folder("L" + std::to_string(level));
        const fs::path next = folder("L" + std::to_string(level + 1));
        fs::create_directory_symlink(next, here / "left");
        fs::create_directory_symlink(next, here / "right");
    }
    file("L" + std::to_string(kLevels) + "/bottom.png");
    const Paths found = collect_image_files(root_ / "L0");
    ASSERT_EQ(found.size(), 1u) << "the bottom folder was walked more than once";
    EXPECT_EQ(found.front().filename(), "bottom.png");
}

TEST_F(CollectImageFiles, VeryDeepTreeDoesNotNeedADeepStack) {
#ifdef _WIN32
    GTEST_SKIP() << "a tree this deep passes the Windows path length limit";
#endif
    // Deep enough that a walk recursing once per level would need far more than the small stack below.
    constexpr int kDepth = 1800;
    fs::path deepest = root_;
    for (int level = 0; level < kDepth; ++level) {
        deepest /= "d";
        fs::create_directory(deepest);
    }
    std::ofstream(deepest / "bottom.png") << "x";

    // Job carries the input and the output through the void* argument of the thread.
    struct Job {
        fs::path top;
        Paths found;
    } job{root_, {}};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    // The 128 KiB stack is the small stack that the comment above refers to.
    pthread_attr_setstacksize(&attributes, 128 * 1024);
    pthread_t thread;
    ASSERT_EQ(pthread_create(
                  &thread, &attributes,
                  [](void* raw) -> void* {
                      auto* j = static_cast<Job*>(raw);
                      j->found = collect_image_files(j->top);
                      return nullptr;
                  },
                  &job),
              0);
    // Joining before job.found is read makes the thread's write to it visible here and keeps job
    // alive while the thread runs.
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
    EXPECT_EQ(job.found, Paths{deepest / "bottom.png"});
}

} // namespace
} // namespace muralto
