/*
 * Turns a request path into a complete answer without touching the file system. The path is
 * stripped of its query and decoded, then compared with the embedded files' paths; a hit takes its
 * media type from the extension and a miss becomes a 404, and both go through the same header
 * builder. Bodies are views, so the embedded bytes must outlive the response.
 */
#include "asset_server.hpp"

#include <array>

namespace qa::platform::window {

namespace {

struct MediaType {
    std::string_view extension;
    std::string_view type;
};

// Extensions are in lower case, since the comparison lowers only the path's side, and keep their
// dot, so `.js` does not match `app.mjs`.
constexpr std::array media_types{
    MediaType{".html", "text/html"},        MediaType{".htm", "text/html"},
    MediaType{".js", "text/javascript"},    MediaType{".mjs", "text/javascript"},
    MediaType{".css", "text/css"},          MediaType{".json", "application/json"},
    MediaType{".map", "application/json"},  MediaType{".webmanifest", "application/manifest+json"},
    MediaType{".svg", "image/svg+xml"},     MediaType{".png", "image/png"},
    MediaType{".jpg", "image/jpeg"},        MediaType{".jpeg", "image/jpeg"},
    MediaType{".gif", "image/gif"},         MediaType{".webp", "image/webp"},
    MediaType{".avif", "image/avif"},       MediaType{".ico", "image/x-icon"},
    MediaType{".woff", "font/woff"},        MediaType{".woff2", "font/woff2"},
    MediaType{".ttf", "font/ttf"},          MediaType{".otf", "font/otf"},
    MediaType{".wasm", "application/wasm"}, MediaType{".txt", "text/plain"},
};

constexpr std::string_view not_found_body = "Not Found";

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool ends_with_ignoring_case(std::string_view text, std::string_view suffix) {
    if (text.size() < suffix.size()) return false;
    const auto tail = text.substr(text.size() - suffix.size());
    for (std::size_t i = 0; i < suffix.size(); ++i) {
        if (lower(tail[i]) != suffix[i]) return false;
    }
    return true;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// With nosniff a stylesheet or module script is refused without its media
// type, so it travels in the headers, which are what WebKit hands the page.
std::string content_type_header(const std::string& media_type) {
    // Textual types name their encoding: `text/css` becomes `text/css; charset=utf-8`, while
    // `image/png` passes unchanged.
    const bool text = media_type.rfind("text/", 0) == 0 || media_type == "application/json" ||
                      media_type == "application/manifest+json" || media_type == "image/svg+xml";
    return text ? media_type + "; charset=utf-8" : media_type;
}

std::vector<std::pair<std::string, std::string>> headers_for(const std::string& media_type) {
    return {
        {"Content-Type", content_type_header(media_type)},
        {"Content-Security-Policy", std::string(content_security_policy)},
        {"X-Content-Type-Options", "nosniff"},
        // The files change only with a new build of the executable; a cached
        // copy from an older build must never be used.
        {"Cache-Control", "no-cache"},
    };
}

}  // namespace

std::string media_type_for(std::string_view path) {
    for (const auto& entry : media_types) {
        if (ends_with_ignoring_case(path, entry.extension)) return std::string(entry.type);
    }
    return "application/octet-stream";
}

std::string asset_request_path(std::string_view url_path) {
    // Cut before decoding, so that an escaped `%3F` stays part of the file name instead of
    // starting a query.
    if (const auto end = url_path.find_first_of("?#"); end != std::string_view::npos) {
        url_path = url_path.substr(0, end);
    }
    std::string path;
    path.reserve(url_path.size() + 1);
    if (url_path.empty() || url_path.front() != '/') path.push_back('/');
    for (std::size_t i = 0; i < url_path.size(); ++i) {
        const char c = url_path[i];
        // An escape needs two hex digits after the percent sign: `%20` gives 2 * 16 + 0 = 32, a
        // space. A malformed or truncated one, such as `%zz` or a final `%2`, is kept as it
        // stands. Decoding happens once, so `%2520` becomes `%20`.
        if (c == '%' && i + 2 < url_path.size() && hex_value(url_path[i + 1]) >= 0 && hex_value(url_path[i + 2]) >= 0) {
            path.push_back(static_cast<char>(hex_value(url_path[i + 1]) * 16 + hex_value(url_path[i + 2])));
            i += 2;
        } else {
            path.push_back(c);
        }
    }
    // Only the root maps to the index page; an empty URL path got its slash above, so it ends here
    // too.
    if (path == "/") path = "/index.html";
    return path;
}

AssetResponse serve_asset(std::span<const EmbeddedAsset> assets, std::string_view url_path) {
    const std::string path = asset_request_path(url_path);
    for (const auto& asset : assets) {
        // The whole path must match, case included, although the media type lookup ignores case.
        if (asset.path == path) {
            const auto media_type = media_type_for(path);
            return AssetResponse{200, "OK", media_type, asset.bytes, headers_for(media_type)};
        }
    }
    // Views a string literal, which lives as long as the program, so no buffer is needed.
    const auto body = std::as_bytes(std::span<const char>(not_found_body.data(), not_found_body.size()));
    return AssetResponse{404, "Not Found", "text/plain", body, headers_for("text/plain")};
}

}  // namespace qa::platform::window
