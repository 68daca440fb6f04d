/*
 * Reads, writes and edits a configuration document on a remote host by running scripts over an SSH
 * session. An edit goes round a loop: read the document, let a callback compute the new text, then
 * run a write script that is also given the output of that read, so that it can report a change
 * made in between. On such a report the loop starts again from a fresh read. The functions taking
 * a connection request open a session for the one call and pass it on to the steps that work on an
 * existing session.
 */
#include "qa/gateway/remote_config_store.hpp"

#include <nlohmann/json.hpp>

#include "qa/gateway/json5.hpp"
#include "qa/gateway/output.hpp"
#include "qa/gateway/remote_exec.hpp"
#include "qa/gateway/remote_scripts.hpp"
#include "qa/text.hpp"

namespace qa::gateway {
namespace {

using json = nlohmann::json;

// The remote document read for an edit: none is an empty object; the text
// is read as strict JSON first, then as JSON5.
Result<json> document_for_save(const std::optional<std::string>& text) {
    // Only a missing document becomes an empty object here; a blank one still goes to the parsers,
    // unlike in document_for_sanitize.
    if (!text) return json::object();
    if (auto strict = parse_strict_json(*text)) return std::move(*strict);
    auto lenient = parse_json5(*text);
    if (!lenient) return fail("failed to parse remote quorvane config: " + lenient.error());
    return std::move(*lenient);
}

// The same for sanitising, which reads JSON5 first and reports the strict
// reader's complaint.
Result<json> document_for_sanitize(const std::optional<std::string>& text) {
    if (!text || is_blank_config_text(*text)) return json::object();
    if (auto lenient = parse_json5(*text)) return std::move(*lenient);
    // Reached only when JSON5 failed. A strict success is still accepted; otherwise this second
    // reading supplies the error text.
    auto strict = parse_strict_json(*text);
    if (!strict) return fail("failed to parse remote quorvane config: " + strict.error());
    return std::move(*strict);
}

// One read in two forms: text is what an edit works on, while as_read goes back unaltered to the
// write script for comparison.
struct RemoteRead {
    std::string as_read;              // the read command's whole output
    std::optional<std::string> text;  // the document's text, none when there is none
};

Result<RemoteRead> read_remote_config(SshSession& session) {
    auto capture = run_remote_script(session, remote_config_read_script());
    if (!capture) return std::move(capture).take_error();
    // A script that ran but failed is still a successful capture, so the exit status needs its own
    // check.
    if (capture->exit_status != 0) {
        std::string text = "remote command failed with exit code " + std::to_string(capture->exit_status);
        std::string_view error = trim_white_space(capture->stderr_text);
        if (!error.empty()) text += ": " + std::string(error);
        return fail(std::move(text));
    }
    // The text is extracted before the next line moves stdout_text away; the other order would
    // read a moved-from string.
    auto text = remote_config_text_from_output(capture->stdout_text);
    return RemoteRead{std::move(capture->stdout_text), std::move(text)};
}

// Runs the write script; none when it found the document changed since `as_read`.
Result<std::optional<WrittenConfigPaths>> run_write_script(SshSession& session, std::string_view text,
                                                           std::optional<std::string_view> as_read,
                                                           const Timings& timings) {
    auto capture =
        run_remote_script(session, remote_config_write_script(text, timings.config_document_lock_wait, as_read));
    if (!capture) return std::move(capture).take_error();
    if (capture->exit_status != 0) {
        std::string failure = ended_command_failure("failed to write remote quorvane config", capture->exit_status,
                                                    capture->stderr_text, ": ");
        return fail(std::move(failure));
    }
    // Three outcomes leave this function: an error, an empty optional for a conflict the caller
    // may retry, and the written paths.
    if (remote_config_changed(capture->stdout_text)) return std::optional<WrittenConfigPaths>();
    return std::optional<WrittenConfigPaths>(written_paths_from_remote_output(capture->stdout_text));
}

// A document that keeps changing under us is given up after this many reads.
constexpr int max_rewrite_attempts = 8;

}  // namespace

Result<std::optional<std::string>> read_remote_quorvane_config_text(SshSession& session) {
    auto read = read_remote_config(session);
    if (!read) return std::move(read).take_error();
    return std::move(read->text);
}

Result<std::optional<std::string>> load_remote_quorvane_config_json_from_connection(
    const RemoteQuorvaneConnectionRequest& connection) {
    auto session = open_ssh_session(connection, default_ssh_timeout);
    if (!session) return std::move(session).take_error();
    return read_remote_quorvane_config_text(*session);
}

Result<WrittenConfigPaths> write_remote_quorvane_config_text(SshSession& session, std::string_view text,
                                                             const Timings& timings) {
    // Passing no earlier output makes this a write without a comparison, so it replaces whatever
    // document is there.
    auto written = run_write_script(session, text, std::nullopt, timings);
    if (!written) return std::move(written).take_error();
    // The first star unwraps the Result, the second the optional. The second relies on the script
    // reporting no conflict when it was given nothing to compare with.
    return std::move(**written);
}

Result<WrittenConfigPaths> write_remote_quorvane_config_json(const RemoteQuorvaneConnectionRequest& connection,
                                                             std::string_view text, const Timings& timings) {
    auto session = open_ssh_session(connection, default_ssh_timeout, timings);
    if (!session) return std::move(session).take_error();
    return write_remote_quorvane_config_text(*session, text, timings);
}

// The callback may run several times, each time with newly read text, so it must work from its
// argument and not build on an earlier attempt. Returning none from it means there is nothing to
// write, and the result is then none as well.
Result<std::optional<WrittenConfigPaths>> rewrite_remote_quorvane_config(SshSession& session,
                                                                         const RemoteConfigRewrite& rewrite,
                                                                         const Timings& timings) {
    for (int attempt = 1;; ++attempt) {
        auto read = read_remote_config(session);
        if (!read) return std::move(read).take_error();
        auto text = rewrite(read->text);
        if (!text) return std::move(text).take_error();
        if (!*text) return std::optional<WrittenConfigPaths>();
        // The whole output of this attempt's read is sent along, so the comparison is with the
        // very state that the new text was computed from.
        auto written = run_write_script(session, **text, read->as_read, timings);
        if (!written) return std::move(written).take_error();
        // An empty optional means a conflict, which falls through to the attempt check and, below
        // the limit, to another read.
        if (*written) return written;
        // Checked after the write, so the eighth attempt still gets its full try; only when it too
        // meets a conflict does the call fail, reporting 8 times.
        if (attempt == max_rewrite_attempts) {
            return fail("failed to write remote quorvane config: another program changed it " +
                        std::to_string(attempt) + " times while it was being written");
        }
    }
}

Result<WrittenConfigPaths> save_remote_quorvane_config(const RemoteQuorvaneConnectionRequest& connection,
                                                       const ConfigEdit& edit, const Timings& timings) {
    auto session = open_ssh_session(connection, default_ssh_timeout, timings);
    if (!session) return std::move(session).take_error();
    auto written = rewrite_remote_quorvane_config(
        *session,
        [&](const std::optional<std::string>& text) -> Result<std::optional<std::string>> {
            auto document = document_for_save(text);
            if (!document) return std::move(document).take_error();
            // Valid JSON can also be an array or a plain value. Such a document is dropped and the
            // edit starts from an empty object.
            if (!document->is_object()) *document = json::object();
            // The edit changes the parsed document in place. An error here leaves the loop before
            // any write script has run in this attempt.
            if (auto edited = apply_config_edit(edit, *document); !edited) return std::move(edited).take_error();
            auto new_text = config_file_text(*document);
            if (!new_text) return fail("failed to serialize config: " + new_text.error());
            return std::optional<std::string>(std::move(*new_text));
        },
        timings);
    if (!written) return std::move(written).take_error();
    // The callback above returns either an error or a text, never none, so a successful rewrite
    // holds paths and the second star is valid.
    return std::move(**written);
}

Result<void> sanitize_remote_quorvane_config(const RemoteQuorvaneConnectionRequest& connection,
                                             const Timings& timings) {
    auto session = open_ssh_session(connection, default_ssh_timeout, timings);
    if (!session) return std::move(session).take_error();
    // Picks the overload that takes a session, which does the work.
    return sanitize_remote_quorvane_config(*session, timings);
}

Result<void> sanitize_remote_quorvane_config(SshSession& session, const Timings& timings) {
    auto written = rewrite_remote_quorvane_config(
        session,
        [](const std::optional<std::string>& text) -> Result<std::optional<std::string>> {
            auto document = document_for_sanitize(text);
            if (!document) return std::move(document).take_error();
            // When sanitising reports no change, none ends the loop without a write, so the remote
            // document keeps its exact text, formatting included.
            if (!sanitize_config_document(*document)) return std::optional<std::string>();
            auto new_text = config_file_text(*document);
            if (!new_text) return fail("failed to serialize remote quorvane config: " + new_text.error());
            return std::optional<std::string>(std::move(*new_text));
        },
        timings);
    if (!written) return std::move(written).take_error();
    // Written paths and nothing to write both count as success here; the caller isn't told which
    // it was.
    return {};
}

}  // namespace qa::gateway
