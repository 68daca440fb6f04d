/*
 * Builds the dashboard record for the local machine or for a host reached over SSH. Each loader
 * asks its sources in turn (host load, gateway probe, status command, session logs, usage cost,
 * skills), builds a record from the status document, then lets the probe, the text summary and the
 * release check correct or complete it in that order. OverviewBudget holds the deadline and shares
 * out what is left of it. A source that fails costs its own figures, not the record, and its
 * message goes into source_error unless another source covers for it.
 */
#include "qa/dashboard/overview.hpp"

#include <glib.h>

#include <algorithm>
#include <array>

#include "bounded_runs.hpp"
#include "document_reading.hpp"
#include "qa/dashboard/latest_release.hpp"
#include "qa/dashboard/security_alerts.hpp"
#include "qa/dashboard/system_health.hpp"
#include "qa/dashboard/token_sources.hpp"
#include "qa/gateway/cli_forms.hpp"
#include "qa/gateway/json_output.hpp"
#include "qa/gateway/output.hpp"
#include "qa/gateway/remote_exec.hpp"
#include "qa/gateway/ssh_session.hpp"
#include "qa/streamed_lines.hpp"
#include "qa/text.hpp"

namespace qa::dashboard {
namespace {

// Handed to first_text_at in this order; "N/A" stands when it yields nothing.
constexpr std::array<std::string_view, 3> model_pointers{"/sessions/defaults/model", "/sessions/recent/0/model",
                                                         "/agents/agents/0/model"};
// These two texts double as marks: the probe merge replaces a service detail that equals one of
// them and keeps a more specific one.
constexpr std::string_view gateway_connected = "Gateway connected";
constexpr std::string_view gateway_unavailable = "Gateway unavailable";
// U+2502 BOX DRAWINGS LIGHT VERTICAL, the column rule of the tool's tables.
constexpr std::string_view table_rule = "\xE2\x94\x82";

bool contains_ignoring_case(std::string_view text, std::string_view part) {
    return ascii_lower(text).find(ascii_lower(part)) != std::string::npos;
}

std::string active_model_of(const json& document) { return first_text_at(document, model_pointers).value_or("N/A"); }

bool is_cased(gunichar c) { return g_unichar_isupper(c) || g_unichar_islower(c) || g_unichar_istitle(c); }

bool reachable_in(const json* status_document) {
    return status_document != nullptr && flag_at(*status_document, "/gateway/reachable");
}

// The skills read of the local loader: a failure is tried once more with the
// runtime made ready first, and the second answer stands.
RuntimeSkillsResult local_runtime_skills(const SkillsStatusSource& skills, const Timings& timings) {
    if (!skills.local) return fail("skills status is not available");
    auto first = skills.local(false, timings);
    if (first) return first;
    return skills.local(true, timings);
}

// The overview answers within one bound (Timings::dashboard_overview_bound),
// whatever its sources print or however long they hang: each source gets an
// equal share of what remains for each bounded run it may make in a row, its
// own bounds cut to that share, and a source that finds nothing left is
// skipped and named in the record's sourceError.
class OverviewBudget {
public:
    // The deadline is set here, on the steady clock, so a change of the wall clock does not move
    // it. The clock is held by reference and must outlive the budget.
    OverviewBudget(std::shared_ptr<const Timings> timings, const Clock& clock)
        : timings_(std::move(timings)),
          clock_(clock),
          deadline_(clock.steady_now() + timings_->dashboard_overview_bound) {}

    // The timings for a source of at most `runs` bounded runs; none when the bound is used up.
    std::shared_ptr<const Timings> for_source(int runs) const {
        using std::chrono::milliseconds;
        const auto left = std::chrono::duration_cast<milliseconds>(deadline_ - clock_.steady_now());
        if (left <= milliseconds::zero()) return nullptr;
        // What is left is shared anew for each source, so time one source saves goes to the later
        // ones: 9000 ms left gives each of three runs 3000 ms. The floor of 1 ms matters when less
        // is left than there are runs (2 ms / 3 is 0), since a time-out of 0 means no limit to
        // libcurl.
        const milliseconds share = std::max(milliseconds(1), left / runs);
        // A copy is cut, as the caller's timings are shared; a bound already shorter than the
        // share stays as it is. A time-out added to Timings needs a place in this list to be held
        // to the budget. The cache's ttl is not in it, being no waiting time, nor is the
        // overview's own bound, which skipped() quotes in full.
        auto cut = std::make_shared<Timings>(*timings_);
        for (milliseconds Timings::*bound :
             {&Timings::gateway_status_timeout, &Timings::session_log_scan_timeout, &Timings::usage_cost_timeout,
              &Timings::release_request_timeout, &Timings::cpu_sample_interval, &Timings::skills_status_timeout,
              &Timings::runtime_tool_timeout, &Timings::runtime_ready_bound, &Timings::gateway_port_probe_timeout,
              &Timings::runtime_start_retry_pause}) {
            (*cut).*bound = std::min((*cut).*bound, share);
        }
        return cut;
    }

    // The context of the release check, which comes last: without time left
    // it is left out (it never reports a failure anyway).
    DashboardContext for_release_check(const DashboardContext& context) const {
        DashboardContext last = context;
        if (auto timings = for_source(1)) {
            last.timings = std::move(timings);
        } else {
            // The enrichment returns at a null cache before it makes any request. Only the copy is
            // changed, so the caller's context keeps its cache.
            last.release.cache = nullptr;
        }
        return last;
    }

    std::string skipped(std::string_view source) const {
        return std::string(source) + " skipped: the overview's bound of " +
               duration_text(timings_->dashboard_overview_bound) + " was used up";
    }

private:
    // Declared before deadline_ and so initialised before it: the constructor reads the bound
    // through timings_, as its parameter has been moved from by then.
    std::shared_ptr<const Timings> timings_;
    const Clock& clock_;
    std::chrono::steady_clock::time_point deadline_;
};

// What the status command gave: the readers fill in the document, or the summary when no document
// could be parsed, or neither. The pointer from document_or_null is into this object, which has to
// outlive its use.
struct StatusRead {
    std::optional<json> document;
    std::optional<ParsedQuorvaneStatusSummary> summary;

    const json* document_or_null() const { return document ? &*document : nullptr; }
};

// Makes at most two bounded runs, which is why its caller asks for a share of two: the JSON form,
// then the plain text form if the first yields no document. A text summary that works counts as
// success, and the JSON trouble goes unrecorded.
StatusRead read_local_status(const Timings& timings, std::optional<std::string>& failure) {
    StatusRead read;
    auto text_summary = [&]() -> bool {
        auto text = run_quorvane_bounded(gateway::status_all_arguments(), timings.gateway_status_timeout);
        if (!text) return false;
        read.summary = parse_quorvane_status_text_summary(*text);
        return true;
    };
    // Each failure here is appended: an earlier probe failure is a fact of its own and must stay in view.
    auto output = run_quorvane_bounded(gateway::status_all_usage_json_arguments(), timings.gateway_status_timeout);
    if (output) {
        auto document = gateway::parse_json_prefix_from_output(*output);
        if (document) {
            read.document = std::move(*document);
        } else if (!text_summary()) {
            gateway::append_source_error(failure, "failed to parse quorvane status JSON: " + document.error());
        }
        return read;
    }
    // The error text of a failed run can hold a JSON payload as well; it is used, with a note that
    // the command failed.
    if (auto document = gateway::parse_json_prefix_from_output(output.error())) {
        read.document = std::move(*document);
        gateway::append_source_error(failure, "quorvane status returned non-zero output; using parsed payload");
    } else if (!text_summary()) {
        gateway::append_source_error(failure, output.error());
    }
    return read;
}

StatusRead read_remote_status(gateway::SshSession& session, std::optional<std::string>& stage_failure) {
    StatusRead read;
    auto text_summary = [&]() -> bool {
        auto capture =
            gateway::ssh_exec_bash_pty_capture(session, gateway::quorvane_shell_line(gateway::status_all_arguments()));
        if (!capture || capture->exit_status != 0) return false;
        const std::string text = combined_output(capture->stdout_text, capture->stderr_text);
        // Blank output has to fail here: the parser would turn it into a summary with nothing in
        // it, and the caller would return without a message.
        if (trim_white_space(text).empty()) return false;
        read.summary = parse_quorvane_status_text_summary(text);
        return true;
    };
    auto capture = gateway::ssh_exec_bash_pty_capture(
        session, gateway::quorvane_shell_line(gateway::status_all_usage_json_arguments()));
    if (!capture) {
        gateway::append_source_error(stage_failure, capture.error());
        return read;
    }
    const std::string text = combined_output(capture->stdout_text, capture->stderr_text);
    auto document = gateway::parse_json_prefix_from_output(text);
    // Text from stderr joined into the output can spoil the parse, so stdout gets a try of its
    // own.
    if (!document) document = gateway::parse_json_prefix_from_output(capture->stdout_text);
    const std::string status = std::to_string(capture->exit_status);
    if (document) {
        read.document = std::move(*document);
        if (capture->exit_status != 0) {
            const auto err = trim_white_space(capture->stderr_text);
            gateway::append_source_error(stage_failure,
                                         "remote quorvane status exited with " + status + "; " +
                                             (err.empty() ? "parsed available payload" : std::string(err)));
        }
        return read;
    }
    if (text_summary()) return read;
    if (capture->exit_status == 0) {
        gateway::append_source_error(stage_failure, "failed to parse remote quorvane status JSON output");
    } else {
        // Silence here would leave the record resting on the probe without a word on why.
        const std::string output = gateway::clean_quorvane_output_text(text);
        gateway::append_source_error(stage_failure, "remote quorvane status exited with " + status + "; " +
                                                        (output.empty() ? "no status payload" : output));
    }
    return read;
}

// The fallback figures of the overview: `usage.cost` for today and
// yesterday where it has them, else the session logs; the total from the logs.
std::optional<DashboardTokenStats> fallback_figures(const Result<DashboardTokenStats>& session_logs,
                                                    const std::optional<Result<DashboardTokenStats>>& usage_cost) {
    // usage_cost has two levels: none when the query was not made, a failed Result when it was
    // made in vain. In both cases the session logs stand alone, and if those failed too there are
    // no figures.
    std::optional<DashboardTokenStats> figures;
    if (session_logs) figures = *session_logs;
    if (usage_cost && *usage_cost) {
        const DashboardTokenStats& cost = **usage_cost;
        DashboardTokenStats merged;
        // Each day falls back by itself. With 500 for today and nothing for yesterday from
        // `usage.cost`, and 450, 300 and 9000 from the logs, the result is 500, 300 and 9000.
        merged.today = cost.today ? cost.today : session_logs ? session_logs->today : std::nullopt;
        merged.yesterday = cost.yesterday ? cost.yesterday : session_logs ? session_logs->yesterday : std::nullopt;
        merged.total = session_logs ? session_logs->total : std::nullopt;
        figures = merged;
    }
    return figures;
}

bool probe_says_up(const std::optional<RemoteGatewayStatusProbe>& probe) {
    return probe && (probe->runtime_running || probe->rpc_ok);
}

void finish_overview(LoadQuorvaneDashboardOverviewResponse& overview, const StatusRead& status,
                     const std::optional<RemoteGatewayStatusProbe>& probe, const DashboardContext& context) {
    // The order counts. The text summary touches the service state only if that is still "stopped"
    // after the probe has had its say, and the release check needs the runtime version that the
    // summary may just have supplied.
    const json* document = status.document_or_null();
    if (probe) merge_gateway_probe_into_dashboard_response(overview, document, *probe);
    if (status.summary) merge_status_text_summary_into_dashboard_response(overview, *status.summary);
    enrich_dashboard_response_with_latest_version(overview, context);
}

}  // namespace

std::string unicode_lower(std::string_view text) {
    std::vector<gunichar> code_points;
    const char* p = text.data();
    const char* end = text.data() + text.size();
    while (p < end) {
        gunichar c = g_utf8_get_char_validated(p, end - p);
        if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
            // A bad or cut-off sequence costs one byte per turn, each replaced by U+FFFD, so the
            // loop moves on whatever the input.
            code_points.push_back(0xFFFD);
            ++p;
            continue;
        }
        code_points.push_back(c);
        p = g_utf8_next_char(p);
    }
    std::string lower;
    lower.reserve(text.size());
    auto append = [&lower](gunichar c) {
        char buffer[6];
        lower.append(buffer, static_cast<std::size_t>(g_unichar_to_utf8(c, buffer)));
    };
    for (std::size_t i = 0; i < code_points.size(); ++i) {
        const gunichar c = code_points[i];
        // g_unichar_tolower returns a single code point and knows nothing of the neighbours, so a
        // lower case of two code points or one that depends on the position is handled by hand.
        if (c == 0x0130) {  // capital I with dot above: "i" and a combining dot above
            append('i');
            append(0x0307);
        } else if (c == 0x03A3) {  // capital sigma: the final form at the end of a word
            const bool after_letter = i > 0 && is_cased(code_points[i - 1]);
            const bool before_letter = i + 1 < code_points.size() && is_cased(code_points[i + 1]);
            // A sigma with a letter before it and none after takes the final form; one that stands
            // alone has no letter before it and takes the ordinary form.
            append(after_letter && !before_letter ? 0x03C2 : 0x03C3);
        } else {
            append(g_unichar_tolower(c));
        }
    }
    return lower;
}

void sort_skill_items_by_name(std::vector<DashboardOverviewSkillItem>& items) {
    std::vector<std::pair<std::string, DashboardOverviewSkillItem>> keyed;
    keyed.reserve(items.size());
    // The key is made once per item rather than at each comparison. std::move by itself changes
    // nothing, so the name is still intact when the key is built in the same call.
    for (auto& item : items) keyed.emplace_back(unicode_lower(item.name), std::move(item));
    // Keys are compared byte by byte, which for UTF-8 is code point order: "éclair" comes after
    // "zebra". Equal keys keep their incoming order.
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return std::string_view(a.first).compare(b.first) < 0; });
    items.clear();
    for (auto& [key, item] : keyed) items.push_back(std::move(item));
}

std::string pick_active_channel_label(const json& status_document) {
    const json* summary = value_at(status_document, "/channelSummary");
    if (summary == nullptr || !summary->is_array()) return "N/A";
    for (const auto& element : *summary) {
        if (!element.is_string()) continue;
        std::string_view line = trim_white_space(element.get_ref<const std::string&>());
        // Lines that start with a dash are passed over. The label is what stands before the first
        // colon, or the whole line if there is none: ["- note", "Chat: linked"] gives "Chat".
        if (line.empty() || line.starts_with('-')) continue;
        std::string_view label = trim_white_space(line.substr(0, line.find(':')));
        if (!label.empty()) return std::string(label);
    }
    return "N/A";
}

// A null document leaves the gateway fields at their defaults, for the merges in finish_overview
// to settle. The failure text is taken over and may still grow here, so it goes into the record
// last.
LoadQuorvaneDashboardOverviewResponse build_dashboard_overview_response(
    std::uint64_t timestamp_ms, std::uint8_t cpu_usage, std::uint8_t ram_usage, std::uint8_t disk_usage,
    const json* status_document, std::optional<std::string> failure_text, RuntimeSkillsResult skills,
    std::optional<DashboardTokenStats> fallback_tokens) {
    LoadQuorvaneDashboardOverviewResponse overview;
    DashboardTokenStats tokens;
    if (status_document == nullptr) {
        if (fallback_tokens) tokens = *fallback_tokens;
    } else {
        const json& document = *status_document;
        const bool reachable = flag_at(document, "/gateway/reachable");
        overview.gateway_reachable = reachable;
        overview.service_running = reachable;
        overview.service_status = reachable                                        ? "running"
                                  : flag_at(document, "/gatewayService/installed") ? "degraded"
                                                                                   : "stopped";
        constexpr std::array<std::string_view, 3> detail_pointers{"/gateway/error", "/gatewayService/runtimeShort",
                                                                  "/gateway/url"};
        overview.service_detail = first_text_at(document, detail_pointers)
                                      .value_or(std::string(reachable ? gateway_connected : gateway_unavailable));
        // If the gateway is unreachable by the document but up by the probe, the probe merge reads
        // both from the document later, where they hold "N/A".
        if (reachable) {
            overview.active_model = active_model_of(document);
            overview.active_channel = pick_active_channel_label(document);
        }
        overview.runtime_version = text_at(document, "/runtimeVersion").value_or("N/A");
        overview.latency_ms = gateway::get_json_u64(document, "/gateway/connectLatencyMs");
        tokens = extract_token_stats_from_status_usage(document);
        if (fallback_tokens) tokens.fill_from(*fallback_tokens);
        overview.alerts = security_alerts_from_status(document);
    }
    overview.tokens_today = tokens.today;
    overview.tokens_yesterday = tokens.yesterday;
    overview.tokens_total = tokens.total;

    if (skills) {
        overview.skills_total_count = skills->size();
        for (const auto& entry : *skills) {
            // The total counts each entry, the list just the usable ones: of five entries with one
            // disabled and another not eligible, the total is 5 and the installed count 3.
            if (!entry.eligible || entry.disabled) continue;
            DashboardOverviewSkillItem item;
            item.id = entry.skill_key;
            item.name = entry.name;
            item.last_active_ms = timestamp_ms;
            overview.installed_skills.push_back(std::move(item));
        }
        sort_skill_items_by_name(overview.installed_skills);
        overview.skills_installed_count = overview.installed_skills.size();
    } else if (!failure_text) {
        // A skills failure is reported when nothing else has failed; next to an earlier message it
        // is dropped.
        gateway::append_source_error(failure_text, skills.error());
    }

    overview.last_updated_ms = timestamp_ms;
    overview.cpu_usage = cpu_usage;
    overview.ram_usage = ram_usage;
    overview.disk_usage = disk_usage;
    overview.source_error = std::move(failure_text);
    return overview;
}

void merge_gateway_probe_into_dashboard_response(LoadQuorvaneDashboardOverviewResponse& overview,
                                                 const json* status_document, const RemoteGatewayStatusProbe& probe) {
    // One good sign is enough, so the probe can raise a gateway the document calls unreachable but
    // cannot lower one it calls reachable.
    const bool reachable = reachable_in(status_document) || probe.rpc_ok || probe.runtime_running;
    overview.gateway_reachable = reachable;
    overview.service_running = reachable;
    if (reachable) {
        overview.service_status = "running";
    } else if (overview.service_status != "degraded") {
        // A "degraded" from the document stays. Otherwise the probe's installed flag decides, so
        // "stopped" becomes "degraded" when the probe finds the service installed.
        overview.service_status = probe.service_installed ? "degraded" : "stopped";
    }
    const std::string_view detail = trim_white_space(overview.service_detail);
    // An empty detail or one of the two stock texts is replaced; an error or other detail from the
    // document says more and stays. The view is into the string assigned below, so it must not be
    // used after that.
    if (detail.empty() || ascii_equal_ignoring_case(detail, gateway_connected) ||
        ascii_equal_ignoring_case(detail, gateway_unavailable)) {
        overview.service_detail = std::string(reachable ? gateway_connected : gateway_unavailable);
    }
    if (!reachable) return;
    if (overview.active_model == "N/A" && status_document != nullptr)
        overview.active_model = active_model_of(*status_document);
    if (overview.active_channel == "N/A" && status_document != nullptr) {
        overview.active_channel = pick_active_channel_label(*status_document);
    }
}

std::optional<std::string> extract_status_table_value(std::string_view text, std::string_view key) {
    for (const std::string& whole : output_lines(text)) {
        std::string_view line = whole;
        if (line.find(table_rule) == std::string_view::npos) continue;
        std::vector<std::string_view> cells;
        // Split at the rule's bytes: a multi-byte separator, so not through split_trimmed_non_empty.
        while (true) {
            const auto at = line.find(table_rule);
            std::string_view cell = trim_white_space(line.substr(0, at));
            if (!cell.empty()) cells.push_back(cell);
            // Must come before remove_prefix: npos plus the separator's length would wrap round to
            // a small number and cut into the cell instead of ending the loop.
            if (at == std::string_view::npos) break;
            line.remove_prefix(at + table_rule.size());
        }
        // The first cell has to equal the key as a whole, so "Gateway" does not take the "Gateway
        // service" row. A row "│ Version │ 1.4.2 │" gives the cells "Version" and "1.4.2", its
        // empty edges having been dropped.
        if (cells.size() >= 2 && cells[0].size() == key.size() && ascii_equal_ignoring_case(cells[0], key)) {
            return std::string(cells[1]);
        }
    }
    return std::nullopt;
}

ParsedQuorvaneStatusSummary parse_quorvane_status_text_summary(std::string_view text) {
    ParsedQuorvaneStatusSummary summary;
    const auto lines = output_lines(text);
    for (std::size_t i = 0; i < lines.size() && !summary.gateway_health; ++i) {
        // The heading has to be a line of its own, and the value is the next line that is not
        // blank. Just the first heading counts, even if nothing follows it.
        if (!ascii_equal_ignoring_case(trim_white_space(lines[i]), "gateway health:")) continue;
        for (std::size_t j = i + 1; j < lines.size(); ++j) {
            std::string_view value = trim_white_space(lines[j]);
            if (!value.empty()) {
                summary.gateway_health = std::string(value);
                break;
            }
        }
        break;
    }
    summary.version = extract_status_table_value(text, "Version");
    summary.dashboard = extract_status_table_value(text, "Dashboard");
    summary.gateway = extract_status_table_value(text, "Gateway");
    summary.gateway_service = extract_status_table_value(text, "Gateway service");
    return summary;
}

void merge_status_text_summary_into_dashboard_response(LoadQuorvaneDashboardOverviewResponse& overview,
                                                       const ParsedQuorvaneStatusSummary& summary) {
    const std::string_view version = trim_white_space(overview.runtime_version);
    if ((version.empty() || overview.runtime_version == "N/A") && summary.version) {
        overview.runtime_version = *summary.version;
    }
    // The text may lift a state that is still "stopped"; a "running" or "degraded" settled by the
    // document or the probe is left alone.
    if (overview.service_status != "stopped" || !summary.gateway_service ||
        !contains_ignoring_case(*summary.gateway_service, "running")) {
        return;
    }
    const bool unreachable = summary.gateway && contains_ignoring_case(*summary.gateway, "unreachable");
    const std::string_view health = summary.gateway_health ? trim_white_space(*summary.gateway_health) : "";
    // An absent or blank health line counts as good. A service text "running" with health
    // "timeout", or with a gateway text that holds "unreachable", gives "degraded", and both flags
    // below become false.
    const bool health_ok = health.empty() || ascii_equal_ignoring_case(health, "ok");
    overview.service_status = unreachable || !health_ok ? "degraded" : "running";
    overview.gateway_reachable = overview.service_status == "running";
    overview.service_running = overview.gateway_reachable;
    if (summary.gateway_health) {
        overview.service_detail = *summary.gateway_health;
    } else if (summary.gateway) {
        overview.service_detail = *summary.gateway;
    } else if (summary.dashboard) {
        overview.service_detail = *summary.dashboard;
    } else {
        overview.service_detail = *summary.gateway_service;
    }
}

LoadQuorvaneDashboardOverviewResponse load_quorvane_dashboard_overview_impl(const SkillsStatusSource& skills,
                                                                            const DashboardContext& context) {
    // Made before anything else, so the time each source below takes counts against the bound.
    const OverviewBudget budget(context.timings, *context.clock);
    const std::uint64_t timestamp = unix_millis(*context.clock);
    std::optional<std::string> failure;
    HostUsage host{};
    if (auto timings = budget.for_source(1)) host = local_host_usage(*timings, *context.clock);

    std::optional<RemoteGatewayStatusProbe> probe;
    if (auto timings = budget.for_source(1)) {
        if (auto probed = probe_local_gateway_status(*timings)) {
            probe = std::move(*probed);
        } else {
            gateway::append_source_error(failure, "failed to probe local gateway runtime state: " + probed.error());
        }
    } else {
        gateway::append_source_error(failure, budget.skipped("the gateway probe"));
    }

    StatusRead status;
    if (auto timings = budget.for_source(2)) {
        status = read_local_status(*timings, failure);
    } else {
        gateway::append_source_error(failure, budget.skipped("quorvane status"));
    }

    // Starts out as the skipped failure and is overwritten by a real answer, so a scan that was
    // not run reads like any other failure, reason included. The usage and skills sources below
    // follow the same pattern.
    Result<DashboardTokenStats> session_logs = fail(budget.skipped("the session log scan"));
    if (auto timings = budget.for_source(1)) session_logs = load_token_stats_from_local_session_logs(*timings);
    if (!session_logs)
        gateway::append_source_error(failure, "failed to summarize Quorvane session logs: " + session_logs.error());

    std::optional<Result<DashboardTokenStats>> usage_cost;
    // Asked only when the probe or the document shows the gateway up. Its failure is reported only
    // if the logs failed too, since the logs can supply figures in its place.
    if (probe_says_up(probe) || reachable_in(status.document_or_null())) {
        usage_cost = fail(budget.skipped("the usage.cost query"));
        if (auto timings = budget.for_source(3)) usage_cost = load_token_stats_from_local_quorvane_usage_cost(*timings);
        if (!*usage_cost && !session_logs) {
            gateway::append_source_error(failure,
                                         "failed to query Quorvane usage.cost summary: " + usage_cost->error());
        }
    }

    // A first read, the runtime made ready, a second read.
    RuntimeSkillsResult runtime_skills = fail(budget.skipped("the skills status"));
    if (auto timings = budget.for_source(3)) runtime_skills = local_runtime_skills(skills, *timings);

    auto overview = build_dashboard_overview_response(
        timestamp, host.cpu, host.ram, host.disk, status.document_or_null(), std::move(failure),
        std::move(runtime_skills), fallback_figures(session_logs, usage_cost));
    finish_overview(overview, status, probe, budget.for_release_check(context));
    return overview;
}

Result<LoadQuorvaneDashboardOverviewResponse> load_quorvane_remote_dashboard_overview_impl(
    const LoadRemoteQuorvaneDashboardOverviewRequest& request, const SkillsStatusSource& skills,
    const DashboardContext& context) {
    // The host's runs are bounded by the session and by the host's own
    // `timeout`; the overview's bound decides which of them still start.
    const OverviewBudget budget(context.timings, *context.clock);
    const std::uint64_t timestamp = unix_millis(*context.clock);
    // The session has its own time-out, which is not cut to the budget although the deadline is
    // already set. This is the one failure that ends the call with an error; after it, a failing
    // source leaves a record with fewer figures.
    auto session = gateway::open_ssh_session(request.connection, gateway::default_ssh_timeout);
    if (!session) return std::move(session).take_error();
    std::optional<std::string> failure;

    const HostUsage host = load_remote_system_health_via_ssh(*session, failure);

    std::optional<std::string> stage_failure;
    std::optional<RemoteGatewayStatusProbe> probe;
    // The share is asked for as a yes or no here: its cut timings are not passed on to the remote
    // run.
    if (!budget.for_source(1)) {
        gateway::append_source_error(stage_failure, budget.skipped("the gateway probe"));
    } else if (auto probed = probe_remote_gateway_status(*session)) {
        probe = std::move(*probed);
    } else {
        gateway::append_source_error(stage_failure, "failed to probe remote gateway runtime state: " + probed.error());
    }
    StatusRead status;
    if (budget.for_source(2)) {
        status = read_remote_status(*session, stage_failure);
    } else {
        gateway::append_source_error(stage_failure, budget.skipped("quorvane status"));
    }
    if (stage_failure && !stage_failure->empty()) gateway::append_source_error(failure, std::move(*stage_failure));

    Result<DashboardTokenStats> session_logs = fail(budget.skipped("the session log scan"));
    if (budget.for_source(1)) session_logs = load_token_stats_from_remote_session_logs(*session);
    if (!session_logs) {
        gateway::append_source_error(failure,
                                     "failed to summarize remote Quorvane session logs: " + session_logs.error());
    }

    std::optional<Result<DashboardTokenStats>> usage_cost;
    if (probe_says_up(probe) || reachable_in(status.document_or_null())) {
        usage_cost = fail(budget.skipped("the usage.cost query"));
        if (budget.for_source(3)) usage_cost = load_token_stats_from_remote_quorvane_usage_cost(*session);
        if (!*usage_cost && !session_logs) {
            gateway::append_source_error(failure,
                                         "failed to query remote Quorvane usage.cost summary: " + usage_cost->error());
        }
    }

    RuntimeSkillsResult remote_skills = fail(budget.skipped("the skills status"));
    if (!skills.remote) {
        remote_skills = fail("skills status is not available");
    } else if (auto timings = budget.for_source(1)) {
        // The loader gets the connection rather than the open session and, unlike the remote runs
        // above, is handed the cut timings.
        remote_skills = skills.remote(request.connection, *timings);
    }

    auto overview = build_dashboard_overview_response(
        timestamp, host.cpu, host.ram, host.disk, status.document_or_null(), std::move(failure),
        std::move(remote_skills), fallback_figures(session_logs, usage_cost));
    finish_overview(overview, status, probe, budget.for_release_check(context));
    return overview;
}

}  // namespace qa::dashboard
