// Installing a skill by one of the installers the runtime names: on this
// machine through the gateway package's own skills installer module, run by
// `node` with a small module script of ours; on a remote host through the
// skill-hub tool `skarvel install`.
#pragma once

#include <filesystem>
#include <string_view>

#include "qa/gateway/remote_connection.hpp"
#include "qa/result.hpp"
#include "qa/timings.hpp"

namespace qa {
struct AppHandle;
}

namespace qa::skills {

// The ES module script that node runs with `-e`: it reads the gateway's
// configuration from standard input, loads dist/skills-install-*.js of the
// package root (the first name in sorted order), calls its install function
// and prints the result as JSON. Embedded into the executable.
std::string_view skill_installer_module_script();

// The gateway package's root from the canonical path of its command: the
// folder of a `quorvane.mjs` (any letter case), else
// <prefix>/lib/node_modules/quorvane for <prefix>/bin/quorvane.
Result<std::filesystem::path> resolve_quorvane_cli_root(const std::filesystem::path& canonical_binary);

// Finds the package from `quorvane` on the PATH (`which`), hands node the
// configuration on standard input and the package root, skill name, install
// id and workspace folder as arguments, and reads the JSON result: success
// only when its `ok` is true. `which` is bounded by
// timings.skills_status_timeout, node by timings.skill_install_timeout.
Result<void> run_quorvane_skill_install_with_module(const AppHandle& app, std::string_view skill_name,
                                                    std::string_view install_id);

// `skarvel install '<id>'` on the host; a run silent for longer than
// timings.skill_install_timeout fails. Another exit status than 0 fails
// with "remote skill install failed (exit code: N). OUTPUT".
Result<void> run_remote_skill_install(const gateway::RemoteQuorvaneConnectionRequest& connection,
                                      std::string_view install_id, const Timings& timings = *production_timings());

}  // namespace qa::skills
