/*
 * Tests how drag-and-drop events become messages for the page. page_event_for gives each drag_drop
 * kind its event name and a JSON payload of paths and position. page_path sends a name as a plain
 * string only when it is valid text, and otherwise as an object whose invalidName holds the text
 * with replacements. PageListeners keeps listener ids per event name, and event_delivery_script
 * builds the JavaScript call that hands one message to one handler.
 */
#include "page/page_events.hpp"

#include <gtest/gtest.h>

#include "page/page_path.hpp"
#include "text/path_text.hpp"

namespace tessel {
namespace {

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
    // A name that is not text on each platform: an unpaired UTF-16 surrogate on Windows and a lone
    // 0xFF byte elsewhere.
    auto drop = page_event_for(drag_drop::Drop{{std::filesystem::path(L"/tmp/\xD800")}, at});
#else
    auto drop = page_event_for(drag_drop::Drop{{"/tmp/\xFF"}, at});
#endif
    EXPECT_EQ(drop.name, kDragDropEvent);
    // Both come back as an invalidName object whose text has U+FFFD, bytes EF BF BD, in place of
    // the bad part.
    EXPECT_EQ(drop.payload["paths"][0], nlohmann::json({{"invalidName", "/tmp/\xEF\xBF\xBD"}}));
    auto leave = page_event_for(drag_drop::Leave{});
    EXPECT_EQ(leave.name, kDragLeaveEvent);
    EXPECT_EQ(leave.payload, nlohmann::json::parse(R"({"type":"leave"})"));
}

// A name that is not text must not reach the page as a text: its replaced text names another file, or
// none, and a page that sent it back would add or open that one.
TEST(PagePath, GivesATextOnlyToANameThatIsText) {
    // Each case pairs a native path with the JSON form the page must receive.
    struct Case {
        const char* name;
        std::filesystem::path path;
        nlohmann::json expected;
    } const cases[] = {
        {"Plain", text::path_from_utf8("/p/holiday photo.png"), "/p/holiday photo.png"},
        {"NotAscii", text::path_from_utf8("/p/\xE5\x86\x99\xE7\x9C\x9F.jpg"),
         "/p/\xE5\x86\x99\xE7\x9C\x9F.jpg"},
        // U+FFFD itself is a character a name may hold.
        {"ReplacementCharacterInTheName", text::path_from_utf8("/p/x\xEF\xBF\xBD.png"),
         "/p/x\xEF\xBF\xBD.png"},
#ifdef _WIN32
        {"UnpairedSurrogate",
         std::filesystem::path(L"C:\\p\\x\xD800.png"),
         {{"invalidName", "C:\\p\\x\xEF\xBF\xBD.png"}}},
        {"LowSurrogateFirst",
         std::filesystem::path(L"C:\\p\\\xDC00\xD800"),
         {{"invalidName", "C:\\p\\\xEF\xBF\xBD\xEF\xBF\xBD"}}},
#else
        {"NotUtf8", "/p/x\xFF.png", {{"invalidName", "/p/x\xEF\xBF\xBD.png"}}},
        {"TruncatedSequence", "/p/\xE5\x86.png", {{"invalidName", "/p/\xEF\xBF\xBD.png"}}},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The same path must give the same JSON directly and inside a drop payload.
        EXPECT_EQ(page_path(c.path), c.expected);
        // A drop carries each path in the same form.
        EXPECT_EQ(page_event_for(drag_drop::Drop{{c.path}, {}}).payload["paths"],
                  nlohmann::json::array({c.expected}));
    }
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
    // Removing a from drag-drop leaves the drag-over listener b in place.
    EXPECT_EQ(listeners.listening_to("tessel://drag-over")[0].id, b);
    listeners.clear();
    EXPECT_TRUE(listeners.listening_to("tessel://drag-drop").empty());
    // After clear, the next id is still greater than the last one handed out.
    EXPECT_GT(listeners.listen("tessel://drag-drop", 1), c); // ids are not reused
}

TEST(EventDeliveryScript, CarriesTheHandlerAndTheMessage) {
    const PageListeners::Listener l{3, "tessel://drag-leave", 42};
    // The script is guarded with &&, so nothing is called when window.__TESSEL__ is absent; the
    // message carries the listener's event name and id, and 42 is the handler.
    EXPECT_EQ(
        event_delivery_script(l, {{"type", "leave"}}),
        R"(window.__TESSEL__ && window.__TESSEL__.core.__deliver(42, {"event":"tessel://drag-leave","id":3,"payload":{"type":"leave"}});)");
}

} // namespace
} // namespace tessel
