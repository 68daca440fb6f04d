#include "qa/gateway/rpc.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "qa/gateway/cli_forms.hpp"
#include "qa/gateway/json_output.hpp"
#include "qa/gateway/output.hpp"
#include "qa/gateway/runner.hpp"
#include "qa/timings.hpp"

namespace qa::gateway {
namespace {

using json = nlohmann::json;

constexpr std::uint64_t kDefaultCallTimeoutMs = 10000;
constexpr std::uint64_t kToolTimeoutMarginMs = 15000;
constexpr std::uint64_t kMaxToolTimeoutMs = 300000;

constexpr std::array<std::string_view, 6> kKeyPhrases = {"Gateway call failed", "gateway timeout after",
                                                         "web login",           "provider is not available",
                                                         "gateway closed",      "timed out"};

bool is_noise(std::string_view line) {
    return line.starts_with("[plugins]") || line.find(": Registered ") != std::string_view::npos ||
           line.starts_with("quorvane gateway call ");
}

bool names_known_failure(std::string_view line) {
    return std::any_of(kKeyPhrases.begin(), kKeyPhrases.end(),
                       [&](std::string_view phrase) { return line.find(phrase) != std::string_view::npos; });
}

std::string joined_lines(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) {
        if (!text.empty()) text.push_back('\n');
        text += line;
    }
    return text;
}

}  // namespace

std::uint64_t gateway_call_timeout_ms(const json& params) {
    std::uint64_t requested = kDefaultCallTimeoutMs;
    if (params.is_object()) {
        auto member = params.find("timeoutMs");
        if (member != params.end()) {
            if (member->is_number_unsigned()) {
                requested = member->get<std::uint64_t>();
            } else if (member->is_number_integer() && member->get<std::int64_t>() >= 0) {
                requested = static_cast<std::uint64_t>(member->get<std::int64_t>());
            }
        }
    }
    std::uint64_t with_margin = requested > std::numeric_limits<std::uint64_t>::max() - kToolTimeoutMarginMs
                                    ? std::numeric_limits<std::uint64_t>::max()
                                    : requested + kToolTimeoutMarginMs;
    return std::min(with_margin, kMaxToolTimeoutMs);
}

Result<std::string> compact_params_json(const json& params) {
    try {
        return params.dump();
    } catch (const json::exception& e) {
        return fail(e.what());
    }
}

json unwrap_gateway_result_payload(const json& reply) {
    if (reply.is_object()) {
        auto result = reply.find("result");
        if (result != reply.end()) return *result;
    }
    return reply;
}

Result<json> gateway_call_payload_from_output(std::string_view output) {
    auto reply = parse_json_prefix_from_output(output);
    if (!reply) return std::move(reply).take_error();
    return unwrap_gateway_result_payload(*reply);
}

std::string simplify_gateway_error_text(std::string_view raw) {
    std::string cleaned = clean_quorvane_output_text(raw);
    if (cleaned.empty()) return {};
    std::vector<std::string> lines = non_empty_trimmed_lines(cleaned);
    std::vector<std::string> candidates;
    std::copy_if(lines.begin(), lines.end(), std::back_inserter(candidates),
                 [](const std::string& line) { return !is_noise(line); });
    if (candidates.empty()) candidates = lines;
    std::vector<std::string> key_lines;
    std::copy_if(candidates.begin(), candidates.end(), std::back_inserter(key_lines),
                 [](const std::string& line) { return names_known_failure(line); });
    return joined_lines(key_lines.empty() ? candidates : key_lines);
}

namespace {

Result<json> call_local(std::string_view method, const json& params, std::optional<std::chrono::milliseconds> timeout) {
    auto params_text = compact_params_json(params);
    if (!params_text) return fail("failed to serialize gateway params: " + params_text.error());
    auto arguments = gateway_call_arguments(method, *params_text, gateway_call_timeout_ms(params));
    QuorvaneCommandRun run =
        timeout ? run_quorvane_command_detailed(arguments, *timeout) : run_quorvane_command_detailed(arguments);
    if (run.timed_out) {
        return fail("quorvane gateway call " + std::string(method) + " did not finish within " +
                    duration_text(*timeout) + " and was stopped");
    }
    if (run.read_error) return std::move(quorvane_command_result(arguments, run)).take_error();
    if (!run.succeeded()) {
        // Reduce the tool's own output only. The runner's wording puts the
        // first output line on its command-line line, which the reduction
        // drops as noise; that line is often the one saying what failed.
        // Output that is nothing but noise says less than the runner's own
        // line, which at least carries the exit code.
        const auto lines = non_empty_trimmed_lines(clean_quorvane_output_text(run.output));
        if (std::any_of(lines.begin(), lines.end(), [](const std::string& line) { return !is_noise(line); })) {
            return fail(simplify_gateway_error_text(run.output));
        }
        return std::move(quorvane_command_result(arguments, run)).take_error();
    }
    return gateway_call_payload_from_output(run.output);
}

}  // namespace

Result<json> run_gateway_call_local(std::string_view method, const json& params) {
    return call_local(method, params, std::nullopt);
}

Result<json> run_gateway_call_local(std::string_view method, const json& params, std::chrono::milliseconds timeout) {
    return call_local(method, params, timeout);
}

}  // namespace qa::gateway
