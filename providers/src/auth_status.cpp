/*
 * Runs the gateway tool's model status report, here or over SSH, and decides from its JSON whether
 * one provider has a usable authentication profile. check_model_auth_status validates the request
 * first, then run_local or run_remote fills a StatusRun, report_from turns that into JSON, and
 * evaluate_model_auth_status judges it. The last step is pure, so it can be tested with a
 * hand-made report. A provider that is not ready is a normal answer with verified false; errors
 * are kept for bad input, a failed run or unreadable output.
 */
#include <algorithm>

#include <nlohmann/json.hpp>

#include "document_lookup.hpp"
#include "login_support.hpp"
#include "qa/app_handle.hpp"
#include "qa/gateway/cli_forms.hpp"
#include "qa/gateway/output.hpp"
#include "qa/gateway/remote_exec.hpp"
#include "qa/gateway/ssh_session.hpp"
#include "qa/gateway/tool_search_path.hpp"
#include "qa/platform/process.hpp"
#include "qa/providers/config_update.hpp"
#include "qa/providers/model_auth.hpp"
#include "qa/text.hpp"
#include "qa/timings.hpp"
#include "qa/utf8.hpp"

namespace qa::providers {
namespace {

using gateway::exit_code_text;
using gateway::joined_trimmed_output;
using nlohmann::json;
using qa::duration_text;

// Null when the path leads nowhere or to something other than an array. entry_for accepts that
// null, so the two can be chained without a check between them.
const json* array_at(const json& value, std::initializer_list<std::string_view> path) {
    const json* at = value_at(value, path);
    return at && at->is_array() ? at : nullptr;
}

// Reads a number from an entry whose profiles member is an object of counts: {"profiles":
// {"token": 2}} gives 2 for "token". A missing, negative, fractional or textual count is 0, so odd
// input never makes a provider look ready.
std::uint64_t count_at(const json& entry, std::string_view kind) {
    const json* profiles = member_of(&entry, "profiles");
    const json* count = profiles ? member_of(profiles, kind) : nullptr;
    if (!count) return 0;
    if (count->is_number_unsigned()) return count->get<std::uint64_t>();
    // Values built in code from a signed int are stored as signed even when positive. The sign
    // check comes before the cast because -1 would otherwise turn into a huge count.
    if (count->is_number_integer() && count->get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(count->get<std::int64_t>());
    return 0;
}

// The first object of the array whose `provider` is the string `provider_id`.
const json* entry_for(const json* entries, std::string_view provider_id) {
    if (!entries) return nullptr;
    for (const json& entry : *entries) {
        const json* provider = member_of(&entry, "provider");
        if (provider && provider->is_string() && provider->get_ref<const std::string&>() == provider_id) return &entry;
    }
    return nullptr;
}

// The common result of a local and a remote run, so that report_from need not know where the tool
// ran.
struct StatusRun {
    std::string exit_code;  // decimal, or "unknown" after a signal
    bool succeeded = false;
    std::string stdout_text;
    std::string stderr_text;
};

Result<json> report_from(const StatusRun& run) {
    // The exit code is judged before the output is parsed, so a failed run shows the tool's own
    // words instead of a JSON error. With code 1 and nothing printed the text ends in "(exit code:
    // 1)."
    if (!run.succeeded) {
        const std::string printed = joined_trimmed_output(run.stderr_text, run.stdout_text);
        std::string text = "Quorvane models status failed (exit code: " + run.exit_code + ")";
        text += printed.empty() ? std::string(".") : ". " + printed;
        return fail(std::move(text));
    }
    try {
        // The parser throws on invalid UTF-8, so bad bytes are replaced first; one broken byte in
        // a label would otherwise cost the whole report.
        return json::parse(utf8::with_replacements(run.stdout_text));
    } catch (const json::exception& e) {
        return fail(std::string("failed to parse Quorvane models status JSON: ") + e.what());
    }
}

Result<StatusRun> run_local(const Timings& timings) {
    platform::ProcessRequest request;
    request.argv.emplace_back(gateway::quorvane_program);
    for (auto& argument : gateway::models_status_json_arguments()) request.argv.push_back(std::move(argument));
    request.env.push_back(gateway::quorvane_search_path_variable());
    request.timeout = timings.model_auth_status_timeout;
    auto outcome = platform::run_process(request);
    if (!outcome) return fail("failed to run Quorvane models status: " + outcome.error());
    // Checked before the exit code, so that a stopped run is reported as a timeout and not as a
    // failure of the tool.
    if (outcome->timed_out) {
        return fail("Quorvane models status did not finish within " + duration_text(timings.model_auth_status_timeout) +
                    " and was stopped");
    }
    return StatusRun{exit_code_text(outcome->exit_code), outcome->succeeded(), std::move(outcome->stdout_text),
                     std::move(outcome->stderr_text)};
}

Result<StatusRun> run_remote(const gateway::RemoteQuorvaneConnectionRequest& remote) {
    auto session = gateway::open_ssh_session(remote, gateway::default_ssh_timeout);
    if (!session) return std::move(session).take_error();
    // The command is one shell line built from fixed arguments. The provider id is not part of it;
    // the full report comes back and is filtered here.
    auto capture =
        gateway::ssh_exec_capture(*session, std::string(gateway::quorvane_program) + " " +
                                                gateway::arguments_text(gateway::models_status_json_arguments()));
    if (!capture) return std::move(capture).take_error();
    return StatusRun{std::to_string(capture->exit_status), capture->exit_status == 0, std::move(capture->stdout_text),
                     std::move(capture->stderr_text)};
}

}  // namespace

Result<std::string> expected_auth_mode(const std::optional<std::string>& requested) {
    std::string mode = ascii_lower(trim_white_space(requested.value_or("")));
    if (mode.empty()) return std::string("oauth");
    if (mode != "oauth" && mode != "token" && mode != "any")
        return fail("expectedAuthMode must be one of oauth|token|any (got '" + error_input(mode) + "')");
    return mode;
}

// Combines two sections of the report: auth.oauth.providers, with a status and a list of profiles,
// and auth.providers, with counts per kind. Example: an OAuth entry "expired" with 2 profiles plus
// 1 token gives verified false in mode oauth, and true in token and any.
CheckModelAuthStatusResponse evaluate_model_auth_status(const json& report, std::string_view provider_id,
                                                        std::string_view mode) {
    const std::string provider(trim_white_space(provider_id));

    const json* oauth_entry = entry_for(array_at(report, {"auth", "oauth", "providers"}), provider);
    std::optional<std::string> oauth_status;
    std::uint64_t oauth_count = 0;
    bool oauth_ready = false;
    if (oauth_entry) {
        const json* status = member_of(oauth_entry, "status");
        // A missing status becomes "unknown", which is not "ok" and so cannot count as ready.
        oauth_status = status && status->is_string() ? status->get<std::string>() : std::string("unknown");
        const json* profiles = member_of(oauth_entry, "profiles");
        oauth_count = profiles && profiles->is_array() ? profiles->size() : 0;
        oauth_ready = *oauth_status == "ok" && oauth_count > 0;
    }

    std::uint64_t token_count = 0;
    if (const json* entry = entry_for(array_at(report, {"auth", "providers"}), provider)) {
        token_count = count_at(*entry, "token");
        // The larger number, not the sum, since both sections may describe the same profiles: 1
        // listed and 2 counted gives 2.
        oauth_count = std::max(oauth_count, count_at(*entry, "oauth"));
        // Counts decide readiness only when there is no OAuth entry. Otherwise its status has the
        // last word, and an expired login stays not ready however many profiles are counted.
        if (!oauth_entry) oauth_ready = oauth_count > 0;
    }

    const std::string quoted = "'" + error_input(provider) + "'.";
    // An OAuth entry without profiles passes this test on purpose of its status, which the answer
    // below still reports.
    if (!oauth_entry && oauth_count == 0 && token_count == 0)
        return {false, "No auth status found for provider " + quoted, std::nullopt, 0};

    CheckModelAuthStatusResponse answer;
    if (mode == "token") {
        answer.verified = token_count > 0;
        answer.message =
            (answer.verified ? "Token profile is active for provider " : "Token profile is not ready for provider ") +
            quoted;
        answer.profile_count = answer.verified ? token_count : 0;
    } else if (mode == "any") {
        answer.verified = oauth_ready || token_count > 0;
        answer.message =
            (answer.verified ? "Auth profile is active for provider " : "No usable auth profile found for provider ") +
            quoted;
        // The total is given even when nothing is usable: 2 expired OAuth profiles and no token
        // answer verified false with a count of 2.
        answer.profile_count = oauth_count + token_count;
    } else {
        answer.verified = oauth_ready;
        answer.message =
            (answer.verified ? "OAuth profile is active for provider " : "OAuth profile is not ready for provider ") +
            quoted;
        answer.profile_count = oauth_count;
    }
    // The OAuth entry's status is passed on in every mode, so a verified token answer can carry
    // "expired". Without an entry, "ok" stands for a verified answer and an unverified one has no
    // status.
    if (oauth_entry) {
        answer.status = oauth_status;
    } else if (answer.verified) {
        answer.status = "ok";
    }
    return answer;
}

Result<CheckModelAuthStatusResponse> check_model_auth_status(const AppHandle& app,
                                                             const CheckModelAuthStatusRequest& request) {
    // Both inputs are checked before a process or connection is started, so a bad request costs
    // nothing.
    auto provider_id = validate_provider_id(request.provider_id);
    if (!provider_id) return std::move(provider_id).take_error();
    auto mode = expected_auth_mode(request.expected_auth_mode);
    if (!mode) return std::move(mode).take_error();

    auto run = request.remote ? run_remote(*request.remote) : run_local(*app.timings);
    if (!run) return std::move(run).take_error();
    auto report = report_from(*run);
    if (!report) return std::move(report).take_error();
    return evaluate_model_auth_status(*report, *provider_id, *mode);
}

}  // namespace qa::providers
