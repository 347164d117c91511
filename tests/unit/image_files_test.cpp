#include "image_files.hpp"

#include <gtest/gtest.h>

#include <pthread.h>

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

class CollectImageFiles : public ::testing::Test {
  protected:
    void SetUp() override { root_ = testing_support::make_temp_folder("muralto-images-"); }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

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

TEST_F(CollectImageFiles, GivenFileGivesItselfOnlyWhenItIsAnImage) {
    const fs::path picture = file("a.png");
    const fs::path text = file("notes.txt");
    EXPECT_EQ(collect_image_files(picture), Paths{picture});
    EXPECT_EQ(collect_image_files(text), Paths{});
    EXPECT_EQ(collect_image_files(root_ / "missing.png"), Paths{});
}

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
    EXPECT_EQ(expected.size(), 5u);
}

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
    folder("F");
    fs::create_directory_symlink(root_ / "real", root_ / "F/linked");
    fs::create_symlink(root_ / "nowhere.jpg", root_ / "F/broken.jpg");
    fs::create_symlink(target, root_ / "alias.png");

    Paths found = collect_image_files(root_ / "F");
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (Paths{root_ / "F/broken.jpg", root_ / "F/linked/p.png"}));
    EXPECT_EQ(collect_image_files(root_ / "alias.png"), Paths{root_ / "alias.png"});
    EXPECT_EQ(collect_image_files(root_ / "F/broken.jpg"), Paths{});
}

TEST_F(CollectImageFiles, LinkBackIntoTheWalkedPathIsSkippedButASiblingLinkIsWalked) {
#ifdef _WIN32
    GTEST_SKIP() << "the cross-built standard library cannot make links on Windows";
#endif
    file("F/a.png");
    file("F/s/b.png");
    fs::create_directory_symlink(root_ / "F", root_ / "F/s/up");     // back to an ancestor
    fs::create_directory_symlink(root_ / "F/s", root_ / "F/s/self"); // back to itself
    fs::create_directory_symlink(root_ / "F/s", root_ / "F/again");  // a sibling, not on the path

    Paths found = collect_image_files(root_ / "F");
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (Paths{root_ / "F/a.png", root_ / "F/again/b.png", root_ / "F/s/b.png"}));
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

    struct Job {
        fs::path top;
        Paths found;
    } job{root_, {}};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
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
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
    EXPECT_EQ(job.found, Paths{deepest / "bottom.png"});
}

} // namespace
} // namespace muralto
