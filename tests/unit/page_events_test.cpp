#include "page_events.hpp"

#include <gtest/gtest.h>

namespace tessel {
namespace {

TEST(PathsFromUris, KeepsLocalFilesAndDecodesThem) {
    const std::vector<std::string> uris{
        "file:///tmp/t/img%20dir/a%23b.png",
        "file://localhost/tmp/x.jpg",
        "FILE:///up/CASE",
        "https://example.com/a.png",
        "file://otherhost/tmp/y.png",
        "file:///bad%zz",
        "file:///tmp/dir/",
    };
    const std::vector<std::filesystem::path> expected{"/tmp/t/img dir/a#b.png", "/tmp/x.jpg", "/up/CASE",
                                                      "/tmp/dir/"};
    EXPECT_EQ(paths_from_uris(uris), expected);
}

#ifdef _WIN32
TEST(PathText, ReplacesUnpairedSurrogates) {
    EXPECT_EQ(path_text(std::filesystem::path(L"C:\\t\\\u753b"
                                              L".png")),
              "C:\\t\\\xE7\x94\xBB.png");
    EXPECT_EQ(path_text(std::filesystem::path(L"C:\\t\\\xD83D\xDE00")), "C:\\t\\\xF0\x9F\x98\x80");
    EXPECT_EQ(path_text(std::filesystem::path(L"C:\\t\\\xD800"
                                              L"a")),
              "C:\\t\\\xEF\xBF\xBD"
              "a");
    EXPECT_EQ(path_text(std::filesystem::path(L"C:\\t\\\xDC00\xD800")), "C:\\t\\\xEF\xBF\xBD\xEF\xBF\xBD");
}
#else
TEST(PathText, ReplacesWhatIsNotUtf8) {
    EXPECT_EQ(path_text("/tmp/\xE7\x94\xBB.png"), "/tmp/\xE7\x94\xBB.png");
    EXPECT_EQ(path_text("/tmp/\xFF"
                        "a"),
              "/tmp/\xEF\xBF\xBD"
              "a");
    EXPECT_EQ(path_text("/tmp/\xC0\xAF"), "/tmp/\xEF\xBF\xBD\xEF\xBF\xBD");                 // overlong "/"
    EXPECT_EQ(path_text("/tmp/\xED\xA0\x80"), "/tmp/\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"); // surrogate
    EXPECT_EQ(path_text("/tmp/\xE7\x94"), "/tmp/\xEF\xBF\xBD\xEF\xBF\xBD");                 // cut short
}
#endif

TEST(PageEventFor, GivesEachKindItsNameAndPayload) {
    const PhysicalPosition at{10, 20.5};
    auto enter = page_event_for(drag_drop::Enter{{"/a", "/b c"}, at});
    EXPECT_EQ(enter.name, kDragEnterEvent);
    EXPECT_EQ(enter.payload, nlohmann::json::parse(
                                 R"({"type":"enter","paths":["/a","/b c"],"position":{"x":10,"y":20.5}})"));
    auto over = page_event_for(drag_drop::Over{at});
    EXPECT_EQ(over.name, kDragOverEvent);
    EXPECT_EQ(over.payload, nlohmann::json::parse(R"({"type":"over","position":{"x":10,"y":20.5}})"));
#ifdef _WIN32
    auto drop = page_event_for(drag_drop::Drop{{std::filesystem::path(L"/tmp/\xD800")}, at});
#else
    auto drop = page_event_for(drag_drop::Drop{{"/tmp/\xFF"}, at});
#endif
    EXPECT_EQ(drop.name, kDragDropEvent);
    EXPECT_EQ(drop.payload["paths"][0], "/tmp/\xEF\xBF\xBD");
    auto leave = page_event_for(drag_drop::Leave{});
    EXPECT_EQ(leave.name, kDragLeaveEvent);
    EXPECT_EQ(leave.payload, nlohmann::json::parse(R"({"type":"leave"})"));
}

TEST(PageListeners, DeliversOnlyToListenersOfTheEventUntilTheyUnlisten) {
    PageListeners listeners;
    const auto a = listeners.listen("tessel://drag-drop", 7);
    const auto b = listeners.listen("tessel://drag-over", 8);
    const auto c = listeners.listen("tessel://drag-drop", 9);
    EXPECT_NE(a, c);
    ASSERT_EQ(listeners.listening_to("tessel://drag-drop").size(), 2u);
    listeners.unlisten("tessel://drag-over", a); // wrong event: nothing removed
    listeners.unlisten("tessel://drag-drop", a);
    const auto left = listeners.listening_to("tessel://drag-drop");
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].handler, 9u);
    EXPECT_EQ(listeners.listening_to("tessel://drag-over")[0].id, b);
    listeners.clear();
    EXPECT_TRUE(listeners.listening_to("tessel://drag-drop").empty());
    EXPECT_GT(listeners.listen("tessel://drag-drop", 1), c); // ids are not reused
}

TEST(EventDeliveryScript, CarriesTheHandlerAndTheMessage) {
    const PageListeners::Listener l{3, "tessel://drag-leave", 42};
    EXPECT_EQ(
        event_delivery_script(l, {{"type", "leave"}}),
        R"(window.__TESSEL__ && window.__TESSEL__.core.__deliver(42, {"event":"tessel://drag-leave","id":3,"payload":{"type":"leave"}});)");
}

} // namespace
} // namespace tessel
