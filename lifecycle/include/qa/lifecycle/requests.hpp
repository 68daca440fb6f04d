// Request records of the uninstall, runtime, plugin and backup commands.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "qa/gateway/remote_connection.hpp"
#include "qa/record.hpp"

namespace qa::lifecycle {

// Unlike StartRemoteInstallRequest, the connection fields come first here;
// the order matters for the array form.
struct UninstallRemoteQuorvaneRequest {
    static constexpr std::string_view record_name = "UninstallRemoteQuorvaneRequest";

    gateway::RemoteQuorvaneConnectionRequest connection;
    std::optional<std::string> target_os;

    template <class V>
    void visit(V& v) {
        // The connection visits its own six fields straight into this record, so in array form
        // they take positions 0 to 5 and the target position 6.
        connection.visit(v);
        v("targetOs", target_os);
    }
};

struct PrepareQuorvaneRuntimeRequest {
    static constexpr std::string_view record_name = "PrepareQuorvaneRuntimeRequest";

    std::optional<gateway::RemoteQuorvaneConnectionRequest> remote;
    // Null is accepted and, like absence, means true.
    std::optional<bool> ensure_gateway;

    template <class V>
    void visit(V& v) {
        // Nested under its own key, unlike in the uninstall request, so no connection at all (this
        // machine) differs from one with absent fields.
        v("remote", remote);
        v("ensureGateway", ensure_gateway);
    }
};

struct PrepareQuorvaneProviderRequest {
    static constexpr std::string_view record_name = "PrepareQuorvaneProviderRequest";

    std::string provider_id;
    // Once trimmed, it has to pass identifier_refusal: "my.plugin-1" does, "-x" does not.
    std::optional<std::string> plugin_id;
    std::optional<std::string> plugin_install_spec;
    std::optional<gateway::RemoteQuorvaneConnectionRequest> remote;

    template <class V>
    void visit(V& v) {
        v("providerId", provider_id);
        v("pluginId", plugin_id);
        v("pluginInstallSpec", plugin_install_spec);
        v("remote", remote);
    }
};

struct InstallWeixinChannelPluginRequest {
    static constexpr std::string_view record_name = "InstallWeixinChannelPluginRequest";

    // When absent with `remote` set, "linux" is used, whatever system this machine runs.
    std::optional<std::string> target_os;
    std::optional<gateway::RemoteQuorvaneConnectionRequest> remote;

    template <class V>
    void visit(V& v) {
        v("targetOs", target_os);
        v("remote", remote);
    }
};

struct BackupScopeRequest {
    static constexpr std::string_view record_name = "BackupScopeRequest";

    // backup_scope_id turns this into a folder name: "Team A.1" becomes "team-a-1", and a blank id
    // becomes "shared". Different ids can thus share a folder, as "a b" and "A-B" do; an id that
    // leaves only dashes is refused.
    std::string instance_id;

    template <class V>
    void visit(V& v) {
        v("instanceId", instance_id);
    }
};

struct ListQuorvaneBackupsRequest {
    static constexpr std::string_view record_name = "ListQuorvaneBackupsRequest";

    std::optional<gateway::RemoteQuorvaneConnectionRequest> remote;
    // Not looked at when `remote` is set: the remote listing reads the host's one backup folder.
    std::optional<BackupScopeRequest> backup_scope;

    template <class V>
    void visit(V& v) {
        v("remote", remote);
        v("backupScope", backup_scope);
    }
};

struct CreateQuorvaneBackupRequest {
    static constexpr std::string_view record_name = "CreateQuorvaneBackupRequest";

    std::optional<gateway::RemoteQuorvaneConnectionRequest> remote;
    // A local listing reads a single scope's folder, so name here the scope that later list
    // requests will use.
    std::optional<BackupScopeRequest> backup_scope;

    template <class V>
    void visit(V& v) {
        v("remote", remote);
        v("backupScope", backup_scope);
    }
};

struct RestoreQuorvaneBackupRequest {
    static constexpr std::string_view record_name = "RestoreQuorvaneBackupRequest";

    // validate_backup_file_name keeps a valid name as it is, so " a.tar.gz" keeps its blank;
    // "a.tar.gz " fails the suffix test and is trimmed to "a.tar.gz".
    std::string file_name;
    std::optional<gateway::RemoteQuorvaneConnectionRequest> remote;
    std::optional<BackupScopeRequest> backup_scope;

    template <class V>
    void visit(V& v) {
        v("fileName", file_name);
        v("remote", remote);
        v("backupScope", backup_scope);
    }
};

struct DeleteQuorvaneBackupRequest {
    static constexpr std::string_view record_name = "DeleteQuorvaneBackupRequest";

    // A bare name, not a path: check_backup_archive_name refuses an empty name, a "/" and another
    // suffix.
    std::string file_name;
    std::optional<gateway::RemoteQuorvaneConnectionRequest> remote;
    std::optional<BackupScopeRequest> backup_scope;

    template <class V>
    void visit(V& v) {
        v("fileName", file_name);
        v("remote", remote);
        v("backupScope", backup_scope);
    }
};

}  // namespace qa::lifecycle
