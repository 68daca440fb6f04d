/*
 * Turns a host name and port into socket addresses while bounding how long the caller waits. The
 * lookup runs on a detached thread that shares one heap block with the caller: the thread stores
 * its answer there and wakes the caller, or finds that the caller has left. A process-wide count
 * of lookups left behind is checked before another thread is started. Failures come back as text
 * in the result, with a separate mark when the resolver gave no answer.
 */
#include "qa/gateway/name_lookup.hpp"

#include <netdb.h>
#include <string.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

namespace qa::gateway {
namespace {

// Lookups given up on whose threads are still inside the resolver. Each
// costs a thread until the resolver answers; past this many a resolver that
// hangs would only pile up threads, so new lookups fail at once instead.
constexpr int most_abandoned_lookups = 16;
std::atomic<int> abandoned_lookups{0};

// Both the caller and the thread hold this through a shared_ptr, so whichever finishes last frees
// it. The mutex guards answer and abandoned.
struct PendingLookup {
    std::mutex mutex;
    std::condition_variable answered;
    // Empty until the thread is done. A failed lookup counts as an answer too, held as the error
    // of the inner Result.
    std::optional<Result<std::vector<ResolvedAddress>>> answer;
    bool abandoned = false;
};

std::string system_error_text(int error) {
    char buffer[256];
    // The GNU strerror_r may return a fixed string and leave buffer untouched, so the returned
    // pointer is what gets copied.
    return ::strerror_r(error, buffer, sizeof buffer);
}

}  // namespace

Result<std::vector<ResolvedAddress>> system_name_lookup(const std::string& host, std::uint16_t port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type, getaddrinfo may list the same address once for each type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (rc != 0) return fail(rc == EAI_SYSTEM ? system_error_text(errno) : std::string(::gai_strerror(rc)));
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addresses(found, &::freeaddrinfo);
    std::vector<ResolvedAddress> out;
    for (const addrinfo* entry = addresses.get(); entry; entry = entry->ai_next) {
        if (!entry->ai_addr || entry->ai_addrlen > sizeof(sockaddr_storage)) continue;
        ResolvedAddress address;
        address.family = entry->ai_family;
        address.socktype = entry->ai_socktype;
        address.protocol = entry->ai_protocol;
        std::memcpy(&address.address, entry->ai_addr, entry->ai_addrlen);
        address.length = entry->ai_addrlen;
        out.push_back(address);
    }
    return out;
}

HostLookup resolve_host_within(std::string_view host, std::uint16_t port, std::chrono::milliseconds timeout,
                               NameLookup lookup) {
    HostLookup result;
    if (abandoned_lookups.load() >= most_abandoned_lookups) {
        result.failure = "name lookup did not answer: " + std::to_string(most_abandoned_lookups) +
                         " earlier lookups are still waiting for the resolver";
        result.unanswered = true;
        return result;
    }

    auto pending = std::make_shared<PendingLookup>();
    try {
        // The thread can outlive this call, so it takes its own copy of the host text instead of
        // the caller's view.
        std::thread([pending, lookup = std::move(lookup), host = std::string(host), port] {
            std::optional<Result<std::vector<ResolvedAddress>>> answer;
            try {
                // An exception leaving a thread's function would end the whole process, so both
                // handlers turn it into an answer.
                answer.emplace(lookup(host, port));
            } catch (const std::exception& error) {
                answer.emplace(fail(std::string("name lookup failed: ") + error.what()));
            } catch (...) {
                answer.emplace(fail("name lookup failed"));
            }
            std::lock_guard lock(pending->mutex);
            pending->answer = std::move(answer);
            if (pending->abandoned) abandoned_lookups.fetch_sub(1);
            pending->answered.notify_all();
        }).detach();
    } catch (const std::system_error& error) {
        result.failure = std::string("could not start the name lookup: ") + error.what();
        return result;
    }

    std::unique_lock lock(pending->mutex);
    if (!pending->answered.wait_for(lock, timeout, [&] { return pending->answer.has_value(); })) {
        // Flag and count change under the mutex the thread needs to deliver, so it can't lower the
        // count before it was raised here.
        pending->abandoned = true;
        abandoned_lookups.fetch_add(1);
        result.failure = "name lookup did not answer within " + std::to_string(timeout.count()) + " ms";
        result.unanswered = true;
        return result;
    }
    auto& answer = *pending->answer;
    if (!answer) {
        result.failure = answer.error();
    } else if (answer->empty()) {
        result.failure = "the name has no address";
    } else {
        result.addresses = std::move(*answer);
    }
    return result;
}

}  // namespace qa::gateway
