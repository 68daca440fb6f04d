#include "qa/gateway/remote_config_store.hpp"

#include <chrono>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "qa/gateway/json5.hpp"
#include "qa/gateway/output.hpp"
#include "qa/gateway/remote_exec.hpp"

namespace qa::gateway {
namespace {

using json = nlohmann::json;

// The write script carries the document inside a here-document; it is fed to
// a shell on standard input, so the command line the host sees (and shows to
// its other users) is only this.
constexpr std::string_view remote_script_shell = "sh -s";

std::uint64_t unix_millis_now() {
    auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
    return millis > 0 ? static_cast<std::uint64_t>(millis) : 0;
}

// Reads the remote document for an edit: none is an empty object; the text
// is read as strict JSON first, then as JSON5.
Result<json> remote_document_for_save(SshSession& session) {
    auto text = read_remote_quorvane_config_text(session);
    if (!text) return std::move(text).take_error();
    if (!*text) return json::object();
    if (auto strict = parse_strict_json(**text)) return std::move(*strict);
    auto lenient = parse_json5(**text);
    if (!lenient) return fail("failed to parse remote quorvane config: " + lenient.error());
    return std::move(*lenient);
}

// The same for sanitising, which reads JSON5 first and reports the strict
// reader's complaint.
Result<json> remote_document_for_sanitize(SshSession& session) {
    auto text = read_remote_quorvane_config_text(session);
    if (!text) return std::move(text).take_error();
    if (!*text || is_blank_config_text(**text)) return json::object();
    if (auto lenient = parse_json5(**text)) return std::move(*lenient);
    auto strict = parse_strict_json(**text);
    if (!strict) return fail("failed to parse remote quorvane config: " + strict.error());
    return std::move(*strict);
}

}  // namespace

Result<std::optional<std::string>> read_remote_quorvane_config_text(SshSession& session) {
    auto capture = ssh_exec_capture(session, remote_config_read_command());
    if (!capture) return std::move(capture).take_error();
    if (capture->exit_status != 0) {
        std::string text = "remote command failed with exit code " + std::to_string(capture->exit_status);
        std::string_view error = trim_white_space(capture->stderr_text);
        if (!error.empty()) text += ": " + std::string(error);
        return fail(std::move(text));
    }
    return remote_config_text_from_output(capture->stdout_text);
}

Result<std::optional<std::string>> load_remote_quorvane_config_json_from_connection(
    const RemoteQuorvaneConnectionRequest& connection) {
    auto session = open_ssh_session(connection, default_ssh_timeout);
    if (!session) return std::move(session).take_error();
    return read_remote_quorvane_config_text(*session);
}

Result<WrittenConfigPaths> write_remote_quorvane_config_text(SshSession& session, std::string_view text) {
    const std::string script = remote_config_write_script(text, unix_millis_now());
    auto capture = ssh_exec_capture_with_input(session, remote_script_shell, script);
    if (!capture) return std::move(capture).take_error();
    if (capture->exit_status != 0) {
        std::string failure =
            "failed to write remote quorvane config (exit code: " + std::to_string(capture->exit_status) + ")";
        std::string_view error = trim_white_space(capture->stderr_text);
        if (!error.empty()) failure += ": " + std::string(error);
        return fail(std::move(failure));
    }
    return written_paths_from_remote_output(capture->stdout_text);
}

Result<WrittenConfigPaths> write_remote_quorvane_config_json(const RemoteQuorvaneConnectionRequest& connection,
                                                             std::string_view text) {
    auto session = open_ssh_session(connection, default_ssh_timeout);
    if (!session) return std::move(session).take_error();
    return write_remote_quorvane_config_text(*session, text);
}

Result<WrittenConfigPaths> save_remote_quorvane_config(const RemoteQuorvaneConnectionRequest& connection,
                                                       const ConfigEdit& edit) {
    auto session = open_ssh_session(connection, default_ssh_timeout);
    if (!session) return std::move(session).take_error();
    auto document = remote_document_for_save(*session);
    if (!document) return std::move(document).take_error();
    if (!document->is_object()) *document = json::object();
    if (auto edited = apply_config_edit(edit, *document); !edited) return std::move(edited).take_error();
    auto text = config_file_text(*document);
    if (!text) return fail("failed to serialize config: " + text.error());
    return write_remote_quorvane_config_text(*session, *text);
}

Result<void> sanitize_remote_quorvane_config(const RemoteQuorvaneConnectionRequest& connection) {
    auto session = open_ssh_session(connection, default_ssh_timeout);
    if (!session) return std::move(session).take_error();
    return sanitize_remote_quorvane_config(*session);
}

Result<void> sanitize_remote_quorvane_config(SshSession& session) {
    auto document = remote_document_for_sanitize(session);
    if (!document) return std::move(document).take_error();
    if (!sanitize_config_document(*document)) return {};
    auto text = config_file_text(*document);
    if (!text) return fail("failed to serialize remote quorvane config: " + text.error());
    auto written = write_remote_quorvane_config_text(session, *text);
    if (!written) return std::move(written).take_error();
    return {};
}

}  // namespace qa::gateway
