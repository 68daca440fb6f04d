// Answers the web view's requests on the app scheme from the table of
// embedded files: which file, its media type, and the headers every answer
// carries.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qa/platform/application.hpp"

namespace qa::platform::window {

// Allows exactly what the front end uses: its own scripts, styles (React sets
// inline style attributes), fonts (the bundled Inter; named apart from
// default-src so that narrowing the default can never drop them), images (QR
// codes and the language selector's arrow arrive as data: URLs), calls to
// its own origin, and the skill hub's web site in a frame. The page also
// probes the hub's address (a front-end setting) to tell a hub that cannot
// load, since a failed frame still reports a load; hence https: for connections.
inline constexpr std::string_view content_security_policy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; font-src 'self'; "
    "img-src 'self' data:; frame-src https:; connect-src 'self' https:; object-src 'none'; base-uri 'self'";

struct AssetResponse {
    int status = 200;
    std::string reason;      // "OK", "Not Found"
    std::string media_type;  // without parameters: "text/html"
    std::span<const std::byte> body;
    std::vector<std::pair<std::string, std::string>> headers;
};

// Media type by file extension; "application/octet-stream" for the unknown.
std::string media_type_for(std::string_view path);

// The request path of the file meant by a URL path: "/" is the index page,
// percent escapes are decoded, a query or fragment is ignored.
std::string asset_request_path(std::string_view url_path);

// The answer for one request path: the embedded file, or a 404 with a short
// text body. Both carry the security headers.
AssetResponse serve_asset(std::span<const EmbeddedAsset> assets, std::string_view url_path);

}  // namespace qa::platform::window
