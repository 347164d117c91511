// The record the shell is built from: the application's manifest settings, package information, icons,
// access rules, page files and global scripts. The program fills it from constants.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "tessel/access.hpp"
#include "tessel/assets.hpp"
#include "tessel/theme.hpp"

namespace tessel {

struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::string pre;   // pre-release, without the "-"; empty when none
    std::string build; // build metadata, without the "+"; empty when none

    friend bool operator==(const SemVer&, const SemVer&) = default;
};

// Strict "MAJOR.MINOR.PATCH[-pre][+build]"; nothing when the text is not a semantic version.
std::optional<SemVer> parse_semver(std::string_view text);

struct Icon {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::span<const std::uint8_t> rgba; // width * height * 4 bytes, rows top to bottom
};

// Where a window's web view starts: a path among the app's own page files, or an outside address.
struct WebviewUrl {
    enum class Kind { App, External };
    Kind kind = Kind::App;
    std::string value = "index.html";
};

struct LogicalPosition {
    double x = 0;
    double y = 0;
};

struct LogicalSize {
    double width = 0;
    double height = 0;
};

struct Color {
    std::uint8_t r = 0, g = 0, b = 0, a = 255;
};

enum class TitleBarStyle { Visible, Transparent, Overlay };
enum class ScrollBarStyle { Default, FluentOverlay };
enum class BackgroundThrottling { Disabled, Suspend, Throttle };

// One window of the manifest; every key at the shell's default unless set.
struct WindowDefinition {
    std::string label = "main";
    bool create = true;
    WebviewUrl url;
    std::string title = "Tessel App";
    double width = 800;
    double height = 600;
    std::optional<double> minWidth;
    std::optional<double> minHeight;
    std::optional<double> maxWidth;
    std::optional<double> maxHeight;
    std::optional<double> x;
    std::optional<double> y;
    bool center = false;
    bool dragDropEnabled = true;
    bool transparent = false;
    bool useHttpsScheme = false;
    bool visible = true;
    bool focus = true;
    bool focusable = true;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool decorations = true;
    bool shadow = true;
    bool allowLinkPreview = true;
    bool generalAutofillEnabled = true;
    bool fullscreen = false;
    bool maximized = false;
    bool alwaysOnBottom = false;
    bool alwaysOnTop = false;
    bool visibleOnAllWorkspaces = false;
    bool contentProtected = false;
    bool skipTaskbar = false;
    bool hiddenTitle = false;
    bool acceptFirstMouse = false;
    bool incognito = false;
    bool zoomHotkeysEnabled = false;
    bool browserExtensionsEnabled = false;
    bool javascriptDisabled = false;
    bool disableInputAccessoryView = false;
    std::optional<LogicalSize> preventOverflow; // margin kept free of the screen edges
    std::optional<std::string> userAgent;
    std::optional<std::string> windowClassname;
    std::optional<Theme> theme;
    std::optional<LogicalPosition> trafficLightPosition;
    std::optional<std::string> tabbingIdentifier;
    std::optional<std::string> additionalBrowserArgs;
    std::optional<std::vector<std::string>> windowEffects;
    std::optional<std::string> parent;
    std::optional<std::string> proxyUrl;
    std::optional<bool> devtools;
    std::optional<Color> backgroundColor;
    std::optional<BackgroundThrottling> backgroundThrottling;
    std::optional<std::string> dataDirectory;
    std::optional<std::string> dataStoreIdentifier;
    std::optional<std::string> activityName;
    std::optional<std::string> createdByActivityName;
    std::optional<std::string> requestedBySceneIdentifier;
    TitleBarStyle titleBarStyle = TitleBarStyle::Visible;
    ScrollBarStyle scrollBarStyle = ScrollBarStyle::Default;
};

struct AppIdentity {
    std::string productName;
    std::string mainBinaryName;
    std::string version;
    std::string identifier; // also names the folder of the web view's data
};

struct AssetProtocolSettings {
    bool enable = false;
    std::vector<std::string> scope; // path patterns the local-file protocol admits
};

struct SecuritySettings {
    std::optional<std::string> csp;    // the page's content security policy, one line
    std::optional<std::string> devCsp; // a separate policy for development runs
    bool completeCsp = true;           // the shell adds script hashes and nonces when serving
    bool freezePrototype = false;
    AssetProtocolSettings assetProtocol;
    std::map<std::string, std::string> headers; // extra response headers
    std::vector<std::string> capabilities;      // declared in the manifest itself
    bool isolation = false;                     // an isolating frame between page and commands
};

struct AppFlags {
    bool withGlobalTessel = false;       // place the global script object in the page
    std::optional<std::string> trayIcon; // a tray icon defined by the manifest
};

struct BuildSettings {
    std::string frontendDist; // the page folder, relative to the back end's folder
};

struct PackagingSettings {
    std::vector<std::string> icon; // icon files, in order
};

struct ManifestSettings {
    AppIdentity identity;
    std::vector<WindowDefinition> windows;
    SecuritySettings security;
    AppFlags app;
    BuildSettings build;
    PackagingSettings bundle;
    std::map<std::string, nlohmann::json> plugins; // per plug-in settings; empty: each its defaults
};

struct PackageInfo {
    std::string name;
    SemVer version;
    std::string authors;
    std::string description;
    std::string packageName;
};

struct AppContext {
    ManifestSettings manifestSettings;
    PackageInfo packageInfo;
    std::optional<std::vector<std::uint8_t>> iconFileBytes;
    Icon defaultWindowIcon;
    std::optional<Icon> trayIconImage;
    RuntimeAccessRules runtimeAccessRules;
    EmbeddedAssets assetTable;
    std::vector<std::string_view> globalApiScripts; // the texts of global_api_scripts(), in that order
};

} // namespace tessel
