// Removing the gateway: the uninstall script that ships with this build, run
// on this machine as a child process, or staged on a remote host in a private
// temporary folder, run there and removed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "qa/app_handle.hpp"
#include "qa/gateway/simple_result.hpp"
#include "qa/lifecycle/requests.hpp"
#include "qa/record.hpp"
#include "qa/result.hpp"

namespace qa::lifecycle {

// The uninstall commands answer `success` true only: their failures are error texts.
using UninstallQuorvaneResponse = gateway::SimpleResultResponse;

inline constexpr std::string_view uninstall_script_id = "uninstall_quorvane";

// What a script printed as one text: standard output and standard error,
// each read as UTF-8 (invalid sequences replaced) and trimmed, the non-empty
// ones joined by a line feed, standard output first.
std::string script_output_text(std::string_view stdout_bytes, std::string_view stderr_bytes);

// This machine's uninstall script, run by /bin/bash with empty input and an
// upper bound of `timings.uninstall_script_timeout`.
Result<UninstallQuorvaneResponse> uninstall_quorvane_local(const AppHandle& app);
Result<UninstallQuorvaneResponse> uninstall_quorvane_local_from(const AppHandle& app,
                                                                const std::filesystem::path& scripts_root);

// The target's uninstall script on the host. The host, the user name, the
// target and the script are checked before any connection. The script and the
// files it shares with the install steps are staged in a private folder on
// the host and run there by /bin/bash (gateway/remote_scripts.hpp), in one
// command, which may stay silent for `timings.remote_uninstall_silence_limit`;
// the folder is gone afterwards, also after a failure.
Result<UninstallQuorvaneResponse> uninstall_quorvane_remote(const AppHandle& app,
                                                            const UninstallRemoteQuorvaneRequest& request);
Result<UninstallQuorvaneResponse> uninstall_quorvane_remote_from(const AppHandle& app,
                                                                 const UninstallRemoteQuorvaneRequest& request,
                                                                 const std::filesystem::path& scripts_root);

}  // namespace qa::lifecycle
