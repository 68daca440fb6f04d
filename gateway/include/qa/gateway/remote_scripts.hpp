// Scripts of ours that a host runs. Every one goes the same way: the wrapper
// scripts/remote/run_staged.sh, started through `sh -c` on the command line,
// receives the script and the files it needs on its standard input, writes
// them into a fresh private folder (mktemp -d), runs the script with the
// interpreter its first line names and removes the folder on every way out
// (a signal ends it with 128 + its number). No shell text is made here: the
// files are bytes, the names, sizes and arguments single-quoted words.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "qa/gateway/remote_exec.hpp"
#include "qa/gateway/ssh_session.hpp"
#include "qa/result.hpp"

namespace qa::gateway {

// One file written into the private folder: a script, a file it sources, or
// data it reads (a document, which never appears on a command line).
struct StagedFile {
    std::string name;  // a plain file name: no '/', not starting with '.'
    std::string bytes;
};

struct RemoteScript {
    // Names the folder: /tmp/quorvane-assistant-<label>-XXXXXXXXXX.
    std::string label;
    // The file among `files` that runs.
    std::string script;
    std::vector<StagedFile> files;
    std::vector<std::string> arguments;
};

// The command line that runs `script` through the wrapper; its standard input
// must be remote_script_input(script).
std::string remote_script_command(const RemoteScript& script);
// The bytes of every file, one after another.
std::string remote_script_input(const RemoteScript& script);

// A command line that writes `files` (on its standard input, as
// remote_script_input gives them) into a fresh private folder named for
// `label` and prints its path, leaving it for the caller to remove. A host
// without /bin/bash, where a staged file is a bash script, is refused with
// exit status 127 and a text that says so.
std::string remote_staging_command(std::string_view label, const std::vector<StagedFile>& files);

// The script run on `session` (errors as ssh_exec_capture's; a non-zero
// status is no error).
Result<RemoteCommandCapture> run_remote_script(SshSession& session, const RemoteScript& script);
// The same, its output lines streamed and its silence bounded as
// ssh_exec_streamed does.
Result<RemoteCommandCapture> run_remote_script_streamed(SshSession& session, const RemoteScript& script,
                                                        const RemoteLineHandlers& handlers,
                                                        const RemoteStreamOptions& options);

// The scripts of scripts/remote/, compiled in (gateway/CMakeLists.txt).
namespace remote_scripts {
std::string_view run_staged();
std::string_view read_config();
std::string_view write_config();
std::string_view host_dates();
std::string_view list_backups();
std::string_view delete_backup();
std::string_view system_health();
std::string_view role_profile();
}  // namespace remote_scripts

// A script of scripts/remote/ as the one file of a RemoteScript.
RemoteScript embedded_remote_script(std::string_view label, std::string_view file_name, std::string_view text,
                                    std::vector<std::string> arguments = {});

}  // namespace qa::gateway
