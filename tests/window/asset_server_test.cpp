/*
 * Checks, with GoogleTest, how a request path is turned into an answer from a table of embedded
 * files. Requests go through serve_asset against one shared read-only table, and the tests compare
 * status, media type, body and headers of the AssetResponse that comes back. The two helpers
 * beneath it, asset_request_path for the path and media_type_for for the type, are also tested on
 * their own. The tests keep no state between them, so they can run in any order.
 */
#include "asset_server.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qa::platform::window {
namespace {

// Only views the text and copies nothing, so the result is valid as long as the characters are.
// The string literals passed here live as long as the program.
std::span<const std::byte> bytes_of(std::string_view text) {
    return std::as_bytes(std::span<const char>(text.data(), text.size()));
}

std::string text_of(std::span<const std::byte> bytes) {
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// The keys are decoded paths: "/assets/my file.txt" has a real space and is reached by a request
// for "my%20file.txt".
const std::vector<EmbeddedAsset> assets = {
    {"/index.html", bytes_of("<!doctype html><div id=root></div>")},
    {"/assets/index-1a2b3c4d.js", bytes_of("console.log(1)")},
    {"/assets/index-5e6f7a8b.css", bytes_of("body{}")},
    {"/assets/logo-00aa11bb.png", bytes_of("\x89PNG")},
    {"/favicon.svg", bytes_of("<svg/>")},
    {"/assets/my file.txt", bytes_of("spaced")},
};

std::string header(const AssetResponse& response, std::string_view name) {
    // Names are compared exactly, case included. A header that is absent and one that is empty
    // both come back as an empty string.
    for (const auto& [key, value] : response.headers) {
        if (key == name) return value;
    }
    return {};
}

TEST(AssetServer, ServesEachEmbeddedFileWithItsMediaType) {
    struct Case {
        const char* path;
        const char* media_type;
        const char* body;
    };
    // "/" and the empty path both mean the index page. A query is cut off before the lookup, so
    // "?v=2" still finds the script.
    for (const auto& [path, media_type, body] : std::vector<Case>{
             {"/index.html", "text/html", "<!doctype html><div id=root></div>"},
             {"/", "text/html", "<!doctype html><div id=root></div>"},
             {"", "text/html", "<!doctype html><div id=root></div>"},
             {"/assets/index-1a2b3c4d.js", "text/javascript", "console.log(1)"},
             {"/assets/index-5e6f7a8b.css", "text/css", "body{}"},
             {"/assets/logo-00aa11bb.png", "image/png", "\x89PNG"},
             {"/favicon.svg", "image/svg+xml", "<svg/>"},
             {"/assets/my%20file.txt", "text/plain", "spaced"},
             {"/assets/index-1a2b3c4d.js?v=2", "text/javascript", "console.log(1)"},
         }) {
        const auto response = serve_asset(assets, path);
        EXPECT_EQ(response.status, 200) << path;
        EXPECT_EQ(response.media_type, media_type) << path;
        EXPECT_EQ(text_of(response.body), body) << path;
        // rfind with position 0 can only match at the start, so this is a prefix test: "text/css;
        // charset=utf-8" passes for "text/css".
        EXPECT_EQ(header(response, "Content-Type").rfind(media_type, 0), 0u)
            << path << ": with nosniff a file without its type in the headers is refused";
    }
    EXPECT_EQ(header(serve_asset(assets, "/assets/index-5e6f7a8b.css"), "Content-Type"), "text/css; charset=utf-8");
    EXPECT_EQ(header(serve_asset(assets, "/assets/logo-00aa11bb.png"), "Content-Type"), "image/png");
}

TEST(AssetServer, AnswersAMissingFileWithARealNotFound) {
    // Near misses must not be repaired: a directory, a shortened name, a parent step and another
    // letter case each name no entry.
    for (const char* path : {"/missing.js", "/assets/", "/index.htm", "/../index.html", "/INDEX.HTML"}) {
        const auto response = serve_asset(assets, path);
        EXPECT_EQ(response.status, 404) << path;
        EXPECT_EQ(response.reason, "Not Found");
        EXPECT_EQ(text_of(response.body), "Not Found");
        EXPECT_FALSE(header(response, "Content-Security-Policy").empty()) << "a 404 page is still a page";
    }
}

TEST(AssetServer, SendsAPolicyThatAllowsOnlyWhatTheFrontEndNeeds) {
    const auto policy = header(serve_asset(assets, "/index.html"), "Content-Security-Policy");
    for (const char* directive :
         {"default-src 'self'", "script-src 'self'", "style-src 'self' 'unsafe-inline'", "font-src 'self'",
          "img-src 'self' data:", "frame-src https:", "connect-src 'self'", "object-src 'none'"}) {
        EXPECT_NE(policy.find(directive), std::string::npos) << directive << " missing from " << policy;
    }
    EXPECT_EQ(policy.find("unsafe-eval"), std::string::npos);
    // The style directive does contain 'unsafe-inline', so a search for that word alone would
    // fail; the script directive has to be part of the searched text.
    EXPECT_EQ(policy.find("script-src 'self' 'unsafe-inline'"), std::string::npos) << "inline scripts stay forbidden";
    EXPECT_EQ(header(serve_asset(assets, "/index.html"), "X-Content-Type-Options"), "nosniff");
}

TEST(AssetServer, KnowsTheMediaTypesOfAFrontEndBuild) {
    EXPECT_EQ(media_type_for("/a.mjs"), "text/javascript");
    // The extension is matched without regard to case, although the lookup of the path itself is
    // exact.
    EXPECT_EQ(media_type_for("/a.JSON"), "application/json");
    EXPECT_EQ(media_type_for("/a.woff2"), "font/woff2");
    EXPECT_EQ(media_type_for("/a.wasm"), "application/wasm");
    EXPECT_EQ(media_type_for("/a.webp"), "image/webp");
    EXPECT_EQ(media_type_for("/noextension"), "application/octet-stream");
}

TEST(AssetServer, ReadsTheRequestPathLikeABrowserSendsIt) {
    EXPECT_EQ(asset_request_path("/"), "/index.html");
    // Decoding yields a real slash, so the result has one more path segment than the text that was
    // sent.
    EXPECT_EQ(asset_request_path("/a%2Fb"), "/a/b");
    EXPECT_EQ(asset_request_path("/a%zz"), "/a%zz") << "a broken escape stays literal";
    EXPECT_EQ(asset_request_path("/x.js#frag"), "/x.js");
    EXPECT_EQ(asset_request_path("x.js"), "/x.js");
}

}  // namespace
}  // namespace qa::platform::window
