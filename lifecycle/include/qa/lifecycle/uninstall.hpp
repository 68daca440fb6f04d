// Removing the gateway: the uninstall script that ships with this build, run
// on this machine as a child process, or sent to a remote host inside a small
// wrapper that one SSH command writes to a private temporary file, runs and
// removes.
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
// target and the script are checked before any connection. On one session, a
// private folder is made on the host, the files the script shares with the
// install steps are written into it (on the writing command's standard input:
// they are too long for a command line), and the wrapper runs as one command,
// which may stay silent for `timings.remote_uninstall_silence_limit`.
Result<UninstallQuorvaneResponse> uninstall_quorvane_remote(const AppHandle& app,
                                                            const UninstallRemoteQuorvaneRequest& request);
Result<UninstallQuorvaneResponse> uninstall_quorvane_remote_from(const AppHandle& app,
                                                                 const UninstallRemoteQuorvaneRequest& request,
                                                                 const std::filesystem::path& scripts_root);

// "__QUORVANE_UNINSTALL_SCRIPT_<millis>__", with "_X" appended for as long
// as `script_text` contains it.
std::string uninstall_heredoc_marker(std::string_view script_text, std::uint64_t unix_millis);

// The POSIX shell text that the remote user's shell runs: the script written
// through a quoted here-document into `folder` (a private folder made for this
// run, which already holds the files the script shares with the install steps),
// run by /bin/bash with empty input, the folder removed on every way out, and
// the script's own exit status as the wrapper's.
std::string remote_uninstall_wrapper(std::string_view script_text, std::string_view marker, std::string_view folder);

}  // namespace qa::lifecycle
