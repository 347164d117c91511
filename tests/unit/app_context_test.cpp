// The application context built from the manifest constants.
#include <gtest/gtest.h>

#include "app_context.hpp"
#include "assets.hpp"
#include "tessel/global_scripts.hpp"

namespace {

// Builds the context from the real embedded asset table, as the program does.
tessel::AppContext built() {
    return muralto::build_app_context(muralto::embedded_asset_table());
}

TEST(BuildAppContext, ThePolicyIsTheFourDirectivesInOrder) {
    const auto context = built();
    // The policy string is the four directives joined with "; " in the order default, img, font,
    // connect.
    EXPECT_EQ(context.manifestSettings.security.csp,
              "default-src 'self'; img-src 'self' asset: https://asset.localhost; font-src 'self' data:; "
              "connect-src ipc: http://ipc.localhost");
    const auto& security = context.manifestSettings.security;
    // The remaining security settings keep their plain values: no dev policy, no extra headers or
    // capabilities, no isolation, and the asset protocol on with the scope "**".
    EXPECT_FALSE(security.devCsp.has_value());
    EXPECT_TRUE(security.completeCsp);
    EXPECT_FALSE(security.freezePrototype);
    EXPECT_TRUE(security.assetProtocol.enable);
    EXPECT_EQ(security.assetProtocol.scope, std::vector<std::string>{"**"});
    EXPECT_TRUE(security.headers.empty());
    EXPECT_TRUE(security.capabilities.empty());
    EXPECT_FALSE(security.isolation);
}

// The manifest lists exactly one window; its label is the one the access rules' window pattern
// names.
TEST(BuildAppContext, HasTheOneMainWindow) {
    const auto context = built();
    ASSERT_EQ(context.manifestSettings.windows.size(), 1u);
    const auto& w = context.manifestSettings.windows.front();
    EXPECT_EQ(w.label, "muralto_desk");
    EXPECT_EQ(w.title, "Muralto Desk");
    EXPECT_EQ(w.url.kind, tessel::WebviewUrl::Kind::App);
    EXPECT_EQ(w.url.value, "index.html");
    EXPECT_EQ(w.width, 920);
    EXPECT_EQ(w.height, 680);
    EXPECT_EQ(w.minWidth, 400);
    EXPECT_EQ(w.minHeight, 300);
    // Maximum size and position are optional and left unset, so the window manager places the
    // window.
    EXPECT_FALSE(w.maxWidth || w.maxHeight || w.x || w.y);
    EXPECT_FALSE(w.center);
    // Both checks group many flags so a single expectation covers every flag that must be on, and
    // the next every flag that must be off.
    EXPECT_TRUE(w.create && w.dragDropEnabled && w.transparent && w.useHttpsScheme && w.visible && w.focus &&
                w.focusable && w.resizable && w.maximizable && w.minimizable && w.closable && w.decorations &&
                w.shadow && w.allowLinkPreview && w.generalAutofillEnabled);
    EXPECT_FALSE(w.fullscreen || w.maximized || w.alwaysOnBottom || w.alwaysOnTop ||
                 w.visibleOnAllWorkspaces || w.contentProtected || w.skipTaskbar || w.hiddenTitle ||
                 w.acceptFirstMouse || w.incognito || w.zoomHotkeysEnabled || w.browserExtensionsEnabled ||
                 w.javascriptDisabled || w.disableInputAccessoryView);
    // All optional window settings, parent, devtools, colours and the like, stay unset.
    EXPECT_FALSE(w.dataDirectory || w.userAgent || w.parent || w.devtools || w.backgroundColor || w.theme);
}

TEST(BuildAppContext, CarriesTheIdentityPackageAndIcon) {
    const auto context = built();
    const auto& id = context.manifestSettings.identity;
    EXPECT_EQ(id.productName, "muralto_desk");
    EXPECT_EQ(id.mainBinaryName, "muralto_desk");
    EXPECT_EQ(id.version, "1.1.0");
    EXPECT_EQ(id.identifier, "com.brelvan.tessel.muralto");
    EXPECT_TRUE(context.manifestSettings.app.withGlobalTessel);
    EXPECT_FALSE(context.manifestSettings.app.trayIcon.has_value());
    EXPECT_EQ(context.manifestSettings.build.frontendDist, "../src");
    EXPECT_EQ(context.manifestSettings.bundle.icon,
              (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                        "icons/icon.icns", "icons/icon.ico"}));
    EXPECT_TRUE(context.manifestSettings.plugins.empty());

    const auto& package = context.packageInfo;
    EXPECT_EQ(package.name, "muralto_desk");
    // The version field is also parsed, into major, minor, patch and two empty suffix parts,
    // matching the text version "1.1.0".
    EXPECT_EQ(package.version, (tessel::SemVer{1, 1, 0, "", ""}));
    EXPECT_EQ(package.authors, "you");
    EXPECT_EQ(package.description, "A Tessel App");
    EXPECT_EQ(package.packageName, "muralto");

    // No icon file and no tray image are set; only the built-in window icon is present.
    EXPECT_FALSE(context.iconFileBytes.has_value());
    EXPECT_FALSE(context.trayIconImage.has_value());
    EXPECT_EQ(context.defaultWindowIcon.width, 32u);
    EXPECT_EQ(context.defaultWindowIcon.height, 32u);
    // 32 × 32 pixels × 4 bytes per RGBA pixel = 4096 bytes.
    EXPECT_EQ(context.defaultWindowIcon.rgba.size(), 4096u);
    // Comparing data pointers, not contents, shows the icon's pixels are the constant itself and
    // not a copy.
    EXPECT_EQ(context.defaultWindowIcon.rgba.data(), muralto::default_window_icon_rgba().data())
        << "the record refers to the constant pixels";
}

// The context keeps the given table by reference to the same entries, not a copy, and pairs it
// with the program's asset operations, so lookups such as "/index.html" work through it.
TEST(BuildAppContext, HoldsTheTableItWasGivenWithItsOperations) {
    const auto table = muralto::embedded_asset_table();
    const auto context = muralto::build_app_context(table);
    EXPECT_EQ(context.assetTable.table.assetMap.entries.data(), table.assetMap.entries.data());
    EXPECT_EQ(context.assetTable.table.assetMap.key, table.assetMap.key);
    EXPECT_EQ(context.assetTable.operations, &muralto::asset_operations());
    EXPECT_TRUE(context.assetTable.find_asset("/index.html").has_value());
}

// The 93 allowed keys and the 19 manifests match the counts checked in the access rules tests; the
// scripts are the shell's standard set.
TEST(BuildAppContext, HasTheRulesAndTheTenGlobalScripts) {
    const auto context = built();
    EXPECT_EQ(context.runtimeAccessRules.rules.allowedCommands.size(), 93u);
    EXPECT_EQ(context.runtimeAccessRules.manifests.size(), 19u);
    EXPECT_EQ(context.globalApiScripts, tessel::global_api_scripts());
    EXPECT_EQ(context.globalApiScripts.size(), 10u);
}

} // namespace
