// The plug-ins' permission catalogues and the page's resolved grant.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "access_rules.hpp"

namespace {

// Expected sizes for one plug-in's manifest. A default_members of 0 also covers a manifest with no
// default set, because the check below counts a missing default set as 0.
struct ManifestCounts {
    const char* name;
    std::size_t permissions;
    std::size_t sets;
    std::size_t default_members; // 0: no default set
};

// The table is the whole catalogue: the size check plus a successful find for every row means the
// manifests hold exactly these names, with no extra plug-in.
TEST(PluginManifests, HoldTheCataloguesOfEveryPlugin) {
    const ManifestCounts expected[] = {
        {"clipboard-manager", 12, 0, 0},
        {"core", 0, 0, 9},
        {"core:app", 30, 0, 8},
        {"core:event", 8, 0, 4},
        {"core:image", 10, 0, 5},
        {"core:menu", 44, 0, 22},
        {"core:path", 16, 0, 8},
        {"core:resources", 2, 0, 1},
        {"core:tray", 24, 0, 12},
        {"core:webview", 36, 0, 4},
        {"core:window", 156, 0, 28},
        {"dialog", 10, 0, 3},
        {"fs", 140, 151, 3},
        {"global-shortcut", 10, 0, 0},
        {"http", 10, 0, 5},
        {"notification", 32, 0, 16},
        {"os", 16, 0, 7},
        {"process", 4, 0, 2},
        {"shell", 10, 0, 1},
    };
    const auto manifests = muralto::plugin_manifests();
    // ASSERT rather than EXPECT, so a wrong plug-in count stops the test before the per-row
    // lookups report a cascade of failures.
    ASSERT_EQ(manifests.size(), std::size(expected));
    std::size_t total = 0;
    for (const auto& e : expected) {
        const auto it = manifests.find(e.name);
        ASSERT_NE(it, manifests.end()) << e.name;
        const auto& m = it->second;
        EXPECT_EQ(m.name, e.name);
        EXPECT_EQ(m.permissions.size(), e.permissions) << e.name;
        EXPECT_EQ(m.permissionSets.size(), e.sets) << e.name;
        // A manifest without a default set and one whose default set is empty both count as 0
        // here.
        EXPECT_EQ(m.defaultSet ? m.defaultSet->permissions.size() : 0u, e.default_members) << e.name;
        // Summed over every plug-in so the total below can catch a permission that moved between
        // manifests without changing any row's count.
        total += m.permissions.size();
        // Outside "fs" each permission names one command, in the "allow-"/"deny-" naming.
        if (std::string_view(e.name) != "fs") {
            for (const auto& [id, p] : m.permissions) {
                EXPECT_EQ(p.allowCommands.size() + p.denyCommands.size(), 1u) << e.name << " " << id;
                EXPECT_TRUE(id.starts_with("allow-") || id.starts_with("deny-")) << e.name << " " << id;
            }
        }
    }
    // The sum of the permissions column above: 12 + 30 + 8 + 10 + 44 + 16 + 2 + 24 + 36 + 156 + 10
    // + 140 + 10 + 10 + 32 + 16 + 4 + 10 = 570.
    EXPECT_EQ(total, 570u);
}

// Only plug-ins that have a default set are resolved, and resolving "default" must not throw for
// any of them.
TEST(PluginManifests, EveryDefaultMemberExists) {
    const auto manifests = muralto::plugin_manifests();
    for (const auto& [name, m] : manifests) {
        if (!m.defaultSet) {
            continue;
        }
        EXPECT_NO_THROW(muralto::resolve_grant(manifests, name, {"default"})) << name;
    }
}

TEST(AccessRules, TheGrantResolvesToExactlyTheListedKeys) {
    const auto manifests = muralto::plugin_manifests();
    // The page's grant is core's default set plus the single "allow-open" permission of "dialog";
    // the two results are joined and then sorted.
    auto resolved = muralto::resolve_grant(manifests, "core", {"default"});
    const auto dialog = muralto::resolve_grant(manifests, "dialog", {"allow-open"});
    resolved.insert(resolved.end(), dialog.begin(), dialog.end());
    // Only the resolved side is sorted here; the listed keys must already come sorted, which the
    // is_sorted check enforces.
    std::sort(resolved.begin(), resolved.end());

    const auto keys = muralto::allowed_command_keys();
    // Copied into std::string so the comparison with the resolved vector is element by element.
    const std::vector<std::string> listed(keys.begin(), keys.end());
    EXPECT_EQ(listed.size(), 93u);
    EXPECT_TRUE(std::is_sorted(listed.begin(), listed.end())) << "keys must be in ascending byte order";
    EXPECT_EQ(resolved, listed);
}

// Every one of the 93 keys carries exactly one grant, and that grant is limited to local pages in
// the window labelled "muralto_desk", with no scope and no webview pattern.
TEST(AccessRules, EachKeyHasOneLocalGrantForTheMainWindow) {
    const auto rules = muralto::access_rules();
    EXPECT_EQ(rules.allowedCommands.size(), 93u);
    EXPECT_TRUE(rules.deniedCommands.empty());
    EXPECT_TRUE(rules.commandScopes.empty());
    EXPECT_TRUE(rules.globalScopes.empty());
    EXPECT_FALSE(rules.checkAppCommands);
    for (const auto& [key, grants] : rules.allowedCommands) {
        ASSERT_EQ(grants.size(), 1u) << key;
        const auto& g = grants.front();
        EXPECT_TRUE(g.origin.local) << key;
        EXPECT_FALSE(g.scopeRef.has_value()) << key;
        EXPECT_TRUE(g.webviewPatterns.empty()) << key;
        ASSERT_EQ(g.windowPatterns.size(), 1u) << key;
        EXPECT_EQ(g.windowPatterns.front().text(), "muralto_desk") << key;
    }
}

TEST(AccessRules, TheShellsCheckAllowsWhatThePageUsesAndNothingOfTheOtherPlugins) {
    // Combines the manifests and the page's rules into the runtime form that check_command_access
    // reads, the same pair the application context is built from.
    const auto runtime = tessel::build_access_rules(muralto::plugin_manifests(), muralto::access_rules());
    const tessel::CommandCaller main{"muralto_desk", "muralto_desk", true, ""};
    // Differs from the main window's label only in its first letter's case; window patterns match
    // case-sensitively, so this caller is refused.
    const tessel::CommandCaller other_window{"Muralto_desk", "muralto_desk", true, ""};
    // Same window, but not local: every grant here is local-only, so even the shell's own
    // "save_config" is refused.
    const tessel::CommandCaller remote{"muralto_desk", "muralto_desk", false, "https://example.com/"};
    struct Case {
        const char* key;
        const tessel::CommandCaller* caller;
        bool allowed;
    };
    const Case cases[] = {
        {"plugin:dialog|open", &main, true},
        {"plugin:event|listen", &main, true},
        {"plugin:window|inner_size", &main, true},
        {"save_config", &main, true},
        {"not_a_command", &main, true}, // the dispatcher refuses it, not the rules
        {"plugin:dialog|message", &main, false},
        {"plugin:dialog|save", &main, false},
        {"plugin:dialog|confirm", &main, false},
        {"plugin:shell|open", &main, false},
        {"plugin:fs|read_file", &main, false},
        {"plugin:clipboard-manager|read_text", &main, false},
        {"plugin:window|set_title", &main, false},
        {"plugin:window|close", &main, false},
        {"plugin:dialog|open", &other_window, false},
        {"plugin:dialog|open", &remote, false},
        {"save_config", &remote, false},
    };
    for (const auto& c : cases) {
        const auto result = tessel::check_command_access(runtime, c.key, *c.caller);
        EXPECT_EQ(result.has_value(), c.allowed) << c.key << " from " << c.caller->window_label;
        // The message is checked only when the result was a refusal; an unexpected success has
        // already failed the EXPECT above.
        if (!c.allowed && !result) {
            EXPECT_EQ(result.error(), "Command " + std::string(c.key) + " not allowed by ACL");
        }
    }
}

} // namespace
