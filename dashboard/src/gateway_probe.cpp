/*
 * Asks the gateway tool for its status, as a child process here or over SSH on a host, and reads
 * the printed text into one probe record. Both paths end in the same parser, so a change in the
 * tool's wording is handled in one place. A failing exit that printed a report is still parsed; a
 * failing exit without text is an error.
 */
#include "qa/dashboard/gateway_probe.hpp"

#include <array>
#include <vector>

#include "bounded_runs.hpp"
#include "qa/gateway/cli_forms.hpp"
#include "qa/gateway/output.hpp"
#include "qa/gateway/remote_exec.hpp"
#include "qa/gateway/tool_search_path.hpp"
#include "qa/platform/process.hpp"
#include "qa/text.hpp"
#include "qa/timings.hpp"
#include "qa/utf8.hpp"

namespace qa::dashboard {
namespace {

// The views point into the caller's text, which must outlive them.
std::vector<std::string_view> trimmed_lines(std::string_view text) {
    auto lines = gateway::text_lines(text);
    for (auto& line : lines) line = trim_white_space(line);
    return lines;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The first white-space-separated token of an already trimmed text.
std::string_view first_token(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size()) {
        const auto* p = reinterpret_cast<const unsigned char*>(text.data() + at);
        // Stepping by whole characters lets white space outside ASCII end the token and keeps the
        // cut from splitting a character. Invalid bytes count as part of the token. The loop ends
        // only if the decoder reports a length of at least 1 for them too.
        const auto decoded = utf8::decode(p, reinterpret_cast<const unsigned char*>(text.data() + text.size()));
        if (decoded.valid && is_white_space(decoded.code_point)) break;
        at += decoded.length;
    }
    return text.substr(0, at);
}

// The line without every consecutive leading `marker`, trimmed; none when nothing is left.
std::optional<std::string> detail_after(std::string_view line, std::string_view marker) {
    while (line.starts_with(marker)) line.remove_prefix(marker.size());
    line = trim_white_space(line);
    if (line.empty()) return std::nullopt;
    return std::string(line);
}

// The first line with the prefix decides, even when nothing follows its marker; later lines are
// not tried. "RPC probe: failed" gives "failed".
std::optional<std::string> detail_from_line_starting(const std::vector<std::string_view>& lines,
                                                     std::string_view lower_prefix, std::string_view marker) {
    for (auto line : lines) {
        if (ascii_lower(line).starts_with(lower_prefix)) return detail_after(line, marker);
    }
    return std::nullopt;
}

}  // namespace

RemoteGatewayStatusProbe parse_gateway_status_probe_output(std::string_view text) {
    RemoteGatewayStatusProbe probe;
    const auto lines = trimmed_lines(text);
    // The two running checks search the whole text, so their phrases need not start a line.
    const std::string lower_text = ascii_lower(text);

    for (auto line : lines) {
        const std::string lower = ascii_lower(line);
        if (!lower.starts_with("service:")) continue;
        static constexpr std::array<std::string_view, 5> absent_markers{
            "not installed", "service: none", "service unavailable", "not available", "missing"};
        // Assumes an installed service until a marker in the same line takes that back: "Service:
        // systemd (not installed)" gives false. Later service lines are not read.
        probe.service_installed = true;
        for (auto marker : absent_markers) {
            if (contains(lower, marker)) probe.service_installed = false;
        }
        break;
    }
    probe.runtime_running = contains(lower_text, "runtime: running");
    probe.rpc_ok = contains(lower_text, "rpc probe: ok");

    // The trailing space belongs to the marker, and case matters. "Quorvane v1.4.2 (stable)" is
    // cut to "v1.4.2" and stored as "1.4.2".
    constexpr std::string_view version_marker = "Quorvane ";
    for (auto line : lines) {
        const auto at = line.find(version_marker);
        if (at == std::string_view::npos) continue;
        std::string_view token = first_token(trim_white_space(line.substr(at + version_marker.size())));
        if (token.empty()) continue;
        while (!token.empty() && (token.front() == 'v' || token.front() == 'V')) token.remove_prefix(1);
        probe.runtime_version = std::string(token);
        break;
    }

    // The order ranks the sources: a good probe gets a fixed text, then comes the probe line's own
    // detail, then the runtime line's. A bare "RPC probe:" line yields nothing and so falls
    // through to the runtime line.
    if (probe.rpc_ok) {
        probe.service_detail = "Gateway connected";
    } else if (auto detail = detail_from_line_starting(lines, "rpc probe:", "RPC probe:")) {
        probe.service_detail = std::move(detail);
    } else {
        probe.service_detail = detail_from_line_starting(lines, "runtime:", "Runtime:");
    }
    return probe;
}

Result<RemoteGatewayStatusProbe> probe_local_gateway_status(const Timings& timings) {
    platform::ProcessRequest request;
    request.argv.emplace_back(gateway::quorvane_program);
    for (auto& argument : gateway::gateway_status_arguments()) request.argv.push_back(std::move(argument));
    request.env.push_back(gateway::quorvane_search_path_variable());
    request.timeout = timings.gateway_status_timeout;
    auto outcome = platform::run_process(request);
    if (!outcome) return fail("failed to run 'quorvane gateway status': " + outcome.error());
    // Checked before the output is looked at, so the partial text of an ended run is never parsed
    // as a status.
    if (outcome->timed_out) {
        return fail("failed to probe local gateway status (timed out after " +
                    qa::duration_text(timings.gateway_status_timeout) + ")");
    }
    const std::string text = gateway::joined_trimmed_output(outcome->stdout_text, outcome->stderr_text);
    // Exit 1 with a printed report goes on to the parser, exit 1 with no text fails here. Exit 0
    // with no text is parsed too and gives a probe without version or detail.
    if (!outcome->succeeded() && text.empty()) {
        return fail("failed to probe local gateway status (exit code: " + gateway::exit_code_text(outcome->exit_code) +
                    ")");
    }
    return parse_gateway_status_probe_output(text);
}

Result<RemoteGatewayStatusProbe> probe_remote_gateway_status(gateway::SshSession& session) {
    auto capture =
        gateway::ssh_exec_bash_pty_capture(session, gateway::quorvane_shell_line(gateway::gateway_status_arguments()));
    if (!capture) return std::move(capture).take_error();
    const std::string text = combined_output(capture->stdout_text, capture->stderr_text);
    // The combined text is not trimmed, unlike the local one, so blankness has to be tested here.
    if (capture->exit_status != 0 && trim_white_space(text).empty()) {
        return fail("failed to probe remote gateway status (exit code: " + std::to_string(capture->exit_status) + ")");
    }
    return parse_gateway_status_probe_output(text);
}

}  // namespace qa::dashboard
