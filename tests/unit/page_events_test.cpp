#include "page_events.hpp"

#include <gtest/gtest.h>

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
