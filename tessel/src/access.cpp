// Wildcard patterns, building the run-time access rules and the check made for each page call.
#include "tessel/access.hpp"

namespace tessel {
namespace {

// Keys with this prefix are plug-in commands; any other key is the program's own command, which
// check_command_access may let through without reading the allow and deny lists.
constexpr std::string_view kPluginPrefix = "plugin:";

// Length of the bracket expression starting at pattern[i] == '[', or 0 when it is malformed.
std::size_t bracket_length(std::string_view pattern, std::size_t i) {
    // Skips one negation mark, then one leading ']' as a member; for "[]a]" j goes from 1 past ']'
    // to 2, stops at the ']' at 3, and the length is 3 - 0 + 1 = 4.
    std::size_t j = i + 1;
    if (j < pattern.size() && (pattern[j] == '!' || pattern[j] == '^')) {
        ++j;
    }
    // A ']' right after the opening (or after the negation) is a member, not the end.
    if (j < pattern.size() && pattern[j] == ']') {
        ++j;
    }
    while (j < pattern.size() && pattern[j] != ']') {
        ++j;
    }
    // No closing ']' before the end of the text: the 0 here is what makes compile refuse the
    // pattern.
    if (j >= pattern.size()) {
        return 0;
    }
    return j - i + 1;
}

// Takes a whole bracket expression as bracket_length measured it; end indexes the closing ']', so
// members are expr[j] up to end - 1.
bool bracket_matches(std::string_view expr, char c) {
    // expr is "[...]" including both brackets.
    std::size_t j = 1;
    const std::size_t end = expr.size() - 1;
    bool negate = false;
    if (expr[j] == '!' || expr[j] == '^') {
        negate = true;
        ++j;
    }
    bool found = false;
    while (j < end) {
        const char lo = expr[j];
        // A range needs a character after the '-' that is not the closing bracket, so in "[a-]"
        // (end 3, j 1, j + 2 not below 3) both 'a' and '-' are plain members.
        if (j + 2 < end && expr[j + 1] == '-') {
            const char hi = expr[j + 2];
            // Compared as unsigned bytes, so a byte above 127 falls in a range by its 0..255 value
            // and not as a negative char.
            if (static_cast<unsigned char>(lo) <= static_cast<unsigned char>(c) &&
                static_cast<unsigned char>(c) <= static_cast<unsigned char>(hi)) {
                found = true;
            }
            j += 3;
        } else {
            if (lo == c) {
                found = true;
            }
            ++j;
        }
    }
    return found != negate;
}

// Matches with one backtrack point: star_p is where the pattern resumes after the last run of '*',
// star_t the text position that star began at; on a mismatch the star takes one more character and
// matching restarts. For "a*c" against "abc": 'a' matches, '*' sets star_p 2 and star_t 1, 'c'
// fails on 'b', so t becomes 2, then 'c' matches and the pattern ends.
bool glob_match(std::string_view pattern, std::string_view text) {
    std::size_t p = 0;
    std::size_t t = 0;
    std::size_t star_p = std::string_view::npos;
    std::size_t star_t = 0;
    while (t < text.size()) {
        if (p < pattern.size()) {
            const char pc = pattern[p];
            if (pc == '*') {
                while (p < pattern.size() && pattern[p] == '*') {
                    ++p;
                }
                star_p = p;
                star_t = t;
                continue;
            }
            if (pc == '?') {
                ++p;
                ++t;
                continue;
            }
            if (pc == '[') {
                const std::size_t len = bracket_length(pattern, p);
                // A bracket that does not match falls through to the backtrack below, like a plain
                // character that differs.
                if (bracket_matches(pattern.substr(p, len), text[t])) {
                    p += len;
                    ++t;
                    continue;
                }
            } else if (pc == text[t]) {
                ++p;
                ++t;
                continue;
            }
        }
        if (star_p == std::string_view::npos) {
            return false;
        }
        p = star_p;
        t = ++star_t;
    }
    // Text used up: only trailing stars may remain, so "abc*" matches "abc" but "abc?" does not.
    while (p < pattern.size() && pattern[p] == '*') {
        ++p;
    }
    return p == pattern.size();
}

bool any_matches(const std::vector<WildcardPattern>& patterns, std::string_view text) {
    for (const auto& pattern : patterns) {
        if (pattern.matches(text)) {
            return true;
        }
    }
    return false;
}

bool grant_matches(const CommandGrant& grant, const CommandCaller& caller) {
    // A grant for local pages never serves a remote caller and the other way round; a remote grant
    // must also list a pattern for the caller's address.
    if (grant.origin.local != caller.local_page) {
        return false;
    }
    if (!grant.origin.local && !any_matches(grant.origin.remoteUrls, caller.url)) {
        return false;
    }
    return any_matches(grant.webviewPatterns, caller.webview_label) ||
           any_matches(grant.windowPatterns, caller.window_label);
}

// Returns false when the key has no entry, so an unknown command is not on the list, never
// matched.
bool listed(const CommandGrants& grants, std::string_view key, const CommandCaller& caller) {
    const auto it = grants.find(key);
    if (it == grants.end()) {
        return false;
    }
    for (const auto& grant : it->second) {
        if (grant_matches(grant, caller)) {
            return true;
        }
    }
    return false;
}

} // namespace

// Checks only that every '[' opens a closed class; each class is skipped whole, so a '[' inside
// one, as in "[[]", is not read again.
std::expected<WildcardPattern, std::string> WildcardPattern::compile(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '[') {
            continue;
        }
        const std::size_t len = bracket_length(text, i);
        if (len == 0) {
            return std::unexpected("unclosed character class in pattern \"" + std::string(text) + "\"");
        }
        i += len - 1;
    }
    return WildcardPattern(std::string(text));
}

bool WildcardPattern::matches(std::string_view text) const {
    return glob_match(text_, text);
}

RuntimeAccessRules build_access_rules(PluginManifests manifests, AccessRules rules) {
    return RuntimeAccessRules{std::move(manifests), std::move(rules)};
}

std::string command_refusal_text(std::string_view key) {
    return "Command " + std::string(key) + " not allowed by ACL";
}

std::expected<void, std::string> check_command_access(const RuntimeAccessRules& rules, std::string_view key,
                                                      const CommandCaller& caller) {
    // An own command from a local page passes untouched when checkAppCommands is off; plug-in
    // commands and remote callers always go through both lists.
    const bool own_command = !key.starts_with(kPluginPrefix);
    if (own_command && !rules.rules.checkAppCommands && caller.local_page) {
        return {};
    }
    // A deny match wins over any allow match, and a command absent from the allow list is refused.
    if (listed(rules.rules.deniedCommands, key, caller) ||
        !listed(rules.rules.allowedCommands, key, caller)) {
        return std::unexpected(command_refusal_text(key));
    }
    return {};
}

} // namespace tessel
