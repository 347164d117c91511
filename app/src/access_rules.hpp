// The page's access rules: the permission manifests of the shell's plug-ins and the resolved grant of
// the main window (the core default set and the dialog's "allow-open", local page only).
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "main_window.hpp"
#include "tessel/access.hpp"

namespace muralto {

// The catalogues the shell and its plug-ins define, keyed by manifest name.
tessel::PluginManifests plugin_manifests();

// The command keys the grant resolves to, in ascending byte order.
std::span<const std::string_view> allowed_command_keys();

// The resolved rules: each allowed key with one grant for the main window and the local page.
tessel::AccessRules access_rules();

// Resolves permission identifiers (a permission, a set, "default", or "<manifest>:<set>") of `manifest`
// into command keys; used to check the resolved list against the manifests.
std::vector<std::string> resolve_grant(const tessel::PluginManifests& manifests, std::string_view manifest,
                                       const std::vector<std::string>& identifiers);

} // namespace muralto
