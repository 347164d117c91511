/*
 * Tests how a request path becomes a served page file. asset_key_for normalises and
 * percent-decodes the path into the table's key form. serve_page looks that key up with fallbacks
 * that end at /index.html. For HTML, serve_page also fills the style nonce placeholder and
 * completes the content security policy from the script hashes and the nonce through
 * complete_policy. make_nonce must give a new 24-character base64 text on each call.
 */
#include "page/page_files.hpp"

#include <gtest/gtest.h>

#include "fake_assets.hpp"

namespace tessel {
namespace {

// Empty and "/" become /index.html, trailing and doubled slashes are dropped, and a missing
// leading slash is added. Escapes are decoded, so %20 gives a space. A cut-off escape, a non-hex
// escape or %00 gives no key.
TEST(AssetKeyFor, PutsRequestPathsInTheTablesForm) {
    struct Case {
        std::string_view request;
        std::optional<std::string> key;
    } cases[] = {
        {"", "/index.html"},       {"/", "/index.html"},     {"/main.js", "/main.js"},
        {"/assets/", "/assets"},   {"/assets//", "/assets"}, {"/a%20b/c%2Ed.png", "/a b/c.d.png"},
        {"main.js", "/main.js"},   {"/bad%2", std::nullopt}, {"/bad%zz", std::nullopt},
        {"/nul%00", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(asset_key_for(c.request), c.key) << c.request;
}

class ServePage : public ::testing::Test {
  protected:
    // Four files and two script hash sources; the index holds the nonce placeholder that
    // serve_page fills in.
    testing_support::FakeAssets fake{
        {{"/index.html", "<style nonce=\"__TESSEL_STYLE_NONCE__\">x</style>"},
         {"/docs.html", "<p>docs</p>"},
         {"/guide/index.html", "<p>guide</p>"},
         {"/main.js", "let a;"}},
        {{HashKind::Script, "'sha256-AAA='"}, {HashKind::Script, "'sha256-BBB='"}}};
    // NothingWhenEvenTheIndexIsMissing erases from fake.files after this is built and expects the
    // index to be gone, so lookups must see fake's files as they are at call time.
    EmbeddedAssets assets = fake.embedded();
};

TEST_F(ServePage, FallsBackInOrder) {
    struct Case {
        std::string_view request;
        std::string_view served;
    } cases[] = {
        {"/main.js", "/main.js"},         {"/docs", "/docs.html"},          {"/guide", "/guide/index.html"},
        {"/guide/", "/guide/index.html"}, {"/no/such/page", "/index.html"}, {"/", "/index.html"},
        {"/Main.js", "/index.html"},
    };
    for (const auto& c : cases) {
        // Lookups try the exact key, then key plus .html, then key plus /index.html, then
        // /index.html. Matching is case-sensitive, so /Main.js falls back to the index.
        auto r = serve_page(assets, c.request, std::nullopt, true, "N");
        ASSERT_TRUE(r) << c.request;
        EXPECT_EQ(r->path, c.served) << c.request;
    }
}

TEST_F(ServePage, NothingWhenEvenTheIndexIsMissing) {
    fake.files.erase("/index.html");
    EXPECT_FALSE(serve_page(assets, "/nothing", std::nullopt, true, "N"));
}

TEST_F(ServePage, HtmlGetsThePolicyAndTheNonce) {
    // The given policy has default-src 'self', so the new script-src and style-src start from
    // 'self'. The two script hashes and the nonce follow, and style-src gets only the nonce
    // because there are no style hashes.
    auto r = serve_page(assets, "/", std::string("default-src 'self'; img-src 'self' asset:"), true, "XYZ");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->content_type, "text/html");
    EXPECT_EQ(std::string(r->body.begin(), r->body.end()), "<style nonce=\"XYZ\">x</style>");
    EXPECT_EQ(r->csp,
              "default-src 'self'; img-src 'self' asset:; "
              "script-src 'self' 'sha256-AAA=' 'sha256-BBB=' 'nonce-XYZ'; style-src 'self' 'nonce-XYZ'");
}

TEST_F(ServePage, OtherFilesGetNoPolicy) {
    auto r = serve_page(assets, "/main.js", std::string("default-src 'self'"), true, "XYZ");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->content_type, "text/javascript");
    // Only HTML gets a policy; a script gets no csp value at all.
    EXPECT_FALSE(r->csp);
}

TEST_F(ServePage, PolicyLeftAsIsWhenCompletionIsOff) {
    auto r = serve_page(assets, "/", std::string("default-src 'self'"), false, "XYZ");
    ASSERT_TRUE(r);
    // With completion off, the given policy is passed through word for word, with no hashes or
    // nonce added.
    EXPECT_EQ(r->csp, "default-src 'self'");
}

TEST(CompletePolicy, ExtendsExistingDirectivesAndStartsMissingOnesFromDefaultSrc) {
    // A directive that already lists a hash, like 'sha256-S=' in the first case, does not get it
    // twice. With no default-src, a missing directive starts empty. Extra spaces and empty
    // directives are dropped.
    const std::vector<HashSource> hashes{{HashKind::Script, "'sha256-S='"}, {HashKind::Style, "'sha256-T='"}};
    struct Case {
        std::string_view policy;
        std::string_view completed;
    } cases[] = {
        {"script-src 'self' 'sha256-S='; style-src 'unsafe-inline'",
         "script-src 'self' 'sha256-S=' 'nonce-N'; style-src 'unsafe-inline' 'sha256-T=' 'nonce-N'"},
        {"default-src 'self' data:",
         "default-src 'self' data:; script-src 'self' data: 'sha256-S=' 'nonce-N'; "
         "style-src 'self' data: 'sha256-T=' 'nonce-N'"},
        {"img-src *", "img-src *; script-src 'sha256-S=' 'nonce-N'; style-src 'sha256-T=' 'nonce-N'"},
        {"  default-src   'self' ;; ", "default-src 'self'; script-src 'self' 'sha256-S=' 'nonce-N'; "
                                       "style-src 'self' 'sha256-T=' 'nonce-N'"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(complete_policy(c.policy, hashes, "N"), c.completed) << c.policy;
}

TEST(MakeNonce, IsFreshBase64OfSixteenBytes) {
    const auto a = make_nonce(), b = make_nonce();
    // Sixteen bytes fill five three-byte groups and leave one byte over: six groups of four
    // characters make 24, and the last group ends in two '=' pad characters.
    EXPECT_EQ(a.size(), 24u);
    EXPECT_TRUE(a.ends_with("=="));
    EXPECT_EQ(a.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
              std::string::npos);
    EXPECT_NE(a, b);
}

} // namespace
} // namespace tessel
