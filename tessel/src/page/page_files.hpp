// The page protocol's logic, independent of the web view: which table entry a request path names, and
// the response that goes with it (content type, completed security policy, nonce in the HTML).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessel/assets.hpp"

namespace tessel {

// The text in served HTML that the response's style nonce replaces.
inline constexpr std::string_view kStyleNoncePlaceholder = "__TESSEL_STYLE_NONCE__";

// "/a%20b/" -> "/a b"; "" and "/" -> "/index.html". Nothing for a path with a bad escape or a NUL.
std::optional<std::string> asset_key_for(std::string_view request_path);

struct PageResponse {
    std::string path; // the table entry that answered
    std::string content_type;
    std::vector<std::uint8_t> body;
    std::optional<std::string> csp; // set on HTML responses when a policy is given
};

// Looks the key up as is, then with ".html", then with "/index.html", then "/index.html" itself.
std::optional<PageResponse> serve_page(const EmbeddedAssets& assets, std::string_view request_path,
                                       const std::optional<std::string>& policy, bool complete_policy,
                                       std::string_view nonce);

// Adds the hash sources and "'nonce-<nonce>'" to script-src and the nonce (and style hashes) to style-src.
// A missing directive is made from default-src's sources, so that what default-src allowed stays allowed.
std::string complete_policy(std::string_view policy, const std::vector<HashSource>& hashes,
                            std::string_view nonce);

// A fresh nonce: 16 random bytes in Base64.
std::string make_nonce();

} // namespace tessel
