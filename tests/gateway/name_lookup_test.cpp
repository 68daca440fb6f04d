// Host name lookups bounded by the caller's time-out, and what the session
// opener makes of a resolver that never answers or answers "no".
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "qa/gateway/name_lookup.hpp"
#include "qa/gateway/ssh_session.hpp"
#include "support/eventually.hpp"
#include "support/fake_env.hpp"

namespace qa::gateway {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::HasSubstr;

// Starts with a blank because it is added straight after the reason. Being a string_view, it is
// turned into a std::string before it is joined with +.
constexpr std::string_view hint =
    " Verify that the saved port is the SSH port and that the server is exposing OpenSSH on that port.";

// A resolver that hangs until the test lets it go; the lookups it holds
// finish when the gate opens (at the latest when the test ends).
class StuckResolver {
public:
    StuckResolver() : state_(std::make_shared<State>()) {}
    ~StuckResolver() { release(); }

    // The returned function holds its own share of the state. A lookup left behind may wake only
    // after the StuckResolver is gone, and it still needs the mutex, the condition and the flag.
    NameLookup lookup() const {
        return [state = state_](const std::string&, std::uint16_t) -> Result<std::vector<ResolvedAddress>> {
            std::unique_lock lock(state->mutex);
            ++state->calls;
            // Waiting gives up the mutex, so several lookups can be stuck at once and calls() does
            // not block. The predicate also covers a lookup that arrives after release(): open
            // stays true, so it returns at once.
            state->opened.wait(lock, [&] { return state->open; });
            return fail("released");
        };
    }
    int calls() const {
        std::lock_guard lock(state_->mutex);
        return state_->calls;
    }
    void release() {
        std::lock_guard lock(state_->mutex);
        state_->open = true;
        state_->opened.notify_all();
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable opened;
        bool open = false;
        int calls = 0;
    };
    std::shared_ptr<State> state_;
};

// Port and address go in network byte order, as the socket calls expect. The bytes are copied into
// the general address field, and length tells how many of them count.
ResolvedAddress loopback(std::uint16_t port) {
    ResolvedAddress address;
    sockaddr_in ipv4{};
    ipv4.sin_family = AF_INET;
    ipv4.sin_port = htons(port);
    ipv4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::memcpy(&address.address, &ipv4, sizeof ipv4);
    address.length = sizeof ipv4;
    address.family = AF_INET;
    address.socktype = SOCK_STREAM;
    return address;
}

TEST(NameLookup, ResolverThatNeverAnswersIsLeftBehindAtTheDeadline) {
    StuckResolver resolver;
    const auto started = Clock::now();
    auto found = resolve_host_within("hangs.example", 22, 200ms, resolver.lookup());
    const auto took = Clock::now() - started;
    EXPECT_FALSE(found.ok());
    // Separates silence from a negative answer. In the tests below, the session opener stops after
    // the first but goes on to the next port after the second.
    EXPECT_TRUE(found.unanswered);
    EXPECT_EQ(found.failure, "name lookup did not answer within 200 ms");
    EXPECT_TRUE(found.addresses.empty());
    EXPECT_GE(took, 200ms);
    EXPECT_LT(took, 5s);
}

TEST(NameLookup, AnswersPassThroughUnchanged) {
    auto refused = resolve_host_within("nowhere.example", 22, 5s,
                                       [](const std::string&, std::uint16_t) -> Result<std::vector<ResolvedAddress>> {
                                           return fail("Name or service not known");
                                       });
    EXPECT_EQ(refused.failure, "Name or service not known");
    EXPECT_FALSE(refused.unanswered);

    // An empty list is an answer but no success: ok() is false without unanswered being set.
    auto empty = resolve_host_within("empty.example", 22, 5s,
                                     [](const std::string&, std::uint16_t) -> Result<std::vector<ResolvedAddress>> {
                                         return std::vector<ResolvedAddress>{};
                                     });
    EXPECT_FALSE(empty.ok());
    EXPECT_FALSE(empty.unanswered);

    // Borrowed by the lambda, which works because the lookup answers at once; one left behind at
    // the deadline could write to it after the test ended.
    std::string asked;
    auto found =
        resolve_host_within("here.example", 2222, 5s,
                            [&](const std::string& host, std::uint16_t port) -> Result<std::vector<ResolvedAddress>> {
                                asked = host + ":" + std::to_string(port);
                                return std::vector<ResolvedAddress>{loopback(port)};
                            });
    ASSERT_TRUE(found.ok()) << found.failure;
    EXPECT_EQ(asked, "here.example:2222");
    ASSERT_EQ(found.addresses.size(), 1u);
    EXPECT_EQ(found.addresses[0].family, AF_INET);
}

TEST(NameLookup, SystemResolverFindsLoopbackAddresses) {
    // A numeric address needs no name server, so the result does not depend on the network.
    auto found = resolve_host_within("127.0.0.1", 2222, 5s);
    ASSERT_TRUE(found.ok()) << found.failure;
    ASSERT_FALSE(found.addresses.empty());
    sockaddr_in ipv4{};
    std::memcpy(&ipv4, &found.addresses[0].address, sizeof ipv4);
    EXPECT_EQ(ntohs(ipv4.sin_port), 2222);
}

TEST(NameLookup, StuckLookupsDoNotPileUpThreadsWithoutEnd) {
    StuckResolver resolver;
    // Left behind one after another, each holding a thread in the resolver.
    int abandoned = 0;
    std::string refusal;
    // Ends at the first failure text that is not the time-out. If the limit were 8, lookups 0 to 7
    // would time out and the next would be refused with abandoned at 8. The checks below accept a
    // limit anywhere from 1 to 99.
    for (; abandoned < 100; ++abandoned) {
        auto found = resolve_host_within("hangs.example", 22, 20ms, resolver.lookup());
        ASSERT_TRUE(found.unanswered);
        if (found.failure != "name lookup did not answer within 20 ms") {
            refusal = found.failure;
            break;
        }
    }
    EXPECT_GT(abandoned, 0);
    EXPECT_LT(abandoned, 100) << "every lookup started a thread of its own";
    EXPECT_THAT(refusal, HasSubstr("earlier lookups are still waiting for the resolver"));
    // Not an exact count, since a thread may not have reached the resolver yet when its caller
    // gives up.
    EXPECT_LE(resolver.calls(), abandoned) << "a refused lookup still reached the resolver";

    // Once the resolver answers, the threads finish and lookups start again.
    resolver.release();
    // Released threads need a moment to finish, and until then a lookup can still be refused, so
    // it is repeated for up to 10 seconds.
    EXPECT_TRUE(test::eventually([] { return resolve_host_within("127.0.0.1", 22, 5s).ok(); }, 10s));
}

// --- What the session opener makes of it ---

TEST(SshSessionNameLookup, ResolverThatNeverAnswersEndsTheOpenerAtOnce) {
    test::FakeEnvironment env;
    StuckResolver resolver;
    const auto started = Clock::now();
    auto session = open_ssh_session_with_auth_timeout("hangs.example", 2200, "someone", std::nullopt, "pw",
                                                      std::nullopt, 300ms, resolver.lookup());
    const auto took = Clock::now() - started;
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error(),
              "failed to connect to hangs.example:2200: name lookup did not answer within 300 ms" + std::string(hint));
    // Not asked again for the other ports, which would multiply the wait.
    EXPECT_EQ(resolver.calls(), 1);
    EXPECT_LT(took, 5s);
}

TEST(SshSessionNameLookup, ResolverThatAnswersNoKeepsTheSearchThroughThePorts) {
    test::FakeEnvironment env;
    std::vector<std::string> asked;
    std::mutex mutex;
    // The mutex guards asked because the lookup may run on a thread other than the test's.
    NameLookup says_no = [&](const std::string& host, std::uint16_t port) -> Result<std::vector<ResolvedAddress>> {
        std::lock_guard lock(mutex);
        asked.push_back(host + ":" + std::to_string(port));
        return fail("Name or service not known");
    };
    // The blanks around the host must be gone both from what the resolver is asked and from the
    // message.
    auto session = open_ssh_session_with_auth_timeout(" nowhere.example ", 2200, "someone", std::nullopt, "pw",
                                                      std::nullopt, 2s, says_no);
    ASSERT_FALSE(session);
    // The message names the last port tried, 22022, with its reason, and then lists all four in
    // the order of the attempts, the requested port first.
    EXPECT_EQ(session.error(),
              "failed to connect to nowhere.example:22022: Name or service not known"
              " Tried SSH ports: 2200, 22, 2222, 22022." +
                  std::string(hint));
    std::lock_guard lock(mutex);
    EXPECT_EQ(asked, (std::vector<std::string>{"nowhere.example:2200", "nowhere.example:22", "nowhere.example:2222",
                                               "nowhere.example:22022"}));
}

}  // namespace
}  // namespace qa::gateway
