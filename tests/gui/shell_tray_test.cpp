// The tray icon in a real tray host (trayer): it embeds, reports a double-click with its button, and
// its menu answers a chosen item with the item's id.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "gtk/gtk_tray.hpp"
#include "gui_fixture.hpp"
#include "tray_fixture.hpp"

namespace tessel::testing_support {
namespace {

TEST(Tray, DoubleClickAndMenuReachTheirHandlers) {
    ShellUnderTest shell(test_context({main_window_definition()}));
    shell.start();
    App app = shell.app->handle();
    std::vector<TrayIconEvent> icon_events;
    std::vector<std::string> chosen;
    TrayIconDesc desc = show_quit_tray(app, solid_image(32, 32, {255, 0, 0, 255}), /*quit_enabled=*/true);
    desc.on_tray_icon_event = [&](TrayIcon& tray, const TrayIconEvent& e) {
        EXPECT_FALSE(tray.id().empty());
        icon_events.push_back(e);
    };
    desc.on_menu_event = [&](App& handle, const MenuEvent& e) {
        EXPECT_NE(handle.get_webview_window("main"), nullptr);
        chosen.push_back(e.id);
    };
    auto tray = app.create_tray_icon(desc);
    ASSERT_TRUE(tray) << tray.error();
    ASSERT_TRUE(pump_until([&] { return tray->is_embedded(); }, 40)) << "trayer did not take the icon";

    auto gtk_tray = shell.app->trays().back();
    GdkRectangle area{};
    // The host lays the icon out after taking it; wait until it has its place and size.
    ASSERT_TRUE(pump_until([&] {
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        const bool placed = gtk_status_icon_get_geometry(gtk_tray->status_icon(), nullptr, &area, nullptr);
        G_GNUC_END_IGNORE_DEPRECATIONS
        return placed && area.width > 1 && area.height > 1;
    }));
    pump_for(0.5);
    const int x = area.x + area.width / 2, y = area.y + area.height / 2;

    {
        Background click("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) +
                         " click --repeat 2 --delay 80 1");
        ASSERT_TRUE(pump_until([&] { return std::ranges::any_of(icon_events, is_double_click); }))
            << icon_events.size() << " events, none a double-click, at " << x << "," << y;
    }
    const auto double_click = std::ranges::find_if(icon_events, is_double_click);
    EXPECT_EQ(std::get<tray_event::DoubleClick>(*double_click).button, MouseButton::Left);
    EXPECT_EQ(std::get<tray_event::DoubleClick>(*double_click).id, tray->id());
    // The second release comes after the double-click.
    EXPECT_TRUE(pump_until(
        [&] { return count_clicks(icon_events, MouseButton::Left, MouseButtonState::Up) == 2; }, 5))
        << "each click of the pair is a click as well";

    pump_for(1.2); // two double-clicks close together would read as a triple click
    {
        Background click("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 3");
        ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(gtk_tray->menu_widget()); }));
    }
    pump_for(0.3);
    GList* items = gtk_container_get_children(GTK_CONTAINER(gtk_tray->menu_widget()));
    GtkWidget* quit = GTK_WIDGET(g_list_last(items)->data);
    g_list_free(items);
    GtkAllocation at{};
    gtk_widget_get_allocation(quit, &at);
    int ox = 0, oy = 0;
    gdk_window_get_origin(gtk_widget_get_window(quit), &ox, &oy);
    Background pick("xdotool mousemove " + std::to_string(ox + at.x + at.width / 2) + " " +
                    std::to_string(oy + at.y + at.height / 2) + " sleep 0.3 click 1");
    ASSERT_TRUE(pump_until([&] { return !chosen.empty(); }));
    EXPECT_EQ(chosen, std::vector<std::string>{"quit"});
}

} // namespace
} // namespace tessel::testing_support
