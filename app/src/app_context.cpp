// The application manifest: identity, the main window, the page's security settings, packaging, package
// information, icon, access rules, page files and global scripts.
#include "app_context.hpp"

#include "access_rules.hpp"
#include "assets.hpp"
#include "muralto_version.h"
#include "tessel/fatal.hpp"
#include "tessel/global_scripts.hpp"

namespace muralto {
namespace {

// Used for both of the first two identity fields and as the package name.
constexpr std::string_view kProductName = "muralto_desk";
constexpr std::string_view kVersion = MURALTO_VERSION_TEXT;

tessel::WindowDefinition main_window() {
    tessel::WindowDefinition w;
    w.label = std::string(kMainWindowLabel);
    w.create = true;
    w.url = {tessel::WebviewUrl::Kind::App, "index.html"};
    w.title = "Muralto Desk";
    w.width = 920;
    w.height = 680;
    // Taken from kMainWindowMinSize so that the window definition and the header constant cannot
    // disagree.
    w.minWidth = kMainWindowMinSize.width;
    w.minHeight = kMainWindowMinSize.height;
    w.center = false;
    w.dragDropEnabled = true;
    w.transparent = true;
    w.useHttpsScheme = true;
    w.visible = true;
    w.focus = true;
    w.focusable = true;
    w.resizable = true;
    w.maximizable = true;
    w.minimizable = true;
    w.closable = true;
    w.decorations = true;
    w.shadow = true;
    return w;
}

tessel::ManifestSettings manifest_settings() {
    tessel::ManifestSettings m;
    m.identity = {std::string(kProductName), std::string(kProductName), std::string(kVersion),
                  "com.brelvan.tessel.muralto"};
    m.windows.push_back(main_window());
    m.security.csp = std::string(kContentSecurityPolicy);
    m.security.devCsp = std::nullopt;
    m.security.completeCsp = true;
    m.security.freezePrototype = false;
    // Enables the asset protocol with the scope pattern "**".
    m.security.assetProtocol = {true, {"**"}};
    m.security.isolation = false;
    m.app.withGlobalTessel = true;
    m.app.trayIcon = std::nullopt;
    m.build.frontendDist = "../src";
    m.bundle.icon = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                     "icons/icon.ico"};
    return m;
}

tessel::PackageInfo package_info() {
    const std::string version_text(kVersion);
    // The build-time version text must parse as a semantic version; otherwise the program stops
    // and the error message quotes the text.
    auto version = tessel::parse_semver(version_text);
    if (!version) {
        tessel::fatal("invalid package version \"" + version_text + "\"");
    }
    return {std::string(kProductName), std::move(*version), "you", "A Tessel App", "muralto"};
}

} // namespace

// The asset table is stored together with the operations that read it. The access rules are built
// from the full manifests and the resolved grant, so both must agree, or the build call decides
// how to report the mismatch.
tessel::AppContext build_app_context(tessel::AssetTable assets) {
    tessel::AppContext context;
    context.manifestSettings = manifest_settings();
    context.packageInfo = package_info();
    context.iconFileBytes = std::nullopt;
    context.defaultWindowIcon = {32, 32, default_window_icon_rgba()};
    context.trayIconImage = std::nullopt;
    context.runtimeAccessRules = tessel::build_access_rules(plugin_manifests(), access_rules());
    context.assetTable = {assets, &asset_operations()};
    context.globalApiScripts = tessel::global_api_scripts();
    return context;
}

// Only forwards to build_app_context, so the context thread builds the same context as a direct
// call.
tessel::AppContext context_thread_body(tessel::AssetTable assets) {
    return build_app_context(assets);
}

} // namespace muralto
