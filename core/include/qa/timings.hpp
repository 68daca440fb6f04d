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
    // How long one read of the runtime's skills (a `quorvane skills` run, a program probe,
    // `which`) may run before it is ended; also the SSH time-out of the remote skills read,
    // longer than the `timeout 45` the host puts on each of its runs.
    ms skills_status_timeout{std::chrono::seconds{60}};
    // How long a skill installation (the gateway's installer under `node`, `skarvel install`,
    // a package-manager line) may run, or stay silent on a remote host, before it is ended.
    ms skill_install_timeout{std::chrono::minutes{15}};
};

// The production values; one shared instance.
std::shared_ptr<const Timings> production_timings();

}  // namespace qa
