// The latest-release check: version rules, the reply's candidate, and the
// check itself against a loopback HTTPS server (cache, failures, bounds).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <cerrno>
#include <system_error>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "dashboard/dashboard_test_support.hpp"
#include "qa/dashboard/latest_release.hpp"
#include "support/fake_env.hpp"
#include "support/loopback.hpp"
#include "support/manual_clock.hpp"

namespace qa::dashboard {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using Components = std::vector<std::uint64_t>;

// Anything that is not a digit separates runs, so a leading v, blanks and "-beta." need no special
// rule: "2026.2.15-beta.1" gives 2026, 2, 15, 1. A run that does not fit is dropped rather than
// clamped, while the largest 64-bit value is still kept.
TEST(VersionComponents, DigitRunsInOrder) {
    const std::vector<std::pair<std::string, Components>> cases = {
        {"2026.2.10", {2026, 2, 10}},
        {" v2026.1.5 ", {2026, 1, 5}},
        {"Vv1.2", {1, 2}},
        {"2026.2.15-beta.1", {2026, 2, 15, 1}},
        {"release", {}},
        {"", {}},
        {"1.99999999999999999999.3", {1, 3}},  // a run beyond 64 bits is left out
        {"18446744073709551615", {18446744073709551615ULL}},
        {"x1y22z", {1, 22}},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(parse_version_components(text), expected) << text;
}

// Components are compared from the left, and the first difference decides: for 2026.2.3 against
// 2026.2.10 that is 3 against 10, although as text "10" sorts before "3".
TEST(VersionComparison, NewerOnlyWhenTheFirstDifferingComponentIsGreater) {
    struct Case {
        const char* current;
        const char* latest;
        bool newer;
    };
    // Text without digits has no components and is not treated as version 0: "dev" against
    // 2026.1.0 would otherwise count as an update.
    const Case cases[] = {
        {"2026.2.3", "2026.2.10", true},  // numbers, not text
        {"2026.2", "2026.2.0", false},    // a missing component is 0
        {"2026.2.0", "2026.2", false},           {"v2026.1.5", "2026.1.6", true},
        {"2026.2.15", "2026.2.15-beta.1", true},  // the pre-release's 1 counts as a fourth component
        {"2026.3.0", "2026.2.9", false},         {"dev", "2026.1.0", false},
        {"2026.1.0", "latest", false},           {"1.0.0", "1.0.0", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_newer_version(c.current, c.latest), c.newer) << c.current << " -> " << c.latest;
}

// Two layers are tested: first the choice between tag and name, then the reading of the JSON body
// that feeds it.
TEST(ReleaseReply, CandidateIsTheTagWhenPresentElseTheName) {
    using O = std::optional<std::string>;
    EXPECT_EQ(release_version_candidate(O{" v2026.3.1 "}, O{"ignored"}), O{"2026.3.1"});
    EXPECT_EQ(release_version_candidate(O{"   "}, O{"2.0"}), std::nullopt);  // a blank tag is still the tag
    EXPECT_EQ(release_version_candidate(std::nullopt, O{"V2.0"}), O{"2.0"});
    // Leading v letters are all removed, so "vvv" leaves nothing and counts as no version rather
    // than as an empty one.
    EXPECT_EQ(release_version_candidate(O{"vvv"}, std::nullopt), std::nullopt);
    EXPECT_EQ(release_version_candidate(std::nullopt, std::nullopt), std::nullopt);

    using Read = std::optional<std::optional<std::string>>;
    // The two optionals mean different things. An empty outer one says that the body could not be
    // read as a release; an empty inner one says that it was read but names no version. A null tag
    // counts as absent, so the name is used here.
    EXPECT_EQ(latest_version_from_release_body(R"({"tag_name":null,"name":"V2.0","id":5})"), Read{O{"2.0"}});
    EXPECT_EQ(latest_version_from_release_body(R"({"other":1})"), Read{O{}});
    // A tag of the wrong type makes the whole body unreadable instead of falling back to the name,
    // as do a top-level array and text that is not JSON in the next two lines.
    EXPECT_EQ(latest_version_from_release_body(R"({"tag_name":5})"), std::nullopt);
    EXPECT_EQ(latest_version_from_release_body(R"(["v1"])"), std::nullopt);
    EXPECT_EQ(latest_version_from_release_body("<html>"), std::nullopt);
}

// A check against the loopback server, with its own cache and a manual clock.
class ReleaseCheck : public testing::Test {
protected:
    // Connects the context to the loopback server. The server is held in an optional because it
    // can only be built here, once the sandbox has a temporary directory.
    void SetUp() override {
        server.emplace(sandbox.tmp() / "release-server");
        // A fatal failure in SetUp keeps the test body from running, so a server that did not
        // start is reported once instead of as a row of misleading version mismatches.
        ASSERT_TRUE(server->ok()) << "the loopback HTTPS server did not start: " << server->why_not();
        // An answer the server gives at once may still be seconds late on a loaded
        // machine; the test of the bound sets its own.
        context.timings->release_request_timeout = 60s;
        // With the manual clock a test can age a cache entry by half an hour without waiting.
        context.context.clock = clock;
        // The server's own CA file makes its certificate acceptable to the client. The cache is
        // passed as a plain pointer and stays owned by the context, so each test starts with its
        // own.
        context.context.release = ReleaseCheckSettings{server->base_url(), server->ca_file(), context.cache.get()};
    }

    // Builds a new record for each call, so a latest version found in it was put there by this
    // call and is not left over from an earlier one. The installed version is older than most tags
    // used below.
    LoadQuorvaneDashboardOverviewResponse check(std::string installed = "2026.2.3") {
        LoadQuorvaneDashboardOverviewResponse overview;
        overview.runtime_version = std::move(installed);
        enrich_dashboard_response_with_latest_version(overview, context.context);
        return overview;
    }

    // Members are destroyed in reverse order: the context with its cache goes first, then the
    // clock, the server, and last the sandbox that holds the server's directory.
    test::FakeEnvironment sandbox;
    std::optional<test_support::ReleaseServer> server;
    std::shared_ptr<test::ManualClock> clock = std::make_shared<test::ManualClock>();
    test_support::TestContext context;
};

// The name in the reply contains a version too, but the tag is what counts, with its v removed.
// The request is pinned as well: one call, the repository's path and the two headers.
TEST_F(ReleaseCheck, AsksTheEndpointWithItsHeadersAndSetsTheRecord) {
    server->reply_with_release({{"tag_name", "v2026.2.10"}, {"name", "Quorvane 2026.2.10"}});
    auto overview = check();
    EXPECT_EQ(overview.latest_runtime_version, "2026.2.10");
    EXPECT_TRUE(overview.update_available);
    const auto requests = server->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["path"], "/repos/quorvane/quorvane/releases/latest");
    EXPECT_EQ(requests[0]["headers"]["User-Agent"], "quorvane-assistant");
    EXPECT_EQ(requests[0]["headers"]["Accept"], "application/vnd.github+json");
}

// An entry is good while it is less than 1800 s old. At 1799 s the old version is still returned
// and the server has seen one request; one second later the second request goes out.
TEST_F(ReleaseCheck, CacheAnswersFor1799SecondsAndAsksAgainAt1800) {
    server->reply_with_release({{"tag_name", "2026.2.10"}});
    EXPECT_EQ(check().latest_runtime_version, "2026.2.10");
    // The reply is changed while the first one is cached; otherwise a cached answer and a fresh
    // one would look alike.
    server->reply_with_release({{"tag_name", "2026.3.0"}});
    clock->advance(1799s);
    EXPECT_EQ(check().latest_runtime_version, "2026.2.10");
    EXPECT_EQ(server->requests().size(), 1u);
    clock->advance(1s);
    EXPECT_EQ(check().latest_runtime_version, "2026.3.0");
    EXPECT_EQ(server->requests().size(), 2u);
}

// With the clock 10 s back the entry's age is negative. A bare "age below 1800 s" test would
// accept it, so such an entry has to be refused explicitly.
TEST_F(ReleaseCheck, AnEntryFromTheFutureIsStale) {
    server->reply_with_release({{"tag_name", "2026.2.10"}});
    check();
    clock->advance(-10s);  // the clock was set back
    check();
    EXPECT_EQ(server->requests().size(), 2u);
}

// The 503 carries a well-formed body with version 9.9.9, so the status must be checked before the
// body is used. The clock does not move between the two checks, which shows that the second
// request comes from the failure not being stored and not from an expired entry.
TEST_F(ReleaseCheck, AServerErrorIsNotCached) {
    server->set_replies(json::array({{{"status", 503}, {"body", R"({"tag_name":"9.9.9"})"}},
                                     {{"status", 200}, {"body", R"({"tag_name":"2026.2.10"})"}}}));
    auto failed = check();
    EXPECT_EQ(failed.latest_runtime_version, std::nullopt);
    EXPECT_FALSE(failed.update_available);
    EXPECT_EQ(check().latest_runtime_version, "2026.2.10");
    EXPECT_EQ(server->requests().size(), 2u);
}

// A readable reply without a version is a valid answer and is remembered, unlike a failure. The
// name 2026.9.9 must not step in for the blank tag, and 60 s later the same empty answer comes
// back without a second request.
TEST_F(ReleaseCheck, ABlankTagIsCachedAsNoVersion) {
    server->reply_with_release({{"tag_name", "  "}, {"name", "2026.9.9"}});
    EXPECT_EQ(check().latest_runtime_version, std::nullopt);
    clock->advance(60s);
    EXPECT_EQ(check().latest_runtime_version, std::nullopt);
    EXPECT_EQ(server->requests().size(), 1u);
}

// Without an installed version there is nothing to compare with, so the check ends before it
// touches the network. "N/A" is the text the overview carries for an unknown version.
TEST_F(ReleaseCheck, NoRequestWithoutAKnownInstalledVersion) {
    server->reply_with_release({{"tag_name", "2026.2.10"}});
    for (const char* installed : {"N/A", "   ", ""}) {
        auto overview = check(installed);
        EXPECT_EQ(overview.latest_runtime_version, std::nullopt);
    }
    EXPECT_TRUE(server->requests().empty());
}

// Naming the latest release and offering an update are separate results: the first needs only the
// reply, the second also a readable installed version that is older.
TEST_F(ReleaseCheck, OlderOrUnreadableVersionsStillNameTheLatest) {
    server->reply_with_release({{"tag_name", "2026.1.0"}});
    auto older = check("2026.2.0");
    EXPECT_EQ(older.latest_runtime_version, "2026.1.0");
    EXPECT_FALSE(older.update_available);
    auto unreadable = check("dev-build");
    EXPECT_EQ(unreadable.latest_runtime_version, "2026.1.0");
    EXPECT_FALSE(unreadable.update_available);
}

TEST_F(ReleaseCheck, ASlowServerIsLeftAtTheBound) {
    // Replaces the 60 s from SetUp, which would otherwise let this test run until its 20 s limit
    // fails.
    context.timings->release_request_timeout = 300ms;
    server->set_replies(json::array({{{"status", 200}, {"body", R"({"tag_name":"2026.2.10"})"}, {"delay_ms", 60000}}}));
    const auto started = std::chrono::steady_clock::now();
    auto overview = check();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
    EXPECT_EQ(overview.latest_runtime_version, std::nullopt);
    // A timeout must leave the cache empty; a stored "no version" would hide the release for the
    // next half hour.
    EXPECT_FALSE(context.cache->read());
}

// The padding alone is 1024 * 1024 bytes and the JSON around it pushes the body over the limit.
// The body is otherwise valid and its tag is a good one, so only the size can be the reason for
// the missing version.
TEST_F(ReleaseCheck, ABodyOverOneMebibyteIsRefused) {
    server->set_replies(json::array(
        {{{"status", 200}, {"body", R"({"tag_name":"2026.2.10","pad":")" + std::string(1024 * 1024, 'x') + "\"}"}}}));
    EXPECT_EQ(check().latest_runtime_version, std::nullopt);
    EXPECT_FALSE(context.cache->read());
}

TEST_F(ReleaseCheck, AnUntrustedCertificateIsRefused) {
    server->reply_with_release({{"tag_name", "2026.2.10"}});
    // Has to come after SetUp, which filled in the file that makes the server's certificate
    // acceptable.
    context.context.release.ca_file.clear();  // the system's roots do not know this certificate
    EXPECT_EQ(check().latest_runtime_version, std::nullopt);
    EXPECT_FALSE(context.cache->read());
}

// A plain TCP listener that only counts whether anybody connected.
class PlainListener {
public:
    // Binds to port 0 so that the kernel picks a free port, then reads the number back with
    // getsockname. A failed bind throws, so a constructed listener always has a usable port.
    PlainListener() {
        // Non-blocking mode lets someone_connected answer at once when nobody came; a blocking
        // accept would hang in exactly the case the test hopes for. Close-on-exec keeps the socket
        // out of programs started meanwhile.
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in address = test::loopback_address(0);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            throw std::system_error(errno, std::generic_category(), "bind the listener");
        ::listen(fd_, 4);
        // Both an input and an output: getsockname reads the room available and writes back the
        // length used.
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        // The socket address holds the port in network byte order.
        port_ = ntohs(address.sin_port);
    }
    ~PlainListener() { ::close(fd_); }
    std::uint16_t port() const { return port_; }
    // Takes one waiting connection off the queue and closes it, so a true answer uses that
    // connection up. The kernel completes connections into the backlog on its own, which is why no
    // thread has to accept while the check runs.
    bool someone_connected() const {
        int client = ::accept(fd_, nullptr, nullptr);
        if (client < 0) return false;
        ::close(client);
        return true;
    }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

// The listener has to exist before the reply is set, because its port goes into the Location
// header. A missing version alone would not prove the point, since following the redirect would
// also end without a release; the listener shows that no connection was attempted.
TEST_F(ReleaseCheck, ARedirectAwayFromHttpsIsNotFollowed) {
    PlainListener plain;
    server->set_replies(
        json::array({{{"status", 302},
                      {"headers", {{"Location", "http://127.0.0.1:" + std::to_string(plain.port()) + "/latest"}}}}}));
    EXPECT_EQ(check().latest_runtime_version, std::nullopt);
    EXPECT_FALSE(plain.someone_connected());
    EXPECT_FALSE(context.cache->read());
}

// Works whether or not the variable is set where the tests run, since the expected address follows
// the same rule.
TEST(ReleaseCheckProduction, TheApiHostIsCompiledInUnlessTheStartEnvironmentNamesOne) {
    const auto settings = production_release_check_settings();
    // Compares addresses: production must share the one process-wide cache and not hold a copy of
    // it.
    EXPECT_EQ(settings.cache, &quorvane_latest_release_cache());
    EXPECT_TRUE(settings.ca_file.empty());
    const char* configured = std::getenv(release_api_base_url_variable);
    // An empty variable counts as unset and leaves the compiled-in address in force.
    EXPECT_EQ(settings.api_base_url,
              configured && *configured ? configured : std::string(default_release_api_base_url));
}

}  // namespace
}  // namespace qa::dashboard
