// The tray icon on a session bus of the test's own with a StatusNotifierWatcher on it (SniHost): the
// item registers, shows its picture and menu to the host, turns activations into clicks and
// double-clicks and menu clicks into menu events, and falls back to the XEmbed icon when the watcher
// goes away.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "gtk/gtk_tray.hpp"
#include "gui_fixture.hpp"
#include "sni_host.hpp"
#include "tray_fixture.hpp"

namespace tessel::testing_support {
namespace {

void set_double_click_time(int ms) {
    g_object_set(gtk_settings_get_default(), "gtk-double-click-time", ms, nullptr);
}

bool status_icon_visible(const gtk::GtkTray& tray) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    return gtk_status_icon_get_visible(tray.status_icon());
    G_GNUC_END_IGNORE_DEPRECATIONS
}

TEST(SniTray, HostSeesIconAndMenuAndItsActivationsAndClicksReachTheHandlers) {
    auto host = SniHost::start();
    ASSERT_TRUE(host) << host.error();

    ShellUnderTest shell(test_context({main_window_definition()}));
    shell.start();
    App app = shell.app->handle();
    std::vector<TrayIconEvent> icon_events;
    std::vector<std::string> chosen;
    TrayIconDesc desc = show_quit_tray(app, solid_image(32, 24, {255, 128, 0, 200}), /*quit_enabled=*/false);
    desc.on_tray_icon_event = [&](TrayIcon&, const TrayIconEvent& e) { icon_events.push_back(e); };
    desc.on_menu_event = [&](App&, const MenuEvent& e) { chosen.push_back(e.id); };
    auto tray = app.create_tray_icon(desc);
    ASSERT_TRUE(tray) << tray.error();
    auto gtk_tray = shell.app->trays().back();

    auto service = (*host)->wait_for_item();
    ASSERT_TRUE(service) << service.error();
    EXPECT_EQ(*service, gtk_tray->sni_item()->bus_name());
    ASSERT_TRUE(pump_until([&] { return tray->is_embedded(); })) << "the registration was not taken as shown";
    EXPECT_FALSE(status_icon_visible(*gtk_tray)) << "the XEmbed icon would show the same icon twice";

    EXPECT_EQ((*host)->string_property("Id").value_or("?"), tray->id());
    EXPECT_EQ((*host)->string_property("Status").value_or("?"), "Active");
    auto pixmaps = (*host)->icon_pixmaps();
    ASSERT_TRUE(pixmaps) << pixmaps.error();
    ASSERT_EQ(pixmaps->size(), 1u);
    EXPECT_EQ((*pixmaps)[0].width, 32);
    EXPECT_EQ((*pixmaps)[0].height, 24);
    ASSERT_EQ((*pixmaps)[0].argb.size(), 32u * 24 * 4);
    EXPECT_EQ(std::vector<std::uint8_t>((*pixmaps)[0].argb.begin(), (*pixmaps)[0].argb.begin() + 4),
              (std::vector<std::uint8_t>{200, 255, 128, 0}))
        << "ARGB in network byte order";

    auto menu = (*host)->menu();
    ASSERT_TRUE(menu) << menu.error();
    ASSERT_EQ(menu->size(), 3u);
    EXPECT_EQ((*menu)[0].label, "Show");
    EXPECT_TRUE((*menu)[0].enabled);
    EXPECT_EQ((*menu)[1].type, "separator");
    EXPECT_EQ((*menu)[2].label, "Quit");
    EXPECT_FALSE((*menu)[2].enabled);

    // Two activations within the double-click time: two left clicks, the second also a double-click.
    set_double_click_time(60000);
    ASSERT_TRUE((*host)->call_item("Activate", 40, 50));
    ASSERT_TRUE((*host)->call_item("Activate", 40, 50));
    ASSERT_TRUE(
        pump_until([&] { return count_clicks(icon_events, MouseButton::Left, MouseButtonState::Up) == 2; }));
    ASSERT_EQ(std::ranges::count_if(icon_events, is_double_click), 1);
    const auto& pair = std::get<tray_event::DoubleClick>(*std::ranges::find_if(icon_events, is_double_click));
    EXPECT_EQ(pair.button, MouseButton::Left);
    EXPECT_EQ(pair.id, tray->id());
    EXPECT_EQ(pair.position.x, 40);
    EXPECT_EQ(pair.position.y, 50);

    // Farther apart than the double-click time: clicks only.
    set_double_click_time(1);
    ASSERT_TRUE((*host)->call_item("Activate"));
    pump_for(0.05);
    ASSERT_TRUE((*host)->call_item("Activate"));
    ASSERT_TRUE((*host)->call_item("SecondaryActivate"));
    ASSERT_TRUE(pump_until(
        [&] { return count_clicks(icon_events, MouseButton::Middle, MouseButtonState::Up) == 1; }));
    EXPECT_EQ(count_clicks(icon_events, MouseButton::Left, MouseButtonState::Down), 4);
    EXPECT_EQ(std::ranges::count_if(icon_events, is_double_click), 1);

    ASSERT_TRUE((*host)->click_menu("Show"));
    ASSERT_TRUE(pump_until([&] { return !chosen.empty(); }));
    EXPECT_EQ(chosen, std::vector<std::string>{"show"});

    // The panel goes away: the XEmbed icon is back, and nothing claims to show the icon.
    (*host)->leave();
    ASSERT_TRUE(pump_until([&] { return !tray->is_embedded(); }));
    EXPECT_TRUE(status_icon_visible(*gtk_tray));

    // A panel that comes later takes the item again.
    host->reset();
    auto later = SniHost::start();
    ASSERT_TRUE(later) << later.error();
    ASSERT_TRUE((*later)->wait_for_item()) << "the item did not register with the new watcher";
    ASSERT_TRUE(pump_until([&] { return tray->is_embedded(); }));
    EXPECT_FALSE(status_icon_visible(*gtk_tray));
}

} // namespace
} // namespace tessel::testing_support
