#include "qa/providers/weixin_inline_login.hpp"

#include <unistd.h>

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "login_support.hpp"
#include "qa/app_handle.hpp"
#include "qa/clock.hpp"
#include "qa/gateway/cli_forms.hpp"
#include "qa/gateway/output.hpp"
#include "qa/gateway/terminal_launch.hpp"
#include "qa/gateway/tool_search_path.hpp"
#include "qa/platform/process.hpp"
#include "qa/text.hpp"
#include "qa/timings.hpp"
#include "qa/utf8.hpp"

namespace qa::providers {
namespace {

// What a session keeps of the tool's output, and so what each poll answers:
// its last lines, each cut at a line's bound with the streamed-line note, as
// many as the log's bound holds. A tool that prints without end costs this
// much and no more.
constexpr std::size_t max_log_lines = 300;
constexpr std::size_t max_line_bytes = std::size_t{4} << 10;
constexpr std::size_t max_log_bytes = std::size_t{64} << 10;
constexpr std::string_view replaced_text = "login process was stopped: a newer Weixin login started for this instance";

struct WeixinInlineLoginSessionState {
    WeixinInlineLoginSessionState(std::string provider, std::string scope)
        : provider_id(std::move(provider)), instance_scope(std::move(scope)) {}

    // Fixed at creation, so they are read without the lock.
    const std::string provider_id;
    const std::string instance_scope;
    // Ends the session's login process early (a newer login for the instance).
    const std::shared_ptr<platform::ProcessStopper> stopper = std::make_shared<platform::ProcessStopper>();

    std::mutex mutex;
    std::string status = "starting";
    std::string message = "Preparing Weixin login session...";
    std::deque<std::string> log;
    std::size_t log_bytes = 0;  // the log as a poll joins it: its lines and the line feeds between them
    std::optional<std::string> login_url;
    bool success = false;
    bool finished = false;
};

using SessionPointer = std::shared_ptr<WeixinInlineLoginSessionState>;

struct SessionRegistry {
    std::mutex mutex;
    std::map<std::string, SessionPointer> sessions;
};

// Never destroyed: a delivery thread may still look a session up while the
// process exits.
SessionRegistry& weixin_inline_login_sessions() {
    static auto* registry = new SessionRegistry;
    return *registry;
}

// "weixin-inline-<pid>-<unix millis>"; a start within the same millisecond as
// the one before takes the next free millisecond, so no session replaces
// another in the registry.
std::string next_session_id(const Clock& clock) {
    static MillisecondIds session_ids;
    return "weixin-inline-" + std::to_string(::getpid()) + "-" + std::to_string(session_ids.next(clock));
}

bool ends_login_url(char32_t c) { return is_white_space(c) || c == U'"' || c == U'\'' || c == U')' || c == U']'; }

void apply_output_line(WeixinInlineLoginSessionState& state, std::string_view raw) {
    // Output that is not UTF-8 is shown with replacement characters; the
    // stream is read on to its end either way, so the child never meets a
    // closed pipe.
    const std::string decoded = utf8::with_replacements(raw);
    const std::string_view line = trim_white_space(decoded);
    if (line.empty()) return;

    std::lock_guard lock(state.mutex);
    if (state.finished) return;
    state.log.emplace_back(line);
    state.log_bytes += line.size() + (state.log.size() > 1 ? 1 : 0);
    while (state.log.size() > max_log_lines || state.log_bytes > max_log_bytes) {
        state.log_bytes -= state.log.front().size() + (state.log.size() > 1 ? 1 : 0);
        state.log.pop_front();
    }
    if (!state.login_url) state.login_url = extract_weixin_login_url(line);
    if (state.status == "starting") {
        state.status = state.login_url ? "waiting" : "running";
    } else if (state.login_url) {
        state.status = "waiting";
    }
    state.message = std::string(line);
}

void finalize_weixin_inline_login_session(WeixinInlineLoginSessionState& state, bool success, std::string message) {
    std::lock_guard lock(state.mutex);
    if (state.finished) return;
    state.success = success;
    state.finished = true;
    state.status = success ? "success" : "error";
    state.message = std::move(message);
}

Result<void> run_weixin_inline_login_process(const gateway::ProcessSpec& login_process, const SessionPointer& state,
                                             const Timings& timings) {
    platform::ProcessRequest request;
    request.argv.push_back(login_process.program);
    request.argv.insert(request.argv.end(), login_process.args.begin(), login_process.args.end());
    request.env = {{"TERM", "xterm"}, {"NO_COLOR", "1"}, gateway::quorvane_search_path_variable()};
    request.timeout = timings.weixin_inline_login_timeout;
    request.stopper = state->stopper;
    request.end_with_parent = true;
    request.on_stdout_line = [state](std::string_view line) { apply_output_line(*state, line); };
    request.on_stderr_line = [state](std::string_view line) { apply_output_line(*state, line); };
    request.output_limit = OutputLimit{max_line_bytes, OutputLimit::Keep::head};
    auto outcome = platform::run_process(request);
    // The password and key files are gone already when `expect` or `ssh`
    // read them; this catches the runs that ended before they did.
    gateway::remove_temp_files(login_process.temp_files);

    if (!outcome) return fail("failed to start login process '" + login_process.program + "': " + outcome.error());
    if (outcome->timed_out) {
        return fail("login process did not finish within " + qa::duration_text(timings.weixin_inline_login_timeout) +
                    " and was stopped");
    }
    if (outcome->stopped) return fail(std::string(replaced_text));
    if (outcome->succeeded()) return {};
    return fail("login process exited with code " + gateway::exit_code_text(outcome->exit_code));
}

void run_login_session(const SessionPointer& state,
                       const std::optional<gateway::RemoteQuorvaneConnectionRequest>& remote, const Timings& timings) {
    if (state->stopper->stopped()) {
        finalize_weixin_inline_login_session(*state, false, std::string(replaced_text));
        return;
    }
    const auto arguments = gateway::channels_login_arguments(weixin_provider_id, true);
    gateway::ProcessSpec login_process{std::string(gateway::quorvane_program), arguments, {}};
    if (remote) {
        auto remote_process = gateway::build_remote_ssh_process_spec(
            *remote, std::string(gateway::quorvane_program) + " " + gateway::arguments_text(arguments), timings);
        if (!remote_process) {
            finalize_weixin_inline_login_session(*state, false, remote_process.error());
            return;
        }
        login_process = std::move(*remote_process);
    }
    auto ran = run_weixin_inline_login_process(login_process, state, timings);
    if (ran) {
        finalize_weixin_inline_login_session(*state, true, "Weixin login finished.");
    } else {
        finalize_weixin_inline_login_session(*state, false, ran.error());
    }
}

}  // namespace

std::optional<std::string> extract_weixin_login_url(std::string_view line) {
    const std::size_t start = line.find(weixin_login_url_prefix);
    if (start == std::string_view::npos) return std::nullopt;
    std::size_t end = start;
    while (end < line.size()) {
        const auto decoded = utf8::decode(line, end);
        if (decoded.valid && ends_login_url(decoded.code_point)) break;
        end += decoded.length;
    }
    std::string_view url = trim_white_space(line.substr(start, end - start));
    while (!url.empty() && (url.back() == ',' || url.back() == '.' || url.back() == ':' || url.back() == ';'))
        url.remove_suffix(1);
    if (url.empty()) return std::nullopt;
    return std::string(url);
}

Result<StartWeixinInlineLoginResponse> start_weixin_inline_login(const AppHandle& app,
                                                                 const StartWeixinInlineLoginRequest& request) {
    const std::string provider_id(trim_white_space(request.provider_id));
    if (provider_id != weixin_provider_id) return fail("inline login is only supported for quorvane-weixin");
    const std::string instance_scope(trim_white_space(request.instance_scope));
    if (instance_scope.empty()) return fail("instanceScope is required");

    const std::string session_id = next_session_id(*app.clock);
    auto state = std::make_shared<WeixinInlineLoginSessionState>(provider_id, instance_scope);
    std::vector<SessionPointer> earlier;
    {
        auto& registry = weixin_inline_login_sessions();
        std::lock_guard lock(registry.mutex);
        for (const auto& [id, session] : registry.sessions) {
            if (session->instance_scope == instance_scope) earlier.push_back(session);
        }
        registry.sessions.insert_or_assign(session_id, state);
    }
    // One login per instance: the gateway keeps one pending login for the
    // channel, and a forgotten one would run on until its time-out.
    for (const auto& session : earlier) session->stopper->stop();

    auto timings = app.timings;
    // A session whose thread failed ends as an error, so its polling stops.
    auto started = spawn_detached(
        app, [state, remote = request.remote, timings] { run_login_session(state, remote, *timings); },
        [state](std::string_view cause) {
            finalize_weixin_inline_login_session(*state, false, "Weixin login failed: " + std::string(cause));
        });
    if (!started) {
        finalize_weixin_inline_login_session(*state, false, "failed to start Weixin login thread: " + started.error());
    }
    return StartWeixinInlineLoginResponse{session_id, provider_id,
                                          "Started Weixin login session. Waiting for QR output..."};
}

Result<GetWeixinInlineLoginStatusResponse> get_weixin_inline_login_status(
    const GetWeixinInlineLoginStatusRequest& request) {
    const std::string session_id(trim_white_space(request.session_id));
    if (session_id.empty()) return fail("sessionId is required");
    const std::string instance_scope(trim_white_space(request.instance_scope));
    if (instance_scope.empty()) return fail("instanceScope is required");

    SessionPointer state;
    {
        auto& registry = weixin_inline_login_sessions();
        std::lock_guard lock(registry.mutex);
        auto found = registry.sessions.find(session_id);
        if (found == registry.sessions.end()) return fail("Weixin login session not found");
        state = found->second;
    }
    if (state->instance_scope != instance_scope) return fail("Weixin login session belongs to a different instance");

    GetWeixinInlineLoginStatusResponse answer;
    answer.session_id = session_id;
    answer.provider_id = state->provider_id;
    std::lock_guard lock(state->mutex);
    answer.status = state->status;
    answer.message = state->message;
    for (const auto& line : state->log) {
        if (!answer.logs.empty()) answer.logs.push_back('\n');
        answer.logs += line;
    }
    answer.login_url = state->login_url;
    answer.success = state->success;
    answer.finished = state->finished;
    return answer;
}

}  // namespace qa::providers
