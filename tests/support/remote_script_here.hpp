// A script for a host run on this machine as a host's login shell runs it:
// its command line through sh, its files on standard input. The wrapper, the
// script and its files all run for real; only SSH is left out.
#pragma once

#include <chrono>

#include "qa/gateway/remote_scripts.hpp"
#include "qa/platform/process.hpp"
#include "qa/result.hpp"

namespace qa::test {

inline Result<platform::ProcessOutcome> run_remote_script_here(const gateway::RemoteScript& script,
                                                               std::chrono::milliseconds timeout = std::chrono::seconds{
                                                                   60}) {
    platform::ProcessRequest request;
    request.argv = {"sh", "-c", gateway::remote_script_command(script)};
    request.stdin_text = gateway::remote_script_input(script);
    request.timeout = timeout;
    return platform::run_process(request);
}

}  // namespace qa::test
