// The local `ssh` for logins that need a person or a live output stream: a
// command line for a terminal window, or a child process to run hidden. With
// a password, `expect` types it (see expect_scripts.hpp); with a private key,
// `ssh` reads it from a file that is removed as soon as `ssh` has connected.
// Secrets reach the programs only through 0600 files, never their arguments.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qa/gateway/remote_connection.hpp"
#include "qa/result.hpp"
#include "qa/timings.hpp"

namespace qa::gateway {

// A child process to launch: `program` from the inherited PATH with `args`,
// no shell. Whoever runs it deletes each of `temp_files` once it has ended or
// could not start (remove_temp_files).
struct ProcessSpec {
    std::string program;  // "ssh" or "expect"
    std::vector<std::string> args;
    std::vector<std::filesystem::path> temp_files;
};

// A command line for the shell of a new terminal window, and the files it
// wrote. The line removes those files itself when it ends, also when the
// window is closed early (through scripts/terminal/run_then_remove.sh of the
// scripts root); a caller whose window did not open removes them.
struct TerminalCommand {
    std::string command_line;
    std::vector<std::filesystem::path> temp_files;
};

// `ssh` to the connection's host running `remote_command`, optionally with
// the local port `tunnel_port` forwarded to the same port on the host's
// loopback. The method is the connection's `authMethod` trimmed and
// lower-cased: "ssh" logs in with `sshPrivateKey` (without one, `ssh` asks in
// the window); anything else, an absent method included, is a password login
// through `expect` and needs `password`. `ssh` and `expect` are looked up in
// the login shell within timings.local_program_probe_timeout, and our stale
// secret files (sweep_stale_secret_files) are removed before any is written.
// A line with files runs scripts/terminal/run_then_remove.sh of `scripts_root`
// ("missing terminal login script 'PATH'" where it is not there).
Result<TerminalCommand> build_remote_ssh_terminal_command(const RemoteQuorvaneConnectionRequest& connection,
                                                          std::string_view remote_command,
                                                          const std::filesystem::path& scripts_root,
                                                          std::optional<std::uint16_t> tunnel_port = std::nullopt,
                                                          const Timings& timings = *production_timings());

// The same login as a hidden child process ("ssh", or "expect" with its
// script for a password login), without a tunnel.
Result<ProcessSpec> build_remote_ssh_process_spec(const RemoteQuorvaneConnectionRequest& connection,
                                                  std::string_view remote_command,
                                                  const Timings& timings = *production_timings());

// Opens a new terminal window running `command_line`, watching its program
// for timings.terminal_start_watch; "failed to open Terminal for OAuth
// login: CAUSE" when it cannot be started, "... (exit code: N)" when it ends
// with a failure while watched (N "unknown" after a signal).
Result<void> try_open_terminal_for_oauth_login(std::string_view command_line,
                                               const Timings& timings = *production_timings());

// What the local provider login answers once its terminal window is open.
std::string terminal_oauth_hint_message();

// Deletes each file, ignoring those already gone and any failure.
void remove_temp_files(const std::vector<std::filesystem::path>& files);

}  // namespace qa::gateway
