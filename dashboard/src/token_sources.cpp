/*
 * Obtains today's and yesterday's token counts from two sources, each with a local and a remote
 * form: a Node.js script that scans session logs, and the gateway's usage.cost call. Both forms of
 * a source end in the same parser, so they differ only in how the command is run and how its
 * failure is worded. The usage.cost route first asks the host for its own dates, then makes one
 * call per date. Local forms start processes bounded by the given timings, while remote forms run
 * one command after another on a session the caller has opened. No state is kept between calls.
 */
#include "qa/dashboard/token_sources.hpp"

#include <nlohmann/json.hpp>

#include "bounded_runs.hpp"
#include "embedded_scripts.hpp"
#include "qa/gateway/cli_forms.hpp"
#include "qa/gateway/json_output.hpp"
#include "qa/gateway/output.hpp"
#include "qa/gateway/remote_exec.hpp"
#include "qa/gateway/remote_scripts.hpp"
#include "qa/gateway/rpc.hpp"
#include "qa/gateway/shell_quote.hpp"
#include "qa/gateway/tool_search_path.hpp"
#include "qa/platform/process.hpp"
#include "qa/text.hpp"
#include "qa/timings.hpp"

namespace qa::dashboard {
namespace {

using json = nlohmann::json;

}  // namespace

std::string_view session_log_token_scan_script() { return embedded_session_log_token_scan(); }

// Only output without readable JSON is an error here. The three figures are looked up separately
// and passed on as found, with no check that they are present.
Result<DashboardTokenStats> parse_token_stats_from_session_log_output(std::string_view text) {
    auto value = gateway::parse_json_prefix_from_output(text);
    if (!value) return std::move(value).take_error();
    return DashboardTokenStats{gateway::get_json_u64(*value, "/today"), gateway::get_json_u64(*value, "/yesterday"),
                               gateway::get_json_u64(*value, "/total")};
}

// The script is handed to node as one argument with no shell between, so it needs no quoting,
// unlike in the remote form.
Result<DashboardTokenStats> load_token_stats_from_local_session_logs(const Timings& timings) {
    // The gateway's Node.js, where the installer may have put it.
    platform::ProcessRequest request{.argv = {"node", "-e", std::string(session_log_token_scan_script())},
                                     .env = {gateway::quorvane_search_path_variable()}};
    request.timeout = timings.session_log_scan_timeout;
    auto outcome = platform::run_process(request);
    if (!outcome) return fail("failed to run node script: " + outcome.error());
    // Tested before the exit status, so that a run cut off by the limit is reported with that
    // limit and not as an ordinary failed command.
    if (outcome->timed_out) {
        return fail("node script failed (timed out after " + qa::duration_text(timings.session_log_scan_timeout) + ")");
    }
    // One text serves both outcomes: it explains a failed exit, or is searched for the JSON after
    // a good one.
    const std::string text = gateway::joined_trimmed_output(outcome->stdout_text, outcome->stderr_text);
    if (!outcome->succeeded()) return fail(ended_command_failure("node script failed", outcome->exit_code, text, ". "));
    return parse_token_stats_from_session_log_output(text);
}

Result<DashboardTokenStats> load_token_stats_from_remote_session_logs(gateway::SshSession& session) {
    // The remote shell receives a single line, so the whole script must be quoted into one word;
    // otherwise the shell would act on its blanks, quotes and dollar signs.
    const std::string command = "node -e " + gateway::shell_single_quote(session_log_token_scan_script());
    auto capture = gateway::ssh_exec_bash_pty_capture(session, command);
    if (!capture) return std::move(capture).take_error();
    const std::string text = combined_output(capture->stdout_text, capture->stderr_text);
    // A capture that succeeded only means the command ran; the script's own failure shows in the
    // exit status.
    if (capture->exit_status != 0) {
        return fail(ended_command_failure("remote session log token scan failed", capture->exit_status, text, ". "));
    }
    return parse_token_stats_from_session_log_output(text);
}

// Reads the lines that the date script prints. Lines with neither prefix are skipped, so other
// output around them does no harm. If a prefix is repeated, the last non-empty value wins. The
// date's form is not checked.
Result<HostDates> parse_today_yesterday_from_date_output(std::string_view text) {
    std::optional<std::string> today, yesterday;
    for (const auto& line : gateway::non_empty_trimmed_lines(text)) {
        std::string_view view = line;
        if (view.starts_with("TODAY=")) {
            // The prefix "TODAY=" is 6 characters long, so "TODAY= D1 " leaves " D1 ", trimmed to
            // "D1". A bare "TODAY=" sets nothing and keeps an earlier value.
            if (auto value = trim_white_space(view.substr(6)); !value.empty()) today = std::string(value);
        } else if (view.starts_with("YESTERDAY=")) {
            if (auto value = trim_white_space(view.substr(10)); !value.empty()) yesterday = std::string(value);
        }
    }
    // Both days are required, since the callers go on to query usage for each.
    if (!today || !yesterday) return fail("failed to resolve host-local today/yesterday dates");
    return HostDates{std::move(*today), std::move(*yesterday)};
}

// The argument after the command text becomes the script's $0, so the shell's own messages can
// name host_dates.sh. With -l the shell reads its login profile, which may print lines of its own;
// the parser passes over them.
Result<HostDates> resolve_local_dates(const Timings& timings) {
    // The host's rule, run here as it is: its text as sh's command, never pasted into one.
    platform::ProcessRequest request{
        .argv = {"sh", "-lc", std::string(gateway::remote_scripts::host_dates()), "host_dates.sh"}};
    // The same limit bounds this step and each of the two usage.cost runs that follow, so together
    // they may take up to three times as long.
    request.timeout = timings.usage_cost_timeout;
    auto outcome = platform::run_process(request);
    if (!outcome) return fail("failed to resolve local dates: " + outcome.error());
    if (outcome->timed_out) {
        return fail("failed to resolve local dates (timed out after " + qa::duration_text(timings.usage_cost_timeout) +
                    ")");
    }
    if (!outcome->succeeded()) {
        // Standard error may hold bytes that are not UTF-8; they are replaced before the text goes
        // into the message.
        const std::string err(trim_white_space(gateway::utf8_with_replacements(outcome->stderr_text)));
        return fail(err.empty() ? std::string("failed to resolve local dates")
                                : "failed to resolve local dates: " + err);
    }
    return parse_today_yesterday_from_date_output(gateway::utf8_with_replacements(outcome->stdout_text));
}

// Runs the same script as the local form, on the host, because its clock and time zone may put it
// on a different day from this machine.
Result<HostDates> resolve_remote_dates(gateway::SshSession& session) {
    auto capture = gateway::run_remote_script(
        session, gateway::embedded_remote_script("dates", "host_dates.sh", gateway::remote_scripts::host_dates()));
    if (!capture) return std::move(capture).take_error();
    if (capture->exit_status != 0) {
        return fail(
            ended_command_failure("failed to resolve remote dates", capture->exit_status, capture->stderr_text, ". "));
    }
    return parse_today_yesterday_from_date_output(capture->stdout_text);
}

// Start and end are the same date, so the range is a single day. For date D the text is
// {"endDate":"D","mode":"gateway","startDate":"D"}, as the library sorts the keys.
std::string usage_cost_params_json(std::string_view date) {
    json params = {{"startDate", std::string(date)}, {"endDate", std::string(date)}, {"mode", "gateway"}};
    // Compact form. The replace handler turns invalid UTF-8 into U+FFFD where the default would
    // throw, which matters because the date comes from command output.
    return params.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Two levels of result: an error means no JSON could be read, while success holding an empty
// optional means the answer had no usable total.
Result<std::optional<std::uint64_t>> parse_usage_cost_total_tokens(std::string_view text) {
    auto value = gateway::parse_json_prefix_from_output(text);
    if (!value) return std::move(value).take_error();
    return gateway::get_json_u64(gateway::unwrap_gateway_result_payload(*value), "/totals/totalTokens");
}

Result<std::optional<std::uint64_t>> run_quorvane_usage_cost_for_date(std::string_view date, const Timings& timings) {
    auto output = run_quorvane_bounded(gateway::usage_cost_call_arguments(usage_cost_params_json(date)),
                                       timings.usage_cost_timeout);
    if (!output) return std::move(output).take_error();
    return parse_usage_cost_total_tokens(*output);
}

Result<std::optional<std::uint64_t>> run_remote_quorvane_usage_cost_for_date(gateway::SshSession& session,
                                                                             std::string_view date) {
    // The host's `timeout` ends a call that hangs; the session's own bound only covers silence.
    const std::string command =
        "timeout 15 " + gateway::quorvane_shell_line(gateway::usage_cost_call_arguments(usage_cost_params_json(date)));
    auto capture = gateway::ssh_exec_bash_pty_capture(session, command);
    if (!capture) return std::move(capture).take_error();
    const std::string text = combined_output(capture->stdout_text, capture->stderr_text);
    // With GNU timeout, a call stopped after 15 seconds exits with 124 and so is reported here
    // like any other failed call.
    if (capture->exit_status != 0) {
        return fail(ended_command_failure("remote usage.cost call failed", capture->exit_status, text, ". "));
    }
    return parse_usage_cost_total_tokens(text);
}

// All or nothing: if the call for yesterday fails, the count already obtained for today is dropped
// with it.
Result<DashboardTokenStats> load_token_stats_from_local_quorvane_usage_cost(const Timings& timings) {
    auto dates = resolve_local_dates(timings);
    if (!dates) return std::move(dates).take_error();
    auto today = run_quorvane_usage_cost_for_date(dates->today, timings);
    if (!today) return std::move(today).take_error();
    auto yesterday = run_quorvane_usage_cost_for_date(dates->yesterday, timings);
    if (!yesterday) return std::move(yesterday).take_error();
    // Only two single days were asked for, so there is no overall total to give.
    return DashboardTokenStats{*today, *yesterday, std::nullopt};
}

// The three commands share the caller's session and run in sequence; the first failure ends the
// chain.
Result<DashboardTokenStats> load_token_stats_from_remote_quorvane_usage_cost(gateway::SshSession& session) {
    auto dates = resolve_remote_dates(session);
    if (!dates) return std::move(dates).take_error();
    auto today = run_remote_quorvane_usage_cost_for_date(session, dates->today);
    if (!today) return std::move(today).take_error();
    auto yesterday = run_remote_quorvane_usage_cost_for_date(session, dates->yesterday);
    if (!yesterday) return std::move(yesterday).take_error();
    return DashboardTokenStats{*today, *yesterday, std::nullopt};
}

}  // namespace qa::dashboard
