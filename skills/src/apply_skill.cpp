/*
 * Enables or disables one skill of the gateway, here or on a remote host, installing what it lacks
 * before enabling it. The request is normalised, the skill is looked up in the runtime's current
 * report, any installation runs, the enabled flag is written to the gateway's configuration, and
 * the report is read again to build the answer. Installation comes before the write, so a failed
 * one leaves the flag as it was. Nothing is rolled back: a failure in a later step leaves the
 * earlier ones done.
 */
#include "qa/skills/apply_skill.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "qa/app_handle.hpp"
#include "qa/gateway/config_document.hpp"
#include "qa/gateway/config_store.hpp"
#include "qa/gateway/json5.hpp"
#include "qa/gateway/output.hpp"
#include "qa/gateway/remote_config_store.hpp"
#include "qa/gateway/scripts.hpp"
#include "qa/gateway/ssh_session.hpp"
#include "qa/path_text.hpp"
#include "qa/skills/runtime_skills.hpp"
#include "qa/skills/skill_dependencies.hpp"
#include "qa/skills/skill_installers.hpp"
#include "qa/skills/skills_status.hpp"
#include "qa/text.hpp"

namespace qa::skills {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The request after trimming and checking. `id`, `name` and `key` are not empty, which the later
// lookups and the configuration write rely on.
struct ApplyTarget {
    std::string id;
    std::string name;
    std::string key;
    std::string action;  // "install" or "remove"
    // The caller's choice of installer, preferred to the one the runtime recommends.
    std::optional<std::string> install_id;
};

// The first unusable field ends the work before the runtime is asked. " Install " becomes
// "install", and a request without a key uses the trimmed name as its key. The id takes no part in
// finding the runtime's entry, which goes by key and name.
Result<ApplyTarget> normalised(const ApplyQuorvaneSkillRequest& request) {
    ApplyTarget target;
    target.id = std::string(trim_white_space(request.id));
    if (target.id.empty()) return fail("id is required");
    target.name = std::string(trim_white_space(request.name));
    if (target.name.empty()) return fail("name is required");
    target.key = gateway::non_empty_string(request.skill_key).value_or(target.name);
    target.action = ascii_lower(trim_white_space(request.action));
    if (target.action != "install" && target.action != "remove") return fail("action must be install or remove");
    target.install_id = gateway::non_empty_string(request.install_id);
    return target;
}

// The update functions can be called without normalised(), so they check the key themselves and
// write under its trimmed form.
Result<std::string> required_key(std::string_view skill_key) {
    std::string_view key = trim_white_space(skill_key);
    if (key.empty()) return fail("skill key is required");
    return std::string(key);
}

std::string missing_joined(const RuntimeSkillEntry& entry) { return joined(entry.missing, "; "); }

// The order of the tests matters. The derived installed flag also covers a skill that merely waits
// for credentials, so that case must be told first: with "env: API_KEY" as the sole gap the user
// is asked for it and not told that all is done.
std::string local_message(const ApplyTarget& target, const RuntimeSkillEntry& fresh, const SkillStatus& derived,
                          bool install_executed) {
    if (target.action == "remove") return "Skill disabled.";
    if (is_skill_waiting_for_credentials_only(fresh.missing)) {
        return "Skill enabled. Please provide credentials/configuration: " + missing_joined(fresh);
    }
    if (derived.installed) return install_executed ? "Skill installed and enabled." : "Skill enabled.";
    if (!fresh.missing.empty()) return "Missing requirements: " + missing_joined(fresh);
    return "Skill is not ready yet.";
}

// Works from the finished status item, whose own message explains a skill that is not installed.
// The general sentence is left for an item without one.
std::string remote_message(const ApplyTarget& target, const QuorvaneSkillStatusItem& item, bool install_executed) {
    if (target.action == "remove") return "Skill disabled on remote host.";
    if (item.installed) {
        return install_executed ? "Skill installed and enabled on remote host." : "Skill enabled on remote host.";
    }
    if (item.message) return *item.message;
    return "Remote skill update completed.";
}

// The install branches on this machine; answers whether an installation ran.
Result<bool> install_locally(const AppHandle& app, const ApplyTarget& target, const RuntimeSkillEntry& entry) {
    // An eligible skill needs nothing, so even an installer named in the request is not run and
    // the flag is simply written.
    if (entry.eligible) return false;
    // The installer named in the request wins over the runtime's. When either exists it is the
    // sole attempt, and its failure is not followed by the package manager.
    if (auto install_id = target.install_id ? target.install_id : entry.recommended_install_id) {
        // The runtime's spelling of the name goes to the installer, since the lookup ignores case
        // and the request may spell it differently.
        if (auto done = run_quorvane_skill_install_with_module(app, entry.name, *install_id); !done) {
            return std::move(done).take_error();
        }
        return true;
    }
    // Credentials cannot be installed, but their absence is no reason to refuse here: the skill is
    // enabled, and the message then asks for them.
    if (is_skill_waiting_for_credentials_only(entry.missing)) return false;
    auto programs =
        auto_install_local_missing_skill_dependencies(gateway::scripts_root(app), entry.missing, *app.timings);
    if (!programs) return std::move(programs).take_error();
    // An empty list means that no program was installed, so the gap is of another kind or the
    // runtime named none. A skill with "os: darwin" as its gap is then refused with "missing
    // requirements: os: darwin".
    if (!programs->empty()) return true;
    const std::string reason = entry.missing.empty() ? std::string("this skill does not expose an automatic installer")
                                                     : "missing requirements: " + missing_joined(entry);
    return fail("Skill '" + entry.name + "' cannot be auto-installed: " + reason + ".");
}

// Follows the same order as the local branches, with one difference: a skill that only waits for
// credentials and has no installer is refused here, so its flag is not written either.
Result<bool> install_remotely(const fs::path& scripts_root, const gateway::RemoteQuorvaneConnectionRequest& connection,
                              const Timings& timings, const ApplyTarget& target, const RuntimeSkillEntry& entry) {
    if (entry.eligible) return false;
    if (auto install_id = target.install_id ? target.install_id : entry.recommended_install_id) {
        if (auto done = run_remote_skill_install(connection, *install_id, timings); !done) {
            return std::move(done).take_error();
        }
        return true;
    }
    // Prepared in advance because two separate exits below answer with it.
    const Error not_installable = fail("Skill '" + entry.name + "' cannot be auto-installed remotely.");
    if (is_skill_waiting_for_credentials_only(entry.missing)) return not_installable;
    auto programs = auto_install_remote_missing_skill_dependencies(scripts_root, connection, entry.missing, timings);
    if (!programs) return std::move(programs).take_error();
    if (programs->empty()) return not_installable;
    return true;
}

// Reads the runtime's report twice, since the first reading says nothing about the effect of the
// installation or the new flag. `found` points into `entries`, which therefore has to stay
// unchanged until the installation is over.
Result<ApplyQuorvaneSkillResponse> apply_locally(const AppHandle& app, const ApplyTarget& target) {
    const Timings& timings = *app.timings;
    // Applying never prepares the runtime: it acts on a runtime that answered the status read.
    const RuntimeReadiness no_preparation;
    // The false flag and the empty function belong together: with true the loader would need a
    // real preparation function, and calling an empty std::function throws.
    auto entries = load_runtime_skills_status(false, no_preparation, timings);
    if (!entries) return std::move(entries).take_error();
    const RuntimeSkillEntry* found = find_runtime_skill(*entries, target.key, target.name);
    if (!found) return fail("Skill '" + error_input(target.name) + "' not found in Quorvane runtime.");

    bool install_executed = false;
    if (target.action == "remove") {
        if (auto done = update_quorvane_skill_enabled(app, target.key, false); !done) {
            return std::move(done).take_error();
        }
    } else {
        auto installed = install_locally(app, target, *found);
        if (!installed) return std::move(installed).take_error();
        install_executed = *installed;
        // Reached after an installation and also when none was needed, so the flag is written even
        // for a skill that was already eligible.
        if (auto done = update_quorvane_skill_enabled(app, target.key, true); !done) {
            return std::move(done).take_error();
        }
    }

    auto fresh_entries = load_runtime_skills_status(false, no_preparation, timings);
    if (!fresh_entries) return std::move(fresh_entries).take_error();
    const RuntimeSkillEntry* fresh = find_runtime_skill(*fresh_entries, target.key, target.name);
    // The change has been written by now, so a skill gone from the second report is no error. The
    // answer says so with fixed values: pending, not installed, not eligible and disabled.
    // `install_executed` still tells whether an installation ran.
    if (!fresh) {
        return ApplyQuorvaneSkillResponse{target.id,
                                          target.name,
                                          target.key,
                                          target.action,
                                          std::string(status_pending),
                                          false,
                                          false,
                                          true,
                                          install_executed,
                                          std::nullopt,
                                          "Skill state updated, but latest status could not be found."};
    }
    const SkillStatus derived = derive_skill_status(*fresh);
    // The name comes from the fresh report and the key from the request, because the key is what
    // the flag was written under.
    return ApplyQuorvaneSkillResponse{target.id,
                                      fresh->name,
                                      target.key,
                                      target.action,
                                      derived.status,
                                      derived.installed,
                                      fresh->eligible,
                                      fresh->disabled,
                                      install_executed,
                                      fresh->recommended_install_id,
                                      local_message(target, *fresh, derived, install_executed)};
}

// The remote counterpart, with a different last step: the second reading goes through the status
// command's own code, so name, key, status and message come ready from its item and are not
// derived here.
Result<ApplyQuorvaneSkillResponse> apply_remotely(const AppHandle& app,
                                                  const gateway::RemoteQuorvaneConnectionRequest& connection,
                                                  const ApplyTarget& target) {
    const Timings& timings = *app.timings;
    // The skill list stays empty for now because the first loader uses only the connection; it is
    // filled in before the final status lookup.
    LoadRemoteQuorvaneSkillsStatusRequest lookup{connection, {}};
    auto entries = load_remote_runtime_skills_status(lookup, timings);
    if (!entries) return std::move(entries).take_error();
    const RuntimeSkillEntry* found = find_runtime_skill(*entries, target.key, target.name);
    if (!found) return fail("Skill '" + error_input(target.name) + "' not found in remote Quorvane runtime.");
    const std::string found_name = found->name;

    bool install_executed = false;
    if (target.action == "remove") {
        if (auto done = update_remote_quorvane_skill_enabled(connection, target.key, false); !done) {
            return std::move(done).take_error();
        }
    } else {
        auto installed = install_remotely(gateway::scripts_root(app), connection, timings, target, *found);
        if (!installed) return std::move(installed).take_error();
        install_executed = *installed;
        if (auto done = update_remote_quorvane_skill_enabled(connection, target.key, true); !done) {
            return std::move(done).take_error();
        }
    }

    // One item is asked for, with an id and a name that normalised() has made non-blank; a blank
    // one would give no status at all.
    lookup.skills = {QuorvaneSkillLookupItem{target.id, target.name, target.key}};
    auto statuses = load_quorvane_remote_skills_status_impl(lookup, timings);
    if (!statuses) return std::move(statuses).take_error();
    // Unlike the local way, a missing final status is an error here, although the flag has already
    // been written on the host. The test also guards the front() below, which must not be called
    // on an empty list.
    if (statuses->statuses.empty()) {
        return fail("Skill '" + found_name + "' latest status not found in remote Quorvane runtime.");
    }
    const QuorvaneSkillStatusItem& item = statuses->statuses.front();
    return ApplyQuorvaneSkillResponse{target.id,
                                      item.name,
                                      item.skill_key,
                                      target.action,
                                      item.status,
                                      item.installed,
                                      item.eligible,
                                      item.disabled,
                                      install_executed,
                                      item.recommended_install_id,
                                      remote_message(target, item, install_executed)};
}

}  // namespace

// Sets skills.entries.KEY.enabled and leaves the other settings alone. From an empty object, the
// key "notes" and true give {"skills":{"entries":{"notes":{"enabled":true}}}}. The document itself
// must be an object, which both callers check beforehand.
void set_skill_enabled(json& document, std::string_view skill_key, bool enabled) {
    json& entries = gateway::ensure_nested_object(gateway::ensure_nested_object(document, "skills"), "entries");
    gateway::ensure_nested_object(entries, skill_key)["enabled"] = enabled;
}

Result<void> update_quorvane_skill_enabled(const AppHandle& app, std::string_view skill_key, bool enabled) {
    auto key = required_key(skill_key);
    if (!key) return std::move(key).take_error();
    auto path = gateway::resolve_quorvane_config_path(app);
    if (!path) return std::move(path).take_error();

    const fs::path folder = path->parent_path();
    // The folder is made before the rewrite, since on a machine without a configuration there
    // would be no place to write the file.
    if (auto made = gateway::create_local_config_folder(folder); !made) {
        return fail("failed to create config directory '" + path_text(folder) + "': " + made.error());
    }
    // The document's read-modify-write takes turns with every other writer,
    // here and in other processes.
    return gateway::rewrite_local_quorvane_config(
        *path,
        [&](const gateway::LocalConfigFile& file) -> Result<std::optional<std::string>> {
            // The document is built from the file handed to this function and not from an earlier
            // reading; otherwise a change that another writer made in between would be
            // overwritten.
            auto document = gateway::existing_quorvane_config(*path, file);
            if (!document) return std::move(document).take_error();
            if (!document->is_object()) return fail("Quorvane config root must be an object");
            set_skill_enabled(*document, *key, enabled);
            auto text = gateway::config_file_text(*document);
            if (!text) return fail("failed to serialize Quorvane config: " + text.error());
            // The text is returned even when the flag already had the wanted value; no comparison
            // is made here.
            return std::optional<std::string>(std::move(*text));
        },
        *app.timings, "failed to write Quorvane config");
}

Result<void> update_remote_quorvane_skill_enabled(const gateway::RemoteQuorvaneConnectionRequest& connection,
                                                  std::string_view skill_key, bool enabled) {
    auto key = required_key(skill_key);
    if (!key) return std::move(key).take_error();
    // The key is checked first, so a blank one fails without a connection to the host.
    auto session = gateway::open_ssh_session(connection, gateway::default_ssh_timeout);
    if (!session) return std::move(session).take_error();
    auto written = gateway::rewrite_remote_quorvane_config(
        *session, [&](const std::optional<std::string>& text) -> Result<std::optional<std::string>> {
            // An absent or blank file counts as an empty object, so the first skill setting can
            // create the document.
            json document = json::object();
            if (text && !gateway::is_blank_config_text(*text)) {
                // Strict JSON is tried first, and JSON5 then takes documents with comments or
                // trailing commas. When both fail, the JSON5 parser's error is the one reported.
                auto parsed = gateway::parse_strict_json(*text);
                if (!parsed) {
                    parsed = gateway::parse_json5(*text);
                    if (!parsed) return fail("failed to parse remote quorvane config: " + parsed.error());
                }
                document = std::move(*parsed);
            }
            // Text that parses may still be an array or a plain value, which has no place for the
            // nested settings, so it is refused before the flag is set.
            if (!document.is_object()) return fail("Quorvane config root must be an object");
            set_skill_enabled(document, *key, enabled);
            auto new_text = gateway::config_file_text(document);
            if (!new_text) return fail("failed to serialize remote config: " + new_text.error());
            return std::optional<std::string>(std::move(*new_text));
        });
    if (!written) return std::move(written).take_error();
    return {};
}

Result<ApplyQuorvaneSkillResponse> apply_quorvane_skill_impl(const AppHandle& app,
                                                             const ApplyQuorvaneSkillRequest& request) {
    auto target = normalised(request);
    if (!target) return std::move(target).take_error();
    // The presence of connection data alone decides the machine. The request has been checked by
    // then, so a bad one fails alike for both and without contacting any host.
    if (request.remote) return apply_remotely(app, *request.remote, *target);
    return apply_locally(app, *target);
}

Result<ApplyQuorvaneSkillResponse> apply_quorvane_skill(const AppHandle& app,
                                                        const ApplyQuorvaneSkillRequest& request) {
    return apply_quorvane_skill_impl(app, request);
}

}  // namespace qa::skills
