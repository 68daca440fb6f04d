/*
 * Turns a connection request and a remote command into something the local machine can run: a
 * quoted shell line for a terminal window, or a program with separate arguments. Both builders
 * first go through ssh_login, which checks names, picks how to log in and assembles the ssh words,
 * and then wrap those words in expect when a password must be typed. Key, password and script
 * files belong to the login while it is being built, so an early return deletes them. On success
 * their paths travel in the result, and cleaning up passes to whoever runs it. Opening the window
 * is a separate step that takes a finished line.
 */
#include "qa/gateway/terminal_launch.hpp"

#include <algorithm>
#include <utility>

#include "qa/gateway/argument_names.hpp"
#include "qa/gateway/expect_scripts.hpp"
#include "qa/gateway/runner.hpp"
#include "qa/gateway/secret_files.hpp"
#include "qa/gateway/shell_quote.hpp"
#include "qa/gateway/tool_search_path.hpp"
#include "qa/platform/terminal.hpp"
#include "qa/text.hpp"

namespace qa::gateway {
namespace fs = std::filesystem;

namespace {

enum class LoginRoute { PrivateKey, Password, AskInWindow };

// Only the method "ssh", after trimming and lowercasing, leads away from the password route; an
// absent or unknown method counts as password. With " SSH " and a key the result is PrivateKey,
// while the same method with a blank key gives AskInWindow.
LoginRoute login_route(const RemoteQuorvaneConnectionRequest& connection) {
    const std::string method = ascii_lower(trim_white_space(connection.auth_method.value_or("")));
    if (method != "ssh") return LoginRoute::Password;
    const bool has_key = !trim_white_space(connection.ssh_private_key.value_or("")).empty();
    return has_key ? LoginRoute::PrivateKey : LoginRoute::AskInWindow;
}

// Files written for one launch, deleted again unless the launch is handed on.
class TempFileSet {
public:
    TempFileSet() = default;
    // Emptying the source matters: the login is moved into and out of a Result, and a moved-from
    // set that kept its paths would delete files still in use by the new owner.
    TempFileSet(TempFileSet&& other) noexcept : files_(std::exchange(other.files_, {})) {}
    // A defaulted assignment would overwrite the paths already held and leave those files on disk.
    TempFileSet& operator=(TempFileSet&&) = delete;
    ~TempFileSet() { remove_temp_files(files_); }

    void add(fs::path file) { files_.push_back(std::move(file)); }
    // Ends the ownership: the destructor afterwards finds an empty list. The password routes drop
    // the returned list because they have already named the same files in their result.
    std::vector<fs::path> release() { return std::exchange(files_, {}); }

private:
    std::vector<fs::path> files_;
};

// Checks and returns the trimmed text, so what was checked is what reaches the ssh command. For
// what = "host", a value of only blanks fails with "remote host is required".
Result<std::string> checked_name(std::string_view raw, std::string_view what) {
    std::string name(trim_white_space(raw));
    const std::string field = "remote " + std::string(what);
    if (name.empty()) return fail(field + " is required");
    if (auto checked = check_destination_name(field, name); !checked) return std::move(checked).take_error();
    return name;
}

// A path that the shell running LocalCommand and ssh's own reading of the
// option (quotes, "%" tokens) both take as it is. The temp folder gives such
// paths; any other keeps its key file until the login ends.
bool is_plain_path(const fs::path& path) {
    const std::string text = path.string();
    // The explicit test for empty is needed because all_of holds for an empty range. A path such
    // as "/tmp/a b" fails on its space.
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '.' ||
               c == '_' || c == '-' || c == '+';
    });
}

// The unnamed namespace keeps this apart from the struct of the same name in
// ssh_session_state.hpp. It owns the files it lists: destroying it before release() deletes them.
struct SshLogin {
    std::vector<std::string> argv;  // "ssh" first
    LoginRoute route;
    TempFileSet files;
};

// A login profile that never finishes must not hold the command; it is not
// the same as a missing program, so it gets a text of its own.
Result<void> require_local_program(std::string_view program, std::string_view missing_text, const Timings& timings) {
    switch (local_command_presence(program, timings.local_program_probe_timeout)) {
        case LocalCommandPresence::Found: return {};
        case LocalCommandPresence::Missing: return fail(std::string(missing_text));
        case LocalCommandPresence::Unanswered: break;
    }
    return fail("failed to look up the local '" + std::string(program) +
                "' command: the login shell did not answer within " +
                duration_text(timings.local_program_probe_timeout));
}

// The checks that can fail without touching the disk come before the key is written. The caller
// supplies the text for a missing ssh, since the two builders word it differently.
Result<SshLogin> ssh_login(const RemoteQuorvaneConnectionRequest& connection, std::string_view remote_command,
                           std::optional<std::uint16_t> tunnel_port, std::string_view missing_ssh_text,
                           const Timings& timings) {
    if (auto ssh = require_local_program("ssh", missing_ssh_text, timings); !ssh) return std::move(ssh).take_error();
    sweep_stale_secret_files(timings.stale_secret_file_age);
    auto host = checked_name(connection.host, "host");
    if (!host) return std::move(host).take_error();
    auto user = checked_name(connection.username, "username");
    if (!user) return std::move(user).take_error();

    // "-tt" forces a terminal on the host even if ssh's own input is not one. "accept-new" records
    // the key of an unknown host without asking, but still refuses a host whose known key has
    // changed.
    SshLogin login{.argv = {"ssh", "-tt", "-o", "StrictHostKeyChecking=accept-new", "-p",
                            std::to_string(connection.port.value_or(22))},
                   .route = login_route(connection)};
    if (tunnel_port) {
        const std::string port = std::to_string(*tunnel_port);
        // The same port number is used on both ends: 8080 here leads to 8080 on the host's
        // loopback. Without ExitOnForwardFailure, ssh would carry on with the login although the
        // local port was taken and the tunnel absent.
        login.argv.insert(login.argv.end(), {"-o", "ExitOnForwardFailure=yes", "-L", port + ":127.0.0.1:" + port});
    }
    switch (login.route) {
        case LoginRoute::PrivateKey: {
            auto key_file = write_temp_ssh_private_key_file(connection.ssh_private_key.value_or(""));
            if (!key_file) return std::move(key_file).take_error();
            // Registered at once, so a later failure in the caller, such as a missing removal
            // script, also deletes the key.
            login.files.add(*key_file);
            login.argv.insert(login.argv.end(), {"-i", key_file->string()});
            // LocalCommand runs once the login has succeeded and before the
            // remote command starts: from then on `ssh` has no use for the key.
            if (is_plain_path(*key_file))
                login.argv.insert(login.argv.end(), {"-o", "PermitLocalCommand=yes", "-o",
                                                     "LocalCommand=rm -f -- " + key_file->string()});
            break;
        }
        case LoginRoute::Password:
            // Keys of the local user (an agent's, or ~/.ssh/id_*) could log in
            // without a password prompt; expect would then take the first
            // prompt of a program on the host for the login's.
            login.argv.insert(login.argv.end(), {"-o", "PubkeyAuthentication=no", "-o",
                                                 "PreferredAuthentications=keyboard-interactive,password"});
            break;
        // No options are added; ssh itself asks for whatever it needs in the window.
        case LoginRoute::AskInWindow: break;
    }
    // "--": nothing after it is an option, whatever the command holds.
    login.argv.insert(login.argv.end(), {"--", *user + "@" + *host, std::string(remote_command)});
    return login;
}

// Callers test has_password first; otherwise a blank password would produce a file holding a lone
// newline. The same trimming applies in both places, so " pw " is stored as "pw" and a newline.
Result<fs::path> write_password_file(const RemoteQuorvaneConnectionRequest& connection) {
    return write_temp_secret_file("ssh-password", ".txt",
                                  std::string(trim_white_space(connection.password.value_or(""))) + "\n");
}

bool has_password(const RemoteQuorvaneConnectionRequest& connection) {
    return !trim_white_space(connection.password.value_or("")).empty();
}

constexpr std::string_view missing_password_text = "ssh password is required for password auth";
constexpr std::string_view missing_expect_text =
    "local 'expect' command is required to auto-fill the configured SSH password";

// scripts/terminal/run_then_remove.sh, which runs the login and removes its
// files when it ends, also when the window is closed (SIGHUP) or the login
// interrupted while `ssh` or `expect` still runs.
Result<fs::path> run_then_remove_script(const fs::path& scripts_root) {
    fs::path script = scripts_root / "terminal" / "run_then_remove.sh";
    std::error_code error;
    // A relative root is refused because the line would then depend on the directory the window's
    // shell starts in. The error_code overload makes an unreadable path count as missing instead
    // of throwing.
    if (!scripts_root.is_absolute() || !fs::is_regular_file(script, error))
        return fail("missing terminal login script '" + script.string() + "'");
    return script;
}

// The count tells where the files end and the command begins. Two files and an expect call give:
// sh, script, 2, file, file, expect, expect script. Each word is quoted separately, so the shell
// in the window passes them on unchanged.
std::string with_removal(const fs::path& script, const std::vector<fs::path>& files,
                         const std::vector<std::string>& command) {
    std::vector<std::string> words{"sh", script.string(), std::to_string(files.size())};
    for (const auto& file : files) words.push_back(file.string());
    words.insert(words.end(), command.begin(), command.end());
    return shell_quoted_arguments(words);
}

}  // namespace

Result<TerminalCommand> build_remote_ssh_terminal_command(const RemoteQuorvaneConnectionRequest& connection,
                                                          std::string_view remote_command,
                                                          const std::filesystem::path& scripts_root,
                                                          std::optional<std::uint16_t> tunnel_port,
                                                          const Timings& timings) {
    auto login = ssh_login(connection, remote_command, tunnel_port,
                           "local 'ssh' command is required for remote OAuth tunnel login", timings);
    if (!login) return std::move(login).take_error();
    // Looked up for all routes but its failure is only reported where files need removing; a login
    // that asks in the window works without the script.
    auto removal = run_then_remove_script(scripts_root);

    switch (login->route) {
        case LoginRoute::Password: {
            if (!has_password(connection)) return fail(std::string(missing_password_text));
            if (auto expect = require_local_program("expect", missing_expect_text, timings); !expect)
                return std::move(expect).take_error();
            if (!removal) return std::move(removal).take_error();
            auto password_file = write_password_file(connection);
            if (!password_file) return std::move(password_file).take_error();
            // Added before the expect script is written, so that a failure there removes the
            // password file too.
            login->files.add(*password_file);
            auto script = write_temp_expect_script_for_remote_ssh(login->argv, *password_file);
            if (!script) return std::move(script).take_error();
            login->files.add(*script);
            std::vector<fs::path> files{*script, *password_file};
            std::string line = with_removal(*removal, files, {"expect", script->string()});
            // Released only after the line is complete: until then a failure still deletes both
            // files.
            login->files.release();
            return TerminalCommand{std::move(line), std::move(files)};
        }
        case LoginRoute::PrivateKey: {
            if (!removal) return std::move(removal).take_error();
            std::vector<fs::path> files = login->files.release();
            // Braced initialisers are evaluated left to right, so the line is built from the list
            // before the list is moved away.
            return TerminalCommand{with_removal(*removal, files, login->argv), std::move(files)};
        }
        case LoginRoute::AskInWindow: break;
    }
    return TerminalCommand{shell_quoted_arguments(login->argv), {}};
}

// Unlike the terminal variant, this needs no removal script and no shell quoting: arguments stay
// separate words and the files are listed in the spec. It also offers no tunnel.
Result<ProcessSpec> build_remote_ssh_process_spec(const RemoteQuorvaneConnectionRequest& connection,
                                                  std::string_view remote_command, const Timings& timings) {
    auto login = ssh_login(connection, remote_command, std::nullopt, "local 'ssh' command is required for remote login",
                           timings);
    if (!login) return std::move(login).take_error();

    if (login->route == LoginRoute::Password) {
        if (auto expect = require_local_program("expect", missing_expect_text, timings); !expect)
            return std::move(expect).take_error();
        if (!has_password(connection)) return fail(std::string(missing_password_text));
        auto password_file = write_password_file(connection);
        if (!password_file) return std::move(password_file).take_error();
        login->files.add(*password_file);
        auto script = write_temp_inline_expect_script_for_remote_ssh(login->argv, *password_file);
        if (!script) return std::move(script).take_error();
        login->files.add(*script);
        login->files.release();
        return ProcessSpec{"expect", {script->string()}, {*script, *password_file}};
    }
    // The program is named on its own in the spec, so the leading "ssh" is skipped.
    std::vector<std::string> args(login->argv.begin() + 1, login->argv.end());
    return ProcessSpec{"ssh", std::move(args), login->files.release()};
}

Result<void> try_open_terminal_for_oauth_login(std::string_view command_line, const Timings& timings) {
    // A local login line runs the gateway's command as the application's own
    // runs do; the terminal's program is looked up on that search path too.
    auto failure =
        platform::open_terminal_window(command_line, timings.terminal_start_watch, {quorvane_search_path_variable()});
    // An empty result means success here, the reverse of a Result. An exit status means that the
    // command started and then ended; without one, only the start error explains the failure.
    if (!failure) return {};
    if (failure->exit_status)
        return fail(ended_command_failure("failed to open Terminal for OAuth login", *failure->exit_status));
    return fail("failed to open Terminal for OAuth login: " + failure->start_error);
}

std::string terminal_oauth_hint_message() {
    return "Opened terminal for OAuth login. Complete the authorization there, then return to Quorvane.";
}

// Also called from a destructor, so errors are swallowed. A file that is already gone is no error,
// and one that cannot be removed does not stop the rest.
void remove_temp_files(const std::vector<fs::path>& files) {
    for (const auto& file : files) {
        std::error_code ignored;
        fs::remove(file, ignored);
    }
}

}  // namespace qa::gateway
