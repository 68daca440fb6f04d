// The gateway's configuration document on a remote host:
// $HOME/.quorvane/quorvane.json of the SSH user. Each operation that takes a
// connection opens its own session (40 s time-out) and drops it; the forms
// that take a session serve callers that already hold one.
//
// The document often holds API keys and tokens, so it reaches the host on the
// remote shell's standard input, never inside a command line that every user
// of the host could read with ps; the remote folder and files are created
// with umask 077. Every write first copies an existing file to
// quorvane.backup-<unix seconds>.json beside it (seconds of the host's clock).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "qa/gateway/config_document.hpp"
#include "qa/gateway/remote_connection.hpp"
#include "qa/gateway/ssh_session.hpp"
#include "qa/result.hpp"
#include "qa/timings.hpp"

namespace qa::gateway {

// The document's text as the host has it, or none when there is no document
// (no file, a blank one, or exactly the not-found marker). Fails with
// "remote command failed with exit code N: STDERR" (": STDERR" left out when
// blank); session and channel errors pass through.
Result<std::optional<std::string>> read_remote_quorvane_config_text(SshSession& session);
Result<std::optional<std::string>> load_remote_quorvane_config_json_from_connection(
    const RemoteQuorvaneConnectionRequest& connection);

// For the remote-only requests that carry the connection fields at their top
// level (their `connection` member).
template <class FlatRemoteRequest>
Result<std::optional<std::string>> load_remote_quorvane_config_json(const FlatRemoteRequest& request) {
    return load_remote_quorvane_config_json_from_connection(request.connection);
}

// Writes `text` as the document (one final line feed in the file), after the
// backup copy; answers the paths the host reported. Fails with
// "failed to write remote quorvane config (exit code: N): STDERR" (": STDERR"
// left out when blank) when any step fails on the host. The host's lock is
// waited for at most `timings.config_document_lock_wait`, as this machine's.
Result<WrittenConfigPaths> write_remote_quorvane_config_text(SshSession& session, std::string_view text,
                                                             const Timings& timings = *production_timings());
Result<WrittenConfigPaths> write_remote_quorvane_config_json(const RemoteQuorvaneConnectionRequest& connection,
                                                             std::string_view text,
                                                             const Timings& timings = *production_timings());

// A writer's change on a host: the document's new text for its text as read
// (none: there is no document), or none to leave it as it is; a failure ends
// the write with that text.
using RemoteConfigRewrite = std::function<Result<std::optional<std::string>>(const std::optional<std::string>& text)>;

// The read-modify-write of every writer on a host, over one session: reads
// the document, hands it to `rewrite` and writes the new text with the backup
// copy, the host's lock held and the document compared with what was read
// (remote_config_write_script); when another writer came in between, it reads
// again and `rewrite` runs on the new text, so that change stays. Answers
// the written paths, none when `rewrite` wrote nothing.
Result<std::optional<WrittenConfigPaths>> rewrite_remote_quorvane_config(
    SshSession& session, const RemoteConfigRewrite& rewrite, const Timings& timings = *production_timings());

// The save cycle of the configuration editors on a host: read (no document:
// an empty object), parse as JSON then JSON5 ("failed to parse remote
// quorvane config: ..."), make it an object, apply `edit`, write it back
// pretty-printed with the backup copy. One session for the read and the write.
Result<WrittenConfigPaths> save_remote_quorvane_config(const RemoteQuorvaneConnectionRequest& connection,
                                                       const ConfigEdit& edit,
                                                       const Timings& timings = *production_timings());

// Removes the onboarding flags and applies the gateway's runtime defaults;
// writes (with the backup copy) only when that changed something.
Result<void> sanitize_remote_quorvane_config(const RemoteQuorvaneConnectionRequest& connection,
                                             const Timings& timings = *production_timings());
Result<void> sanitize_remote_quorvane_config(SshSession& session, const Timings& timings = *production_timings());

}  // namespace qa::gateway
