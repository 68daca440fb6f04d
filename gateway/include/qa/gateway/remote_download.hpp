// Copying one file from a remote host over an open session (SCP: the host's
// `scp -f`, spoken with over one command channel).
#pragma once

#include <filesystem>
#include <string_view>

#include "qa/gateway/ssh_session.hpp"
#include "qa/result.hpp"

namespace qa::gateway {

// Receives the regular file at `remote_path` on the host into `local_path`,
// which appears whole or not at all: the bytes go to a new private file
// (0600, created exclusively beside the target), are flushed to disk and
// only then renamed over the target. The transfer runs as a remote command
// (remote_exec.hpp): silence is bounded by the session's time-out, the host
// is watched with keepalives, and a transfer given up ends on the host. The
// remote path reaches the host's shell single-quoted; `~` is not expanded.
//
// Failures, after which neither the target nor a temporary file is left:
// "failed to download remote file 'PATH': REASON" (the host refused, for
// example "No such file or directory", or the transfer broke off),
// "failed to create local file 'PATH': REASON", "failed to write local file
// 'PATH': REASON".
Result<void> download_remote_file(SshSession& session, std::string_view remote_path,
                                  const std::filesystem::path& local_path);

}  // namespace qa::gateway
