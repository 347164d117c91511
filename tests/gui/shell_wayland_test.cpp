// The shell on GTK's Wayland backend, under a headless compositor with a session bus of the test's own:
// the window shows and hides, the page loads and reaches the program, and the tray icon, which only a
// StatusNotifierItem can show there, registers and reports a double activation.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string>

#include "gtk/gtk_tray.hpp"
#include "gui_fixture.hpp"
#include "sni_host.hpp"

namespace tessel::testing {
namespace {

TEST(Wayland, WindowPageAndStatusNotifierTray) {
    auto host = SniHost::start();
    ASSERT_TRUE(host) << host.error();

    Builder::Parts parts;
    parts.invoke_handler = [](App&, const CommandRequest& r) -> std::optional<CommandReply> {
        if (r.name == "echo")
            return r.args;
        return std::nullopt;
    };
    ShellUnderTest shell(test_context({main_window_definition()}), std::move(parts));
    shell.start();
    ASSERT_EQ(std::string(G_OBJECT_TYPE_NAME(gdk_display_get_default())), "GdkWaylandDisplay");
    ASSERT_TRUE(shell.wait_for_page("main"));
    auto window = shell.window("main");
    EXPECT_EQ(invoke_from_page(window->web_view(), "echo", R"({"a":"ü"})"), R"(ok:{"a":"ü"})");
    EXPECT_EQ(window->is_visible().value_or(false), true);
    ASSERT_TRUE(window->hide());
    EXPECT_EQ(window->is_visible().value_or(true), false);
    ASSERT_TRUE(window->show());
    EXPECT_EQ(window->is_visible().value_or(false), true);
    EXPECT_TRUE(window->minimize());

    App app = shell.app->handle();
    std::vector<TrayIconEvent> icon_events;
    TrayIconDesc desc;
    desc.menu = *app.menu({*app.menu_item("quit", "Quit", true, std::nullopt)});
    desc.icon = Image{1, 1, {0, 0, 255, 255}};
    desc.on_tray_icon_event = [&](TrayIcon&, const TrayIconEvent& e) { icon_events.push_back(e); };
    auto tray = app.create_tray_icon(desc);
    ASSERT_TRUE(tray) << tray.error();
    EXPECT_FALSE(tray->is_embedded()) << "an XEmbed tray cannot exist here";
    EXPECT_EQ(shell.app->trays().back()->status_icon(), nullptr);
    ASSERT_TRUE((*host)->wait_for_item());
    ASSERT_TRUE(pump_until([&] { return tray->is_embedded(); }));

    g_object_set(gtk_settings_get_default(), "gtk-double-click-time", 60000, nullptr);
    ASSERT_TRUE((*host)->call_item("Activate"));
    ASSERT_TRUE((*host)->call_item("Activate"));
    EXPECT_TRUE(pump_until([&] {
        return std::ranges::any_of(icon_events, [](const TrayIconEvent& e) {
            const auto* pair = std::get_if<tray_event::DoubleClick>(&e);
            return pair && pair->button == MouseButton::Left;
        });
    }));
}

} // namespace
} // namespace tessel::testing
