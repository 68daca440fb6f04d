/*
 * Binds command names to the operations that answer them, in one array built at compile time. The
 * row template gives each row a prepare function that already knows its request record and its
 * operation, so callers handle plain structs without knowing those types. The types fix the order
 * of a call: find the row, get its argument with request_argument_for, hand that to the row's
 * prepare, then run the PreparedCall that comes back. Nothing here changes at run time, so lookups
 * need no lock.
 */
#include "command_table.hpp"

#include <array>

#include "dashboard_commands.hpp"
#include "instance_credentials.hpp"
#include "qa/dashboard/local_system_info.hpp"
#include "qa/dashboard/requests.hpp"
#include "qa/dashboard/security_alerts.hpp"
#include "qa/dashboard/security_repair.hpp"
#include "qa/dashboard/service_status.hpp"
#include "qa/dashboard/system_health.hpp"
#include "qa/dashboard/token_stats.hpp"
#include "qa/lifecycle/backups.hpp"
#include "qa/lifecycle/install_requests.hpp"
#include "qa/lifecycle/local_install.hpp"
#include "qa/lifecycle/plugins.hpp"
#include "qa/lifecycle/remote_install.hpp"
#include "qa/lifecycle/requests.hpp"
#include "qa/lifecycle/runtime.hpp"
#include "qa/lifecycle/uninstall.hpp"
#include "qa/providers/channel_config.hpp"
#include "qa/providers/channel_login.hpp"
#include "qa/providers/model_auth.hpp"
#include "qa/providers/models_config.hpp"
#include "qa/providers/provider_status.hpp"
#include "qa/providers/requests.hpp"
#include "qa/providers/setup_snapshot.hpp"
#include "qa/providers/tools_config.hpp"
#include "qa/providers/weixin_inline_login.hpp"
#include "qa/skills/agents.hpp"
#include "qa/skills/apply_skill.hpp"
#include "qa/skills/requests.hpp"
#include "qa/skills/role_profile.hpp"
#include "qa/skills/skills_status.hpp"
#include "skills_wiring.hpp"

namespace qa::app {

namespace {

using enum RequestKind;
using enum Mode;
// These two names make the Handle argument of a row readable. With handle, run_operation passes
// the AppHandle first and the request after it; with no_handle the operation gets the request
// alone, or nothing when the row takes none. The choice has to match the operation's signature:
// no_handle on a function that wants the handle stops the build at a static_assert in
// run_operation. The prepared call holds its own copy of the handle in both cases.
constexpr bool handle = true;
constexpr bool no_handle = false;

namespace lc = qa::lifecycle;
namespace pv = qa::providers;
namespace sk = qa::skills;
namespace db = qa::dashboard;

// The template arguments are, in order, request kind, request record, handle, mode and operation.
// The kind decides what reaches the operation: none pairs with void and passes no request,
// required passes a decoded record, and optional passes a std::optional that is empty when the
// request is absent or null. So create_quorvane_backup without a request still runs, with an empty
// optional, while start_install without one is refused with "missing required key request". Async
// rows end with a failure template holding one {}; sync rows leave it empty. The order of rows
// does not affect lookups while their names differ.
constexpr std::array table{
    // Installation, runtime and backups
    row<required, lc::StartInstallRequest, handle, sync, &lc::start_install>("start_install"),
    row<required, lc::StartRemoteInstallRequest, handle, sync, &lc::start_remote_install>("start_remote_install"),
    row<none, void, handle, async, &lc::uninstall_quorvane_local>("uninstall_quorvane_local",
                                                                  "failed to uninstall local Quorvane: {}"),
    row<required, lc::UninstallRemoteQuorvaneRequest, handle, async, &lc::uninstall_quorvane_remote>(
        "uninstall_quorvane_remote", "failed to uninstall remote Quorvane: {}"),
    row<optional, lc::PrepareQuorvaneRuntimeRequest, handle, async, &lc::prepare_quorvane_runtime>(
        "prepare_quorvane_runtime", "failed to prepare Quorvane runtime: {}"),
    row<required, lc::PrepareQuorvaneProviderRequest, handle, sync, &lc::prepare_quorvane_provider>(
        "prepare_quorvane_provider"),
    row<required, lc::InstallWeixinChannelPluginRequest, handle, sync, &lc::install_weixin_channel_plugin>(
        "install_weixin_channel_plugin"),
    row<optional, lc::ListQuorvaneBackupsRequest, handle, async, &lc::list_quorvane_backups>(
        "list_quorvane_backups", "failed to list Quorvane backups: {}"),
    row<optional, lc::CreateQuorvaneBackupRequest, handle, async, &lc::create_quorvane_backup>(
        "create_quorvane_backup", "failed to create Quorvane backup: {}"),
    row<required, lc::RestoreQuorvaneBackupRequest, handle, async, &lc::restore_quorvane_backup>(
        "restore_quorvane_backup", "failed to restore Quorvane backup: {}"),
    row<required, lc::DeleteQuorvaneBackupRequest, handle, async, &lc::delete_quorvane_backup>(
        "delete_quorvane_backup", "failed to delete Quorvane backup: {}"),

    // Providers, channels and tools
    row<required, pv::SaveModelsConfigRequest, handle, sync, &pv::save_quorvane_models_config>(
        "save_quorvane_models_config"),
    row<required, pv::SavePrimaryModelRequest, handle, sync, &pv::save_quorvane_primary_model>(
        "save_quorvane_primary_model"),
    row<required, pv::SaveChannelConfigRequest, handle, sync, &pv::save_quorvane_channel_config>(
        "save_quorvane_channel_config"),
    row<required, pv::SaveToolsConfigRequest, handle, sync, &pv::save_quorvane_tools_config>(
        "save_quorvane_tools_config"),
    row<required, pv::LoadLocalSetupSnapshotRequest, handle, sync, &pv::load_quorvane_local_setup_snapshot>(
        "load_quorvane_local_setup_snapshot"),
    row<required, pv::LoadRemoteSetupSnapshotRequest, no_handle, async, &pv::load_quorvane_remote_setup_snapshot>(
        "load_quorvane_remote_setup_snapshot", "failed to join remote setup snapshot task: {}"),
    row<required, pv::LoadLocalProviderStatusRequest, handle, sync, &pv::load_quorvane_local_provider_status>(
        "load_quorvane_local_provider_status"),
    // The logins take the handle for the bounds of their child processes
    // (and the inline login for its detached thread and the clock).
    row<required, pv::RunModelAuthLoginRequest, handle, sync, &pv::run_model_auth_login>("run_model_auth_login"),
    row<required, pv::CheckModelAuthStatusRequest, handle, sync, &pv::check_model_auth_status>(
        "check_model_auth_status"),
    row<required, pv::RunQuorvaneChannelLoginRequest, handle, sync, &pv::run_quorvane_channel_login>(
        "run_quorvane_channel_login"),
    row<required, pv::LogoutQuorvaneChannelRequest, handle, sync, &pv::logout_quorvane_channel>(
        "logout_quorvane_channel"),
    row<required, pv::StartQuorvaneChannelQrLoginRequest, handle, sync, &pv::start_quorvane_channel_qr_login>(
        "start_quorvane_channel_qr_login"),
    row<required, pv::WaitQuorvaneChannelQrLoginRequest, handle, sync, &pv::wait_quorvane_channel_qr_login>(
        "wait_quorvane_channel_qr_login"),
    row<required, pv::StartWeixinInlineLoginRequest, handle, sync, &pv::start_weixin_inline_login>(
        "start_weixin_inline_login"),
    row<required, pv::GetWeixinInlineLoginStatusRequest, no_handle, sync, &pv::get_weixin_inline_login_status>(
        "get_weixin_inline_login_status"),

    // Skills and agents
    row<required, sk::ApplyQuorvaneSkillRequest, handle, async, &sk::apply_quorvane_skill>(
        "apply_quorvane_skill", "failed to apply Quorvane skill: {}"),
    row<required, sk::LoadQuorvaneSkillsStatusRequest, handle, async, &load_quorvane_skills_status>(
        "load_quorvane_skills_status", "failed to load Quorvane skills status: {}"),
    row<required, sk::LoadRemoteQuorvaneSkillsStatusRequest, no_handle, async, &sk::load_quorvane_remote_skills_status>(
        "load_quorvane_remote_skills_status", "failed to load remote Quorvane skills status: {}"),
    // The local agent commands take the handle for the time-outs of the gateway tool's runs.
    row<none, void, handle, async, &sk::load_quorvane_agents_list>("load_quorvane_agents_list",
                                                                   "failed to load Quorvane agents list: {}"),
    row<required, sk::LoadRemoteQuorvaneAgentsRequest, no_handle, async, &sk::load_quorvane_remote_agents_list>(
        "load_quorvane_remote_agents_list", "failed to load remote Quorvane agents list: {}"),
    row<required, sk::CreateQuorvaneAgentRequest, handle, async, &sk::create_quorvane_agent>(
        "create_quorvane_agent", "failed to create Quorvane agent: {}"),
    row<required, sk::DeleteQuorvaneAgentRequest, handle, async, &sk::delete_quorvane_agent>(
        "delete_quorvane_agent", "failed to delete Quorvane agent: {}"),
    row<none, void, handle, sync, &sk::load_quorvane_local_role_profile>("load_quorvane_local_role_profile"),
    row<required, sk::LoadRemoteRoleProfileRequest, no_handle, sync, &sk::load_quorvane_remote_role_profile>(
        "load_quorvane_remote_role_profile"),

    // Dashboard and monitoring
    row<none, void, no_handle, sync, &db::get_local_system_info>("get_local_system_info"),
    row<none, void, handle, async, &load_quorvane_dashboard_overview>("load_quorvane_dashboard_overview",
                                                                      "failed to load Quorvane dashboard overview: {}"),
    row<required, db::LoadRemoteQuorvaneDashboardOverviewRequest, handle, async,
        &load_quorvane_remote_dashboard_overview>("load_quorvane_remote_dashboard_overview",
                                                  "failed to load remote Quorvane dashboard overview: {}"),
    row<none, void, no_handle, async, &db::load_quorvane_dashboard_service_status>(
        "load_quorvane_dashboard_service_status", "failed to load Quorvane dashboard service status: {}"),
    row<required, db::LoadRemoteQuorvaneDashboardOverviewRequest, no_handle, async,
        &db::load_quorvane_remote_dashboard_service_status>(
        "load_quorvane_remote_dashboard_service_status", "failed to load remote Quorvane dashboard service status: {}"),
    row<none, void, no_handle, async, &db::load_quorvane_dashboard_token_stats>(
        "load_quorvane_dashboard_token_stats", "failed to load Quorvane dashboard token stats: {}"),
    row<required, db::LoadRemoteQuorvaneDashboardOverviewRequest, no_handle, async,
        &db::load_quorvane_remote_dashboard_token_stats>("load_quorvane_remote_dashboard_token_stats",
                                                         "failed to load remote Quorvane dashboard token stats: {}"),
    row<none, void, no_handle, async, &db::load_quorvane_dashboard_security_alerts>(
        "load_quorvane_dashboard_security_alerts", "failed to load Quorvane dashboard security alerts: {}"),
    row<required, db::LoadRemoteQuorvaneDashboardOverviewRequest, no_handle, async,
        &db::load_quorvane_remote_dashboard_security_alerts>(
        "load_quorvane_remote_dashboard_security_alerts",
        "failed to load remote Quorvane dashboard security alerts: {}"),
    row<none, void, no_handle, async, &db::load_quorvane_system_health>("load_quorvane_system_health",
                                                                        "failed to load Quorvane system health: {}"),
    row<required, db::LoadRemoteQuorvaneSystemHealthRequest, no_handle, async, &db::load_quorvane_remote_system_health>(
        "load_quorvane_remote_system_health", "failed to load remote Quorvane system health: {}"),
    // Both repair commands run the same repair; the first is the second without a request.
    row<none, void, no_handle, async, &db::repair_quorvane_security_config>(
        "repair_quorvane_security_config", "failed to repair Quorvane security config: {}"),
    row<optional, db::RepairQuorvaneSecurityRequest, no_handle, async,
        &db::repair_quorvane_security_config_with_request>("repair_quorvane_security_config_with_request",
                                                           "failed to repair Quorvane security config: {}"),

    // Secrets of the front end's instance records, in the system's credential store
    row<required, StoreInstanceCredentialRequest, no_handle, sync, &store_instance_credential>(
        "store_instance_credential"),
    row<required, ReadInstanceCredentialRequest, no_handle, sync, &read_instance_credential>(
        "read_instance_credential"),
    row<required, RemoveInstanceCredentialRequest, no_handle, sync, &remove_instance_credential>(
        "remove_instance_credential"),
};

// The array takes its length from its rows, so adding or dropping a command without changing this
// number stops the build. Only the count is checked: names have to be kept distinct by hand, since
// find_command reaches just the first of two equal ones.
static_assert(table.size() == 51);

}  // namespace

// The array sits in an unnamed namespace, so other source files get at it through this span.
// Nothing is copied, and the span stays valid for the whole run because the array has static
// storage; a pointer to one of its rows may therefore be kept by work that outlives the lookup.
std::span<const CommandRow> command_table() { return table; }

// Compares the names one after another and returns the first equal one. The parameter hides the
// array of the same name above, so the search covers just the rows it is given, and a small table
// of a few rows works the same way. The match is exact, case included: start_install finds its
// row, Start_Install gives null. The result points into the rows behind the caller's span and must
// not outlive them.
const CommandRow* find_command(std::span<const CommandRow> table, std::string_view command) {
    for (const auto& row : table) {
        if (row.name == command) return &row;
    }
    // An empty table ends here too, so the caller has to test for null before it uses the row.
    return nullptr;
}

// The row's kind alone decides whether the arguments are read at all. For none, a default
// RequestArgument in the missing state comes back, so get_local_system_info is not refused over a
// byte payload or broken JSON. For the other kinds the whole text is parsed, and trouble is
// recorded in the argument's state and problem, which the row's prepare turns into the failure
// text. An optional request is no exception: list_quorvane_backups accepts a missing request but
// refuses a byte payload.
RequestArgument request_argument_for(const CommandRow& row, const Arguments& arguments) {
    return row.request == RequestKind::none ? RequestArgument{} : find_request_argument(arguments);
}

}  // namespace qa::app
