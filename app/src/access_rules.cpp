// The plug-ins' permission catalogues and the page's resolved grant, as constants.
#include "access_rules.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "tessel/fatal.hpp"

namespace muralto {
namespace {

using tessel::Permission;
using tessel::PermissionSet;
using tessel::PluginManifest;
using Names = std::vector<std::string_view>;

// Turns a command name into the form used inside permission identifiers by replacing every
// underscore with a hyphen, so "read_text_file" becomes "read-text-file". The command names stored
// inside a permission keep their underscores.
std::string dashed(std::string_view command) {
    std::string out(command);
    std::replace(out.begin(), out.end(), '_', '-');
    return out;
}

// The permission's own identifier becomes its key in the manifest's table. That key is what
// resolve_into looks up when a set or a grant names the permission.
void add_permission(PluginManifest& m, Permission p) {
    m.permissions.emplace(p.identifier, std::move(p));
}

// "allow-x" and "deny-x" for each command.
void add_command_permissions(PluginManifest& m, const Names& commands) {
    // For "emit_to" this adds "allow-emit-to", which lists "emit_to" in its first command list,
    // and "deny-emit-to", which lists it in its second. resolve_into reads only allowCommands, so
    // a deny permission yields no command keys.
    for (auto c : commands) {
        add_permission(m, Permission{"allow-" + dashed(c), {std::string(c)}, {}, {}, {}});
        add_permission(m, Permission{"deny-" + dashed(c), {}, {std::string(c)}, {}, {}});
    }
}

// The set is always named "default", and calling this again replaces the earlier set. Members may
// be local identifiers or "<manifest>:<id>" references; nothing checks them here, and resolve_into
// stops fatally on one it cannot find.
void set_default(PluginManifest& m, std::vector<std::string> members) {
    m.defaultSet = PermissionSet{"default", "", std::move(members)};
}

// Builds the same "allow-" identifiers that add_command_permissions creates, so each member of a
// default set built from them names an existing permission.
std::vector<std::string> allow_all(const Names& commands) {
    std::vector<std::string> out;
    for (auto c : commands) {
        out.push_back("allow-" + dashed(c));
    }
    return out;
}

// When default_commands is empty, no default set is created, and resolving "default" against this
// manifest yields no keys. Each default command must also appear in `commands`, or resolving the
// default stops with "unknown permission".
PluginManifest simple_manifest(std::string name, const Names& commands, const Names& default_commands) {
    PluginManifest m;
    m.name = std::move(name);
    add_command_permissions(m, commands);
    // A manifest with no default commands is left without a default set at all, rather than given
    // an empty one.
    if (default_commands.size() > 0) {
        set_default(m, allow_all(default_commands));
    }
    return m;
}

// The commands the core:app default allows. Resolving them gives the "plugin:app|..." entries of
// kAllowedCommandKeys, so a change here must be made in that list too.
const Names kAppDefault = {"bundle_type",       "identifier",      "name",
                           "register_listener", "remove_listener", "supports_multiple_windows",
                           "tessel_version",    "version"};
const Names kEventCommands = {"emit", "emit_to", "listen", "unlisten"};
const Names kImageCommands = {"from_bytes", "from_path", "new", "rgba", "size"};
const Names kMenuCommands = {"append",
                             "create_default",
                             "get",
                             "insert",
                             "is_checked",
                             "is_enabled",
                             "items",
                             "new",
                             "popup",
                             "prepend",
                             "remove",
                             "remove_at",
                             "set_accelerator",
                             "set_as_app_menu",
                             "set_as_help_menu_for_nsapp",
                             "set_as_window_menu",
                             "set_as_windows_menu_for_nsapp",
                             "set_checked",
                             "set_enabled",
                             "set_icon",
                             "set_text",
                             "text"};
const Names kPathCommands = {"basename", "dirname",   "extname", "is_absolute",
                             "join",     "normalize", "resolve", "resolve_directory"};
const Names kTrayCommands = {"get_by_id",
                             "new",
                             "remove_by_id",
                             "set_icon",
                             "set_icon_as_template",
                             "set_icon_with_as_template",
                             "set_menu",
                             "set_show_menu_on_left_click",
                             "set_temp_dir_path",
                             "set_title",
                             "set_tooltip",
                             "set_visible"};
// The core:webview default. Only these four commands appear as "plugin:webview|..." keys in the
// resolved grant.
const Names kWebviewDefault = {"get_all_webviews", "internal_toggle_devtools", "webview_position",
                               "webview_size"};
// The core:window default. Each name appears as a "plugin:window|..." key in the resolved grant,
// and the two lists must match.
const Names kWindowDefault = {
    "activity_name",      "available_monitors", "current_monitor", "cursor_position",
    "get_all_windows",    "inner_position",     "inner_size",      "internal_toggle_maximize",
    "is_always_on_top",   "is_closable",        "is_decorated",    "is_enabled",
    "is_focused",         "is_fullscreen",      "is_maximizable",  "is_maximized",
    "is_minimizable",     "is_minimized",       "is_resizable",    "is_visible",
    "monitor_from_point", "outer_position",     "outer_size",      "primary_monitor",
    "scale_factor",       "scene_identifier",   "theme",           "title"};

// Both lists get allow and deny permissions, but only default_commands join the default set.
// Unlike simple_manifest, the default set is created even when that list is empty.
PluginManifest core_manifest(std::string name, const Names& default_commands, const Names& other_commands) {
    PluginManifest m;
    m.name = std::move(name);
    add_command_permissions(m, default_commands);
    add_command_permissions(m, other_commands);
    set_default(m, allow_all(default_commands));
    return m;
}

// The base-directory variables of the file-system plug-in; the folder groups are one per variable plus
// "app", which spans the application's own folders.
constexpr std::array<std::string_view, 24> kFsBaseDirs = {
    "APPCACHE", "APPCONFIG", "APPDATA",  "APPLOCALDATA", "APPLOG",  "AUDIO", "CACHE",    "CONFIG",
    "DATA",     "DESKTOP",   "DOCUMENT", "DOWNLOAD",     "EXE",     "FONT",  "HOME",     "LOCALDATA",
    "LOG",      "PICTURE",   "PUBLIC",   "RESOURCE",     "RUNTIME", "TEMP",  "TEMPLATE", "VIDEO"};

// Lowercases ASCII letters only and leaves every other byte unchanged, so the result does not
// depend on the locale. For example, "APPLOCALDATA" becomes "applocaldata".
std::string lower(std::string_view text) {
    std::string out(text);
    for (auto& c : out) {
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    return out;
}

// Builds the file-system manifest. It adds per-command permissions, then multi-command bundles,
// then path scopes and the sets that pair a bundle with a scope for each folder group, and finally
// the default set.
PluginManifest fs_manifest() {
    PluginManifest m;
    m.name = "fs";
    add_command_permissions(m, {"copy_file",
                                "create",
                                "exists",
                                "fstat",
                                "ftruncate",
                                "lstat",
                                "mkdir",
                                "open",
                                "read",
                                "read_dir",
                                "read_file",
                                "read_text_file",
                                "read_text_file_lines",
                                "read_text_file_lines_next",
                                "remove",
                                "rename",
                                "seek",
                                "size",
                                "stat",
                                "truncate",
                                "unwatch",
                                "watch",
                                "write",
                                "write_file",
                                "write_text_file",
                                "close",
                                "exists_dir"});
    // A bundle is a single permission that allows several commands under one identifier and has no
    // deny list. Resolving it yields one key per listed command.
    auto bundle = [&](std::string id, std::vector<std::string> commands) {
        add_permission(m, Permission{std::move(id), std::move(commands), {}, {}, {}});
    };
    bundle("read-all", {"exists", "fstat", "lstat", "open", "read", "read_dir", "read_file", "read_text_file",
                        "read_text_file_lines", "read_text_file_lines_next", "seek", "size", "stat", "watch",
                        "unwatch", "close"});
    bundle("write-all", {"copy_file", "create", "ftruncate", "mkdir", "open", "remove", "rename", "truncate",
                         "write", "write_file", "write_text_file", "close"});
    bundle("read-meta", {"exists", "fstat", "lstat", "read_dir", "size", "stat"});
    bundle("read-files", {"open", "read", "read_file", "read_text_file", "read_text_file_lines",
                          "read_text_file_lines_next", "close"});
    bundle("write-files", {"create", "open", "write", "write_file", "write_text_file", "close"});
    bundle("read-dirs", {"read_dir", "exists_dir"});
    bundle("create-app-specific-dirs", {"mkdir"});
    bundle("read-app-specific-dirs-recursive", {"read_dir", "stat", "exists"});
    // These permissions carry no commands and no scope. They exist so that set members naming them
    // resolve without a fatal "unknown permission".
    add_permission(m, Permission{"scope", {}, {}, {}, {}});
    add_permission(m, Permission{"deny-webview-data-linux", {}, {}, {}, {}});
    add_permission(m, Permission{"deny-webview-data-windows", {}, {}, {}, {}});

    // "app" comes first, followed by one group per base-directory variable, giving 25 groups. Each
    // group's variables are written with a leading "$".
    std::vector<std::pair<std::string, std::vector<std::string>>> groups;
    groups.push_back({"app", {"$APPCONFIG", "$APPDATA", "$APPLOCALDATA", "$APPCACHE", "$APPLOG"}});
    for (auto dir : kFsBaseDirs) {
        groups.push_back({lower(dir), {"$" + std::string(dir)}});
    }
    for (const auto& [group, vars] : groups) {
        auto scope = [&](std::string suffix, std::string_view tail) {
            Permission p{"scope-" + group + suffix, {}, {}, {}, {}};
            for (const auto& var : vars) {
                p.scopeAllow.push_back({{"path", var}});
                if (!tail.empty()) {
                    p.scopeAllow.push_back({{"path", var + std::string(tail)}});
                }
            }
            add_permission(m, std::move(p));
        };
        scope("", "/*");
        scope("-recursive", "/**");
        scope("-index", "");
        // Each kind pairs a name part with the bundle it grants. No set uses the "-index" scope.
        const std::pair<std::string_view, std::string_view> kinds[] = {
            {"meta", "read-meta"}, {"read", "read-all"}, {"write", "write-all"}};
        for (const auto& [kind, bundle_id] : kinds) {
            for (const bool recursive : {false, true}) {
                // For group "home", kind "read" and recursive true, this builds
                // "allow-home-read-recursive", whose members are "read-all" and
                // "scope-home-recursive".
                const std::string id =
                    "allow-" + group + "-" + std::string(kind) + (recursive ? "-recursive" : "");
                m.permissionSets.emplace(id,
                                         PermissionSet{id,
                                                       "",
                                                       {std::string(bundle_id),
                                                        "scope-" + group + (recursive ? "-recursive" : "")}});
            }
        }
    }
    m.permissionSets.emplace(
        "deny-default",
        PermissionSet{"deny-default", "", {"deny-webview-data-linux", "deny-webview-data-windows"}});
    // Resolving this default yields only plugin:fs keys for mkdir, read_dir, stat and exists.
    // "deny-default" contributes none, because its two members allow no commands.
    set_default(m, {"create-app-specific-dirs", "read-app-specific-dirs-recursive", "deny-default"});
    return m;
}

// Only a leading "core:" (five characters) is removed. "core:window" with "title" gives
// "plugin:window|title", while "dialog" with "open" gives "plugin:dialog|open".
std::string command_key(std::string_view manifest, std::string_view command) {
    std::string_view plugin = manifest;
    if (plugin.starts_with("core:")) {
        plugin.remove_prefix(5);
    }
    return "plugin:" + std::string(plugin) + "|" + std::string(command);
}

// Appends to `keys` the command keys of every allow permission reached from `id`, in visiting
// order and possibly repeated; resolve_grant sorts them and removes duplicates.
void resolve_into(const tessel::PluginManifests& manifests, std::string_view manifest_name,
                  std::string_view id, std::vector<std::string>& keys, int depth) {
    // Limits nesting to 16 levels, so a set that names itself, directly or through others, ends in
    // a fatal stop instead of endless recursion.
    if (depth > 16) {
        tessel::fatal("permission sets nest too deeply at " + std::string(id));
    }
    // "<manifest>:<identifier>" names an identifier of another manifest ("core:path:default").
    if (const auto colon = id.rfind(':'); colon != std::string_view::npos) {
        // Splits at the last colon and ignores the caller's manifest. "core:path:default" becomes
        // manifest "core:path" with id "default", and that id, now free of colons, is resolved on
        // the next call.
        resolve_into(manifests, id.substr(0, colon), id.substr(colon + 1), keys, depth + 1);
        return;
    }
    const auto it = manifests.find(manifest_name);
    if (it == manifests.end()) {
        tessel::fatal("unknown permission manifest " + std::string(manifest_name));
    }
    const auto& m = it->second;
    const PermissionSet* set = nullptr;
    // "default" is looked up only in the default set, never in permissionSets. A manifest without
    // a default set yields no keys and no error.
    if (id == "default") {
        set = m.defaultSet ? &*m.defaultSet : nullptr;
        if (set == nullptr) {
            return;
        }
    } else if (const auto s = m.permissionSets.find(id); s != m.permissionSets.end()) {
        set = &s->second;
    }
    if (set != nullptr) {
        // Unqualified members are resolved against the same manifest. For "core:path" the member
        // "allow-basename" leads to "plugin:path|basename".
        for (const auto& member : set->permissions) {
            resolve_into(manifests, manifest_name, member, keys, depth + 1);
        }
        return;
    }
    const auto p = m.permissions.find(id);
    if (p == m.permissions.end()) {
        tessel::fatal("unknown permission " + std::string(manifest_name) + ":" + std::string(id));
    }
    // Only allowCommands produce keys; the deny lists and scopes of the permission are not read
    // here.
    for (const auto& command : p->second.allowCommands) {
        keys.push_back(command_key(manifest_name, command));
    }
}

// What the grant resolves to when the application is built, kept as the constant it is.
constexpr std::string_view kAllowedCommandKeys[] = {
    "plugin:app|bundle_type",
    "plugin:app|identifier",
    "plugin:app|name",
    "plugin:app|register_listener",
    "plugin:app|remove_listener",
    "plugin:app|supports_multiple_windows",
    "plugin:app|tessel_version",
    "plugin:app|version",
    "plugin:dialog|open",
    "plugin:event|emit",
    "plugin:event|emit_to",
    "plugin:event|listen",
    "plugin:event|unlisten",
    "plugin:image|from_bytes",
    "plugin:image|from_path",
    "plugin:image|new",
    "plugin:image|rgba",
    "plugin:image|size",
    "plugin:menu|append",
    "plugin:menu|create_default",
    "plugin:menu|get",
    "plugin:menu|insert",
    "plugin:menu|is_checked",
    "plugin:menu|is_enabled",
    "plugin:menu|items",
    "plugin:menu|new",
    "plugin:menu|popup",
    "plugin:menu|prepend",
    "plugin:menu|remove",
    "plugin:menu|remove_at",
    "plugin:menu|set_accelerator",
    "plugin:menu|set_as_app_menu",
    "plugin:menu|set_as_help_menu_for_nsapp",
    "plugin:menu|set_as_window_menu",
    "plugin:menu|set_as_windows_menu_for_nsapp",
    "plugin:menu|set_checked",
    "plugin:menu|set_enabled",
    "plugin:menu|set_icon",
    "plugin:menu|set_text",
    "plugin:menu|text",
    "plugin:path|basename",
    "plugin:path|dirname",
    "plugin:path|extname",
    "plugin:path|is_absolute",
    "plugin:path|join",
    "plugin:path|normalize",
    "plugin:path|resolve",
    "plugin:path|resolve_directory",
    "plugin:resources|close",
    "plugin:tray|get_by_id",
    "plugin:tray|new",
    "plugin:tray|remove_by_id",
    "plugin:tray|set_icon",
    "plugin:tray|set_icon_as_template",
    "plugin:tray|set_icon_with_as_template",
    "plugin:tray|set_menu",
    "plugin:tray|set_show_menu_on_left_click",
    "plugin:tray|set_temp_dir_path",
    "plugin:tray|set_title",
    "plugin:tray|set_tooltip",
    "plugin:tray|set_visible",
    "plugin:webview|get_all_webviews",
    "plugin:webview|internal_toggle_devtools",
    "plugin:webview|webview_position",
    "plugin:webview|webview_size",
    "plugin:window|activity_name",
    "plugin:window|available_monitors",
    "plugin:window|current_monitor",
    "plugin:window|cursor_position",
    "plugin:window|get_all_windows",
    "plugin:window|inner_position",
    "plugin:window|inner_size",
    "plugin:window|internal_toggle_maximize",
    "plugin:window|is_always_on_top",
    "plugin:window|is_closable",
    "plugin:window|is_decorated",
    "plugin:window|is_enabled",
    "plugin:window|is_focused",
    "plugin:window|is_fullscreen",
    "plugin:window|is_maximizable",
    "plugin:window|is_maximized",
    "plugin:window|is_minimizable",
    "plugin:window|is_minimized",
    "plugin:window|is_resizable",
    "plugin:window|is_visible",
    "plugin:window|monitor_from_point",
    "plugin:window|outer_position",
    "plugin:window|outer_size",
    "plugin:window|primary_monitor",
    "plugin:window|scale_factor",
    "plugin:window|scene_identifier",
    "plugin:window|theme",
    "plugin:window|title",
};

} // namespace

// Collects every manifest in a list first, then moves them into the map keyed by name. Qualified
// identifiers such as "core:path:default" name these keys directly.
tessel::PluginManifests plugin_manifests() {
    std::vector<PluginManifest> all;
    all.push_back(
        simple_manifest("clipboard-manager",
                        {"clear", "read_image", "read_text", "write_html", "write_image", "write_text"}, {}));
    {
        // The "core" manifest has no permissions of its own. Its default set only refers to the
        // default sets of the "core:*" manifests added below.
        PluginManifest core;
        core.name = "core";
        set_default(core, {"core:path:default", "core:event:default", "core:window:default",
                           "core:webview:default", "core:app:default", "core:image:default",
                           "core:resources:default", "core:menu:default", "core:tray:default"});
        all.push_back(std::move(core));
    }
    // The seven extra commands get allow and deny permissions but stay out of the default, so
    // their keys are not in the resolved grant.
    all.push_back(
        core_manifest("core:app", kAppDefault,
                      {"app_hide", "app_show", "default_window_icon", "fetch_data_store_identifiers",
                       "remove_data_store", "set_app_theme", "set_dock_visibility"}));
    all.push_back(core_manifest("core:event", kEventCommands, {}));
    all.push_back(core_manifest("core:image", kImageCommands, {}));
    all.push_back(core_manifest("core:menu", kMenuCommands, {}));
    all.push_back(core_manifest("core:path", kPathCommands, {}));
    all.push_back(core_manifest("core:resources", {"close"}, {}));
    all.push_back(core_manifest("core:tray", kTrayCommands, {}));
    all.push_back(
        core_manifest("core:webview", kWebviewDefault,
                      {"clear_all_browsing_data", "create_webview", "create_webview_window", "print",
                       "reparent", "set_webview_auto_resize", "set_webview_background_color",
                       "set_webview_focus", "set_webview_position", "set_webview_size", "set_webview_zoom",
                       "webview_close", "webview_hide", "webview_show"}));
    all.push_back(core_manifest("core:window", kWindowDefault,
                                {"center",
                                 "close",
                                 "create",
                                 "destroy",
                                 "hide",
                                 "maximize",
                                 "minimize",
                                 "request_user_attention",
                                 "set_always_on_bottom",
                                 "set_always_on_top",
                                 "set_background_color",
                                 "set_badge_count",
                                 "set_badge_label",
                                 "set_closable",
                                 "set_content_protected",
                                 "set_cursor_grab",
                                 "set_cursor_icon",
                                 "set_cursor_position",
                                 "set_cursor_visible",
                                 "set_decorations",
                                 "set_effects",
                                 "set_enabled",
                                 "set_focus",
                                 "set_focusable",
                                 "set_fullscreen",
                                 "set_icon",
                                 "set_ignore_cursor_events",
                                 "set_max_size",
                                 "set_maximizable",
                                 "set_min_size",
                                 "set_minimizable",
                                 "set_overlay_icon",
                                 "set_position",
                                 "set_progress_bar",
                                 "set_resizable",
                                 "set_shadow",
                                 "set_simple_fullscreen",
                                 "set_size",
                                 "set_size_constraints",
                                 "set_skip_taskbar",
                                 "set_theme",
                                 "set_title",
                                 "set_title_bar_style",
                                 "set_visible_on_all_workspaces",
                                 "show",
                                 "start_dragging",
                                 "start_resize_dragging",
                                 "toggle_maximize",
                                 "unmaximize",
                                 "unminimize"}));
    {
        PluginManifest dialog;
        dialog.name = "dialog";
        // This adds allow and deny permissions for message, open and save. The default below names
        // all three allow permissions.
        add_command_permissions(dialog, {"message", "open", "save"});
        // Ask and confirm are message boxes with other buttons: they allow the message command.
        add_permission(dialog, Permission{"allow-ask", {"message"}, {}, {}, {}});
        add_permission(dialog, Permission{"deny-ask", {}, {"message"}, {}, {}});
        add_permission(dialog, Permission{"allow-confirm", {"message"}, {}, {}, {}});
        add_permission(dialog, Permission{"deny-confirm", {}, {"message"}, {}, {}});
        set_default(dialog, {"allow-message", "allow-save", "allow-open"});
        all.push_back(std::move(dialog));
    }
    all.push_back(fs_manifest());
    all.push_back(
        simple_manifest("global-shortcut",
                        {"is_registered", "register", "register_all", "unregister", "unregister_all"}, {}));
    {
        // The same list is used for both arguments, so every http command is in the default set.
        const Names kFetch = {"fetch", "fetch_cancel", "fetch_cancel_body", "fetch_read_body", "fetch_send"};
        all.push_back(simple_manifest("http", kFetch, kFetch));
    }
    {
        const Names kNotify = {"batch",
                               "cancel",
                               "check_permissions",
                               "create_channel",
                               "delete_channel",
                               "get_active",
                               "get_pending",
                               "is_permission_granted",
                               "list_channels",
                               "notify",
                               "permission_state",
                               "register_action_types",
                               "register_listener",
                               "remove_active",
                               "request_permission",
                               "show"};
        all.push_back(simple_manifest("notification", kNotify, kNotify));
    }
    // "hostname" has permissions but is left out of the default set.
    all.push_back(simple_manifest(
        "os", {"arch", "exe_extension", "family", "hostname", "locale", "os_type", "platform", "version"},
        {"arch", "exe_extension", "family", "locale", "os_type", "platform", "version"}));
    all.push_back(simple_manifest("process", {"exit", "restart"}, {"exit", "restart"}));
    // Of the shell commands, only "open" is in the default set.
    all.push_back(simple_manifest("shell", {"execute", "kill", "open", "spawn", "stdin_write"}, {"open"}));

    tessel::PluginManifests manifests;
    for (auto& m : all) {
        // The name is copied out before `m` is moved into the map, so the key never comes from a
        // moved-from manifest.
        std::string name = m.name;
        manifests.emplace(std::move(name), std::move(m));
    }
    return manifests;
}

// Returns a view over the static array, which stays valid for the whole run.
std::span<const std::string_view> allowed_command_keys() {
    return kAllowedCommandKeys;
}

tessel::AccessRules access_rules() {
    tessel::AccessRules rules;
    for (auto key : allowed_command_keys()) {
        // The pattern is compiled again for each key because each grant owns its own pattern. A
        // pattern that fails to compile ends the program with the compiler's error text.
        auto pattern = tessel::WildcardPattern::compile(kMainWindowLabel);
        if (!pattern) {
            tessel::fatal(pattern.error());
        }
        tessel::CommandGrant grant;
        grant.windowPatterns.push_back(std::move(*pattern));
        // Each key gets exactly one grant: windows matching the main window's label, with local
        // origin.
        grant.origin.local = true;
        rules.allowedCommands.emplace(std::string(key), std::vector<tessel::CommandGrant>{std::move(grant)});
    }
    rules.checkAppCommands = false;
    return rules;
}

// Resolves every identifier starting at depth 0, then sorts and deduplicates the keys so the
// result can be compared with allowed_command_keys, which is also in ascending byte order. An
// empty identifier list gives an empty result.
std::vector<std::string> resolve_grant(const tessel::PluginManifests& manifests, std::string_view manifest,
                                       const std::vector<std::string>& identifiers) {
    std::vector<std::string> keys;
    for (const auto& id : identifiers) {
        resolve_into(manifests, manifest, id, keys, 0);
    }
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    return keys;
}

} // namespace muralto
