// Request path to table key, the fallback order, and completing the page's security policy.
#include "page/page_files.hpp"

#ifdef _WIN32
// bcrypt.h needs the types of windows.h.
#include <windows.h>

#include <bcrypt.h>
#else
#include <sys/random.h>

#include "tessel/posix_file.hpp"
#endif

#include <algorithm>
#include <array>

#include "page/content_type.hpp"
#include "tessel/fatal.hpp"
#include "text/base64.hpp"
#include "text/percent.hpp"

namespace tessel {
namespace {

// One policy directive: its name, then its source words in the order written.
struct Directive {
    std::string name;
    std::vector<std::string> sources;
};

// Only spaces and tabs separate words, and runs of them collapse, so "  'self'\t*  " gives 'self'
// and *.
std::vector<std::string> split_words(std::string_view text) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
            ++i;
        std::size_t j = i;
        while (j < text.size() && text[j] != ' ' && text[j] != '\t')
            ++j;
        if (j > i)
            words.emplace_back(text.substr(i, j - i));
        i = j;
    }
    return words;
}

std::vector<Directive> parse_policy(std::string_view policy) {
    std::vector<Directive> directives;
    std::size_t start = 0;
    // The <= lets the text after the last ';' be parsed too; empty segments such as ";;" add
    // nothing, and a repeated name is kept twice. Example: "default-src 'self'; img-src *" gives
    // two directives.
    while (start <= policy.size()) {
        auto end = policy.find(';', start);
        if (end == std::string_view::npos)
            end = policy.size();
        auto words = split_words(policy.substr(start, end - start));
        if (!words.empty()) {
            Directive d{std::move(words.front()), {}};
            d.sources.assign(std::make_move_iterator(words.begin() + 1),
                             std::make_move_iterator(words.end()));
            directives.push_back(std::move(d));
        }
        start = end + 1;
    }
    return directives;
}

// Finds the first directive of that name, or appends one seeded with default-src's sources (the
// last default-src's, if repeated); the returned reference lasts only until the list grows again.
Directive& directive_for(std::vector<Directive>& directives, std::string_view name) {
    for (auto& d : directives)
        if (d.name == name)
            return d;
    std::vector<std::string> sources;
    for (const auto& d : directives)
        if (d.name == "default-src")
            sources = d.sources;
    directives.push_back({std::string(name), std::move(sources)});
    return directives.back();
}

// A source already present is not added twice.
void add_source(Directive& d, std::string source) {
    if (std::ranges::find(d.sources, source) == d.sources.end())
        d.sources.push_back(std::move(source));
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    // Searching resumes after the inserted text, so a replacement that contains the placeholder is
    // not replaced again.
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

} // namespace

std::optional<std::string> asset_key_for(std::string_view request_path) {
    auto decoded_or = text::percent_decode(request_path);
    if (!decoded_or)
        return std::nullopt;
    std::string& decoded = *decoded_or;
    // Trailing slashes go but a lone "/" stays: "//" becomes "/", then "/index.html"; a key
    // without a leading slash gets one, "a" -> "/a".
    while (decoded.size() > 1 && decoded.back() == '/')
        decoded.pop_back();
    if (decoded == "/" || decoded.empty())
        decoded = "index.html";
    if (!decoded.starts_with('/'))
        decoded.insert(decoded.begin(), '/');
    return decoded;
}

std::optional<PageResponse> serve_page(const EmbeddedAssets& assets, std::string_view request_path,
                                       const std::optional<std::string>& policy, bool complete,
                                       std::string_view nonce) {
    const auto key = asset_key_for(request_path);
    if (!key)
        return std::nullopt;
    // For key "/docs": "/docs", "/docs.html", "/docs/index.html", then "/index.html"; the first
    // found answers, so an unknown path gets the index page.
    const std::array<std::string, 4> candidates{*key, *key + ".html", *key + "/index.html", "/index.html"};
    for (const auto& candidate : candidates) {
        auto body = assets.find_asset(candidate);
        if (!body)
            continue;
        PageResponse response{candidate, std::string(content_type_for(candidate)), std::move(*body), {}};
        // Only HTML has its nonce placeholder replaced and a policy attached; other types go out
        // as stored, with no csp.
        if (response.content_type == "text/html") {
            std::string text(response.body.begin(), response.body.end());
            replace_all(text, kStyleNoncePlaceholder, nonce);
            response.body.assign(text.begin(), text.end());
            // With complete false the policy passes verbatim; otherwise the script hashes are
            // those of the entry that answered, not of the requested key.
            if (policy)
                response.csp =
                    complete ? complete_policy(*policy, assets.script_hashes_for(candidate), nonce) : *policy;
        }
        return response;
    }
    return std::nullopt;
}

std::string complete_policy(std::string_view policy, const std::vector<HashSource>& hashes,
                            std::string_view nonce) {
    // Example: "default-src 'self'" with no hashes and nonce N gives "default-src 'self';
    // script-src 'self' 'nonce-N'; style-src 'self' 'nonce-N'"; existing directives keep their
    // place and new ones go last.
    auto directives = parse_policy(policy);
    const std::string nonce_source = "'nonce-" + std::string(nonce) + "'";
    // Take the two by name each time: adding one may grow the list.
    for (const auto& h : hashes)
        if (h.kind == HashKind::Script)
            add_source(directive_for(directives, "script-src"), std::string(h.text));
    add_source(directive_for(directives, "script-src"), nonce_source);
    for (const auto& h : hashes)
        if (h.kind == HashKind::Style)
            add_source(directive_for(directives, "style-src"), std::string(h.text));
    add_source(directive_for(directives, "style-src"), nonce_source);

    std::string out;
    for (const auto& d : directives) {
        if (!out.empty())
            out += "; ";
        out += d.name;
        for (const auto& s : d.sources)
            out += ' ' + s;
    }
    return out;
}

std::string make_nonce() {
    std::array<unsigned char, 16> bytes{};
#ifdef _WIN32
    if (BCryptGenRandom(nullptr, bytes.data(), static_cast<ULONG>(bytes.size()),
                        BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) {
        fatal("no random source for the page nonce");
    }
#else
    // getrandom may fill fewer bytes than asked, so it is called until all 16 are in; a failure
    // ends the program through fatal rather than returning fewer random bytes.
    std::size_t got = 0;
    while (got < bytes.size()) {
        const auto n =
            posix::retry_interrupted([&] { return getrandom(bytes.data() + got, bytes.size() - got, 0); });
        if (n < 0)
            fatal("no random source for the page nonce");
        got += static_cast<std::size_t>(n);
    }
#endif
    // 16 bytes make 24 Base64 characters, the last two padding.
    return text::base64_encode(bytes);
}

} // namespace tessel
