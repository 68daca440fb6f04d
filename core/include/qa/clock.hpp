// Time as operations see it. Production reads the system's clocks and really
// sleeps; tests hand operations a clock they move themselves, so a pause of
// seconds or a cache that lasts half an hour is checked without waiting.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

namespace qa {

class Clock {
public:
    virtual ~Clock() = default;
    // Wall time: time stamps, file names, ages of cached answers.
    virtual std::chrono::system_clock::time_point now() const = 0;
    // Monotonic time: deadlines and intervals.
    virtual std::chrono::steady_clock::time_point steady_now() const = 0;
    // A pause an operation makes on purpose (between steps, between polls).
    virtual void sleep_for(std::chrono::milliseconds pause) const = 0;
};

// The system's clocks; one shared instance.
std::shared_ptr<const Clock> system_clock();

// Milliseconds and whole seconds since the Unix epoch of `clock`'s wall time;
// 0 for a clock set before 1970, so a time stamp in a name or a marker never
// carries a sign.
std::uint64_t unix_millis(const Clock& clock);
std::uint64_t unix_seconds(const Clock& clock);

// Ids made of the time they were issued (an installation run, a login
// session), unique among those of one issuer: an id asked for within the
// same millisecond as the one before takes the next millisecond not issued
// yet, so two starts in one millisecond never share an id. Safe to use from
// several threads at once; each kind of id has an issuer of its own.
class MillisecondIds {
public:
    std::int64_t next(const Clock& clock);

private:
    std::atomic<std::int64_t> last_issued_{-1};
};

}  // namespace qa
