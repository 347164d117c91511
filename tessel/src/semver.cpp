// Semantic version texts, parsed for the package information of the application context.
#include "tessel/context.hpp"

#include <charconv>

namespace tessel {
namespace {

bool is_identifier_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Dot-separated, non-empty identifiers of [0-9A-Za-z-]; numeric ones of a pre-release have no leading 0.
bool valid_identifiers(std::string_view text, bool numeric_rule) {
    // An empty part after a separator is rejected here, so "1.2.3-" and "1.2.3+" both fail.
    if (text.empty()) {
        return false;
    }
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = text.find('.', start);
        // With no further dot, the length passed is npos, so substr takes the rest of the text as
        // the last identifier.
        const std::string_view part = text.substr(start, dot == std::string_view::npos ? dot : dot - start);
        if (part.empty()) {
            return false;
        }
        bool numeric = true;
        for (char c : part) {
            if (!is_identifier_char(c)) {
                return false;
            }
            numeric = numeric && c >= '0' && c <= '9';
        }
        // The leading-zero rule applies only to wholly numeric pre-release identifiers: "01"
        // fails, while "0" and "0a" pass. Build metadata passes false, so "001" is accepted there.
        if (numeric_rule && numeric && part.size() > 1 && part[0] == '0') {
            return false;
        }
        if (dot == std::string_view::npos) {
            return true;
        }
        start = dot + 1;
    }
}

// Leading zeros are refused before conversion, so "07" fails while "0" gives 0. from_chars reports
// a value above the uint64 range as an error, and the end check rejects trailing text such as
// "3.4".
std::optional<std::uint64_t> parse_number(std::string_view part) {
    if (part.empty() || (part.size() > 1 && part[0] == '0')) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (ec != std::errc{} || end != part.data() + part.size()) {
        return std::nullopt;
    }
    return value;
}

} // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
    SemVer version;
    // Build metadata is cut off first because it may itself hold '-'. For example,
    // "1.2.3-rc.1+exp-7" gives build "exp-7" and leaves "1.2.3-rc.1".
    if (const auto plus = text.find('+'); plus != std::string_view::npos) {
        version.build = std::string(text.substr(plus + 1));
        if (!valid_identifiers(version.build, false)) {
            return std::nullopt;
        }
        text = text.substr(0, plus);
    }
    // Only the first '-' splits, so "1.0.0-alpha-1" gives pre-release "alpha-1".
    if (const auto dash = text.find('-'); dash != std::string_view::npos) {
        version.pre = std::string(text.substr(dash + 1));
        if (!valid_identifiers(version.pre, true)) {
            return std::nullopt;
        }
        text = text.substr(0, dash);
    }
    const auto dot1 = text.find('.');
    const auto dot2 = dot1 == std::string_view::npos ? dot1 : text.find('.', dot1 + 1);
    if (dot2 == std::string_view::npos) {
        return std::nullopt;
    }
    const auto major = parse_number(text.substr(0, dot1));
    const auto minor = parse_number(text.substr(dot1 + 1, dot2 - dot1 - 1));
    const auto patch = parse_number(text.substr(dot2 + 1));
    if (!major || !minor || !patch) {
        return std::nullopt;
    }
    version.major = *major;
    version.minor = *minor;
    version.patch = *patch;
    return version;
}

} // namespace tessel
