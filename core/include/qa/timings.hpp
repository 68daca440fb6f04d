// Every pause and bound an operation waits on, in one record whose defaults
// are the production values. Operations read them from the application handle
// (or take the record as a parameter); tests pass shorter ones, so nothing in
// a test waits for seconds and no bound is hidden in a function body.
//
// A subsystem that needs a new wait adds its field here, with its production
// value and a line on what waits on it.
#pragma once

#include <chrono>
#include <memory>

namespace qa {

struct Timings {
    using ms = std::chrono::milliseconds;

    // How long the latest gateway release found stays the answer.
    ms release_cache_ttl{std::chrono::minutes{30}};
    // How long a channel registration (`quorvane channels add`) may run before it is ended.
    ms channel_registration_timeout{std::chrono::minutes{2}};
    // How long `quorvane agents list --json` may run on this machine before it is ended.
    ms agents_list_timeout{std::chrono::seconds{60}};
    // How long `quorvane agents add` or `agents delete` may run on this machine before it is ended.
    ms agent_change_timeout{std::chrono::minutes{2}};
};

// The production values; one shared instance.
std::shared_ptr<const Timings> production_timings();

}  // namespace qa
