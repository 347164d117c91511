// Which commands a page may call: the plug-ins' permission manifests, the resolved rules, and the check
// the shell makes for every call from a page.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tessel {

// A file-name wildcard pattern ("*", "?", "[abc]", "[a-z]", "[!x]"), matched case-sensitively
// against the whole text.
class WildcardPattern {
  public:
    // Fails on a malformed pattern (an unclosed or empty bracket).
    static std::expected<WildcardPattern, std::string> compile(std::string_view text);

    bool matches(std::string_view text) const;
    const std::string& text() const { return text_; }

  private:
    explicit WildcardPattern(std::string text) : text_(std::move(text)) {}
    std::string text_;
};

// Where a grant holds: the shell's own page, or remote pages whose address matches a pattern.
struct GrantOrigin {
    bool local = true;
    std::vector<WildcardPattern> remoteUrls; // only when !local
};

struct CommandGrant {
    std::vector<WildcardPattern> windowPatterns;
    std::vector<WildcardPattern> webviewPatterns;
    GrantOrigin origin;
    std::optional<std::uint64_t> scopeRef; // key into AccessRules::commandScopes
};

struct ResolvedScope {
    std::vector<nlohmann::json> allow;
    std::vector<nlohmann::json> deny;
};

using CommandGrants = std::map<std::string, std::vector<CommandGrant>, std::less<>>;

struct AccessRules {
    CommandGrants allowedCommands;
    CommandGrants deniedCommands;
    std::map<std::uint64_t, ResolvedScope> commandScopes;
    std::map<std::string, ResolvedScope, std::less<>> globalScopes;
    bool checkAppCommands = false;
};

// Permission manifests, as the shell and its plug-ins define them.
struct Permission {
    std::string identifier;
    std::vector<std::string> allowCommands;
    std::vector<std::string> denyCommands;
    std::vector<nlohmann::json> scopeAllow;
    std::vector<nlohmann::json> scopeDeny;
};

struct PermissionSet {
    std::string identifier;
    std::string description;
    std::vector<std::string> permissions; // identifiers, in order
};

struct PluginManifest {
    std::string name;                        // "dialog", "core:window"
    std::optional<PermissionSet> defaultSet; // the set "default"
    std::map<std::string, Permission, std::less<>> permissions;
    std::map<std::string, PermissionSet, std::less<>> permissionSets; // named sets besides "default"
};

using PluginManifests = std::map<std::string, PluginManifest, std::less<>>;

struct RuntimeAccessRules {
    PluginManifests manifests;
    AccessRules rules;
};

RuntimeAccessRules build_access_rules(PluginManifests manifests, AccessRules rules);

// Who is calling: the labels of the calling window and web view and whether it is the shell's own page.
struct CommandCaller {
    std::string_view window_label;
    std::string_view webview_label;
    bool local_page = true;
    std::string_view url; // the remote page's address, looked at only when !local_page
};

// "Command " + key + " not allowed by ACL"
std::string command_refusal_text(std::string_view key);

// Nothing when the call may go on; otherwise the refusal text. Keys without the "plugin:" prefix are the
// program's own commands and are checked only when checkAppCommands is set or the page is not local.
std::expected<void, std::string> check_command_access(const RuntimeAccessRules& rules, std::string_view key,
                                                      const CommandCaller& caller);

} // namespace tessel
