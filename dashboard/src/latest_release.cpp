/*
 * Asks a release endpoint for the latest published version and notes in a dashboard response
 * whether it is newer than the running one. A fresh cache entry answers at once; otherwise the
 * reply is fetched over https, parsed to a version text and stored, and the two versions are then
 * compared number by number. A failed fetch or an unusable reply leaves the response and the cache
 * as they were, so the check stays silent and a later call tries again. The response must already
 * carry its runtime version.
 */
#include "qa/dashboard/latest_release.hpp"

#include <curl/curl.h>

#include <charconv>
#include <memory>
#include <mutex>

#include <nlohmann/json.hpp>

#include "qa/text.hpp"

namespace qa::dashboard {
namespace {

using json = nlohmann::json;

// The result is a view into the argument, so the caller keeps the text alive. The second trim
// catches a space behind the prefix: " v 1.2 " gives "1.2", and "v" alone gives an empty view.
std::string_view without_version_prefix(std::string_view text) {
    text = trim_white_space(text);
    while (!text.empty() && (text.front() == 'v' || text.front() == 'V')) text.remove_prefix(1);
    return trim_white_space(text);
}

struct CurlEasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct CurlListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

struct BodySink {
    std::string body;
    bool too_large = false;
};

std::size_t collect_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* sink = static_cast<BodySink*>(user);
    const std::size_t bytes = size * count;
    // Tested before the append, so the body stays within the limit whatever length the server
    // announced.
    if (sink->body.size() + bytes > latest_release_body_limit) {
        sink->too_large = true;
        return 0;  // aborts the transfer
    }
    sink->body.append(data, bytes);
    return bytes;
}

// The reply body of the release endpoint, or none on any failure: no client,
// a transport failure (the time-out included), a client or server error
// status, or a body over the limit.
std::optional<std::string> fetch_latest_release(const ReleaseCheckSettings& settings, std::chrono::milliseconds limit) {
    static std::once_flag global_init;
    // libcurl's global set-up must come before the first handle; call_once holds other threads
    // back until it is done.
    std::call_once(global_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

    std::unique_ptr<CURL, CurlEasyDeleter> handle(curl_easy_init());
    if (!handle) return std::nullopt;
    // libcurl keeps this list by pointer, without a copy, so it has to live until the transfer is
    // over.
    std::unique_ptr<curl_slist, CurlListDeleter> headers(
        curl_slist_append(nullptr, "Accept: application/vnd.github+json"));
    if (!headers) return std::nullopt;

    const std::string url = settings.api_base_url + std::string(latest_release_path);
    const long limit_ms = static_cast<long>(limit.count());
    BodySink sink;
    CURL* h = handle.get();
    // The chain stops at the first option libcurl refuses, and then no request is made, so a
    // library that lacks one of the https or certificate options cannot run without it. The size
    // option turns away a reply whose announced length is too large, collect_body one that
    // announces no length.
    bool configured = curl_easy_setopt(h, CURLOPT_URL, url.c_str()) == CURLE_OK &&
                      // https only, also after a redirect: the answer decides what the user is told to install.
                      curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK &&
                      curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https") == CURLE_OK &&
                      curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK &&
                      curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L) == CURLE_OK &&
                      curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
                      curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
                      curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, limit_ms) == CURLE_OK &&
                      curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, limit_ms) == CURLE_OK &&
                      // Worker threads: no signals for name-lookup time-outs.
                      curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
                      curl_easy_setopt(h, CURLOPT_USERAGENT, "quorvane-assistant") == CURLE_OK &&
                      curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK &&
                      curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE,
                                       static_cast<curl_off_t>(latest_release_body_limit)) == CURLE_OK &&
                      curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &collect_body) == CURLE_OK &&
                      curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink) == CURLE_OK;
    if (configured && !settings.ca_file.empty()) {
        configured = curl_easy_setopt(h, CURLOPT_CAINFO, settings.ca_file.c_str()) == CURLE_OK;
    }
    if (!configured) return std::nullopt;
    if (curl_easy_perform(h) != CURLE_OK || sink.too_large) return std::nullopt;
    long status = 0;
    if (curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) return std::nullopt;
    // curl_easy_perform reports success for an HTTP error page too, so the status is looked at on
    // its own.
    if (status >= 400 && status <= 599) return std::nullopt;
    return std::move(sink.body);
}

// A member that must be a string when present; null counts as absent.
bool read_optional_text(const json& reply, const char* name, std::optional<std::string>& out) {
    auto found = reply.find(name);
    // Leaves `out` untouched: {"tag_name": null, "name": "v1.2"} falls back to the name later,
    // while a numeric tag_name rejects the whole reply.
    if (found == reply.end() || found->is_null()) return true;
    if (!found->is_string()) return false;
    out = found->get<std::string>();
    return true;
}

// Whole seconds since the entry was stored; an entry from the future (the
// clock was set back) is never fresh.
bool entry_is_fresh(const LatestReleaseCacheEntry& entry, std::chrono::system_clock::time_point now,
                    std::chrono::milliseconds ttl) {
    if (now < entry.fetched_at) return false;
    // The age is cut to whole seconds before the comparison: with a ttl of 1500 ms an entry 1.9 s
    // old counts as 1 s and is still fresh, at 2 s it is not.
    const auto age = std::chrono::duration_cast<std::chrono::seconds>(now - entry.fetched_at);
    return age < ttl;
}

}  // namespace

// Each run of digits is one component and all else separates: "v1.10.2" gives 1, 10 and 2. Text
// without digits gives an empty list, and a run too large for 64 bits is left out rather than
// wrapped.
std::vector<std::uint64_t> parse_version_components(std::string_view text) {
    text = without_version_prefix(text);
    std::vector<std::uint64_t> components;
    std::size_t at = 0;
    while (at < text.size()) {
        if (text[at] < '0' || text[at] > '9') {
            ++at;
            continue;
        }
        std::size_t end = at;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
        std::uint64_t value = 0;
        auto [stop, ec] = std::from_chars(text.data() + at, text.data() + end, value);
        if (ec == std::errc{} && stop == text.data() + end) components.push_back(value);
        at = end;
    }
    return components;
}

// Compares numbers, not text, so "1.10" is newer than "1.9". The shorter list is padded with
// zeros, which makes "1.2" and "1.2.0" equal. If either side has no number the answer is false and
// no update is announced.
bool is_newer_version(std::string_view current, std::string_view latest) {
    const auto a = parse_version_components(current);
    const auto b = parse_version_components(latest);
    if (a.empty() || b.empty()) return false;
    const std::size_t length = std::max(a.size(), b.size());
    for (std::size_t i = 0; i < length; ++i) {
        const std::uint64_t left = i < a.size() ? a[i] : 0;
        const std::uint64_t right = i < b.size() ? b[i] : 0;
        if (left != right) return right > left;
    }
    return false;
}

std::optional<std::string> release_version_candidate(const std::optional<std::string>& tag_name,
                                                     const std::optional<std::string>& name) {
    // The choice depends on presence alone: a tag_name that is present but blank, or just "v",
    // gives none without a look at the name.
    const std::optional<std::string>& candidate = tag_name ? tag_name : name;
    if (!candidate) return std::nullopt;
    std::string_view version = without_version_prefix(*candidate);
    if (version.empty()) return std::nullopt;
    return std::string(version);
}

// Two levels of none: the outer means the body could not be used and is not to be cached, the
// inner a proper reply that names no version, which is an answer of its own.
std::optional<std::optional<std::string>> latest_version_from_release_body(std::string_view body) {
    json reply = json::parse(body.begin(), body.end(), nullptr, /*allow_exceptions=*/false);
    if (reply.is_discarded() || !reply.is_object()) return std::nullopt;
    std::optional<std::string> tag_name, name;
    if (!read_optional_text(reply, "tag_name", tag_name) || !read_optional_text(reply, "name", name))
        return std::nullopt;
    return release_version_candidate(tag_name, name);
}

void enrich_dashboard_response_with_latest_version(LoadQuorvaneDashboardOverviewResponse& overview,
                                                   const DashboardContext& context) {
    const std::string_view current = trim_white_space(overview.runtime_version);
    if (current.empty() || current == "N/A") return;
    LatestReleaseCache* cache = context.release.cache;
    if (cache == nullptr) return;

    std::optional<std::string> latest;
    const auto cached = cache->read();
    if (cached && entry_is_fresh(*cached, context.clock->now(), context.timings->release_cache_ttl)) {
        latest = cached->latest_version;
    } else {
        auto body = fetch_latest_release(context.release, context.timings->release_request_timeout);
        if (!body) return;
        auto version = latest_version_from_release_body(*body);
        if (!version) return;
        // A reply without a version is stored too, so a check that finds this entry fresh does not
        // ask the endpoint again.
        cache->store(LatestReleaseCacheEntry{*version, context.clock->now()});
        latest = std::move(*version);
    }
    if (!latest) return;
    overview.update_available = is_newer_version(current, *latest);
    overview.latest_runtime_version = std::move(latest);
}

}  // namespace qa::dashboard
