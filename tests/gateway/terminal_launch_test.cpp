/*
 * Checks how the builders in terminal_launch.hpp turn a connection record into a login, either as
 * a shell line for a terminal window or as a program with arguments for a hidden process. The
 * tests go through the key, password and ask-in-the-window routes and compare the command, the
 * secret files written to the sandbox's temporary folder, and the error texts. A successful build
 * hands its temp_files to the caller, so tests that get files pass them to remove_temp_files.
 * Refused builds must leave that folder empty. The last tests cover the sweep of old files, the
 * time bound of the program look-up and the opening of the window itself.
 */
#include "qa/gateway/terminal_launch.hpp"

#include <regex>

#include <gtest/gtest.h>

#include "gateway/terminal_test_support.hpp"
#include "qa/gateway/shell_quote.hpp"
#include "qa/platform/terminal.hpp"
#include "support/fake_env.hpp"

namespace qa::gateway {
namespace {

namespace fs = std::filesystem;

RemoteQuorvaneConnectionRequest connection(std::optional<std::string> method, std::optional<std::string> password,
                                           std::optional<std::string> key, std::optional<std::uint16_t> port = {}) {
    RemoteQuorvaneConnectionRequest c;
    c.host = " h.example ";
    c.username = " u ";
    // Left empty, the port shows up as 22 in the expected ssh line; the key row of the terminal
    // cases relies on this.
    c.port = port;
    c.auth_method = std::move(method);
    c.password = std::move(password);
    c.ssh_private_key = std::move(key);
    return c;
}

// Replaces {KEY}, {SCRIPT} and {PW} by the quoted paths of the files the builder wrote.
std::string with_files(std::string text, const std::vector<fs::path>& files, bool quoted = false) {
    // The file names hold a number that is not known beforehand, so expected lines are written
    // with placeholders and filled in from the paths the builder reported.
    for (const auto& file : files) {
        const std::string name = file.filename().string();
        // The kind of a file is read from the start of its name. The hidden login's script, whose
        // name goes on with "inline-", also falls under {SCRIPT}. A file of an unknown kind gets
        // {?}, which no expected line contains, so the placeholders stay in place and the
        // comparison fails.
        const std::string token = name.starts_with("quorvane-assistant-oauth-ssh-")      ? "{KEY}"
                                  : name.starts_with("quorvane-assistant-remote-ssh-")   ? "{SCRIPT}"
                                  : name.starts_with("quorvane-assistant-ssh-password-") ? "{PW}"
                                                                                         : "{?}";
        // By default the bare path goes in, because the expected lines already carry the quotes
        // around their placeholders, and the key path inside LocalCommand has no quotes of its
        // own.
        const std::string value = quoted ? shell_single_quote(file.string()) : file.string();
        // The search goes on behind the inserted path, so text that came from a path is never
        // replaced again. One file can fill several places: {KEY} occurs three times in the key
        // row.
        for (auto at = text.find(token); at != std::string::npos; at = text.find(token, at + value.size()))
            text.replace(at, token.size(), value);
    }
    return text;
}

// The order of the names is whatever the directory gives, so callers here only ask whether the
// list is empty. A folder that does not exist throws and fails the test.
std::vector<std::string> file_names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    return names;
}

class TerminalLaunch : public ::testing::Test {
protected:
    // Built anew for each test, so files left by one test are not counted by the next.
    test::FakeEnvironment sandbox;
    // The builders put the process id into the names of their files; the name patterns below are
    // put together with it.
    const std::string pid = std::to_string(::getpid());
};

// The blank and the single quotes are there to test quoting. In a terminal line each inner quote
// must come out as '"'"', while the hidden process gets the text unchanged as one argument.
constexpr std::string_view command = "quorvane models auth login --provider 'x y'";
const fs::path scripts = terminal_test::tree_scripts();

// Each row gives a route and its whole expected line. The number after the removal script says how
// many file paths follow before the real command starts: '1' with the key, '2' with the script and
// the password file. On the password route the line names neither port nor host, only expect and
// its script. Methods are spelled " SSH " and "Password" to show that case and outer blanks do not
// matter.
TEST_F(TerminalLaunch, TerminalLinesPerLoginRoute) {
    // The login runs under the script that removes its files when it ends.
    const std::string removing = "'sh' '" + (scripts / "terminal" / "run_then_remove.sh").string() + "' ";
    const std::string ssh = "'ssh' '-tt' '-o' 'StrictHostKeyChecking=accept-new' ";
    struct Case {
        const char* name;
        RemoteQuorvaneConnectionRequest connection;
        std::optional<std::uint16_t> tunnel;
        std::string line;
        std::vector<std::string> files;  // tokens, in the order the builder answers them
    } cases[] = {
        {"key with tunnel",
         connection(" SSH ", std::nullopt, "  KEY-TEXT \n\n"),
         8765,
         removing + "'1' '{KEY}' " + ssh +
             "'-p' '22' '-o' 'ExitOnForwardFailure=yes' '-L' '8765:127.0.0.1:8765' '-i' '{KEY}' "
             "'-o' 'PermitLocalCommand=yes' '-o' 'LocalCommand=rm -f -- {KEY}' '--' 'u@h.example' "
             "'quorvane models auth login --provider '\"'\"'x y'\"'\"''",
         {"{KEY}"}},
        {"password",
         connection("Password", " pä ss ", "unused", 2222),
         std::nullopt,
         removing + "'2' '{SCRIPT}' '{PW}' 'expect' '{SCRIPT}'",
         {"{SCRIPT}", "{PW}"}},
        {"no method is a password login",
         connection(std::nullopt, "pw", std::nullopt),
         std::nullopt,
         removing + "'2' '{SCRIPT}' '{PW}' 'expect' '{SCRIPT}'",
         {"{SCRIPT}", "{PW}"}},
        {"ssh without a key asks in the window",
         connection("ssh", "pw", "  \n", 2222),
         std::nullopt,
         ssh + "'-p' '2222' '--' 'u@h.example' 'quorvane models auth login --provider '\"'\"'x y'\"'\"''",
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto built = build_remote_ssh_terminal_command(c.connection, command, scripts, c.tunnel);
        ASSERT_TRUE(built.ok()) << built.error();
        EXPECT_EQ(built->command_line, with_files(c.line, built->temp_files));
        // Must stop the test on a mismatch, since the loop below indexes temp_files by the
        // positions of the expected tokens.
        ASSERT_EQ(built->temp_files.size(), c.files.size());
        for (std::size_t i = 0; i < c.files.size(); ++i) {
            // Checks kind and order together: the token turns into this path only if the file's
            // name has the matching prefix; otherwise the bare token is compared with the path and
            // differs.
            EXPECT_EQ(with_files(c.files[i], {built->temp_files[i]}), built->temp_files[i].string());
            EXPECT_EQ(built->temp_files[i].parent_path(), sandbox.tmp());
            // Only the owner may read or write a file that holds a secret.
            EXPECT_EQ(test::mode_of(built->temp_files[i]), 0600u);
        }
        // Also tests the removal: the folder must be empty afterwards, which gives the next row a
        // clean start too.
        remove_temp_files(built->temp_files);
        EXPECT_TRUE(file_names(sandbox.tmp()).empty());
    }
}

// Without the script that would remove them, no secret file is written (or
// none is left); a login that writes none needs no script.
TEST_F(TerminalLaunch, AScriptsRootWithoutTheRemovalScriptLeavesNoSecretFile) {
    // The folder exists but has no terminal/run_then_remove.sh in it, so the error must name that
    // full path.
    const fs::path elsewhere = sandbox.root() / "scripts";
    fs::create_directories(elsewhere);
    const std::string missing =
        "missing terminal login script '" + (elsewhere / "terminal" / "run_then_remove.sh").string() + "'";
    for (const auto& route :
         {connection("ssh", std::nullopt, "KEY-TEXT"), connection("password", "pw", std::nullopt)}) {
        auto built = build_remote_ssh_terminal_command(route, command, elsewhere);
        ASSERT_FALSE(built.ok());
        EXPECT_EQ(built.error(), missing);
        EXPECT_TRUE(file_names(sandbox.tmp()).empty());
    }
    // With neither key nor password file there is nothing to remove, so the same folder is good
    // enough here.
    auto asking = build_remote_ssh_terminal_command(connection("ssh", std::nullopt, std::nullopt), command, elsewhere);
    ASSERT_TRUE(asking.ok()) << asking.error();
    EXPECT_TRUE(asking->temp_files.empty());
}

// Blanks and line feeds around a secret are cut and exactly one line feed is added: "  KEY-TEXT
// \n\n" becomes "KEY-TEXT\n". Blanks inside stay, as in "pä ss".
TEST_F(TerminalLaunch, SecretFilesHoldTheTrimmedSecretAndOneLineFeed) {
    auto key = build_remote_ssh_terminal_command(connection("ssh", std::nullopt, "  KEY-TEXT \n\n"), command, scripts);
    ASSERT_TRUE(key.ok()) << key.error();
    EXPECT_TRUE(std::regex_match(key->temp_files.at(0).filename().string(),
                                 std::regex("quorvane-assistant-oauth-ssh-" + pid + "-[0-9]+\\.pem")));
    EXPECT_EQ(test::read_file(key->temp_files.at(0)), "KEY-TEXT\n");

    auto password =
        build_remote_ssh_terminal_command(connection("password", " pä ss \n", std::nullopt), command, scripts);
    ASSERT_TRUE(password.ok()) << password.error();
    // The script comes first and the password file second; the terminal rows expect the same
    // order.
    EXPECT_TRUE(std::regex_match(password->temp_files.at(0).filename().string(),
                                 std::regex("quorvane-assistant-remote-ssh-" + pid + "-[0-9]+\\.expect")));
    EXPECT_TRUE(std::regex_match(password->temp_files.at(1).filename().string(),
                                 std::regex("quorvane-assistant-ssh-password-" + pid + "-[0-9]+\\.txt")));
    EXPECT_EQ(test::read_file(password->temp_files.at(1)), "pä ss\n");
    remove_temp_files(key->temp_files);
    remove_temp_files(password->temp_files);
}

// No shell reads these arguments, so they are compared word by word and without quotes, unlike the
// terminal lines.
TEST_F(TerminalLaunch, HiddenProcessPerLoginRoute) {
    const std::vector<std::string> ssh = {"-tt", "-o", "StrictHostKeyChecking=accept-new", "-p", "2222"};
    // Puts the route's own options between the common ones and the target. The "--" ends ssh's
    // options, so what follows cannot be read as one.
    auto args = [&](std::vector<std::string> middle) {
        std::vector<std::string> all = ssh;
        all.insert(all.end(), middle.begin(), middle.end());
        all.insert(all.end(), {"--", "u@h.example", std::string(command)});
        return all;
    };

    auto key = build_remote_ssh_process_spec(connection("ssh", std::nullopt, "KEY-TEXT", 2222), command);
    ASSERT_TRUE(key.ok()) << key.error();
    ASSERT_EQ(key->temp_files.size(), 1u);
    const std::string key_file = key->temp_files[0].string();
    EXPECT_EQ(key->program, "ssh");
    EXPECT_EQ(key->args,
              args({"-i", key_file, "-o", "PermitLocalCommand=yes", "-o", "LocalCommand=rm -f -- " + key_file}));

    // A password given with the ssh method is not used: no file is written and ssh itself has to
    // ask.
    auto plain = build_remote_ssh_process_spec(connection("SSH", "pw", std::nullopt, 2222), command);
    ASSERT_TRUE(plain.ok()) << plain.error();
    EXPECT_EQ(plain->program, "ssh");
    EXPECT_EQ(plain->args, args({}));
    EXPECT_TRUE(plain->temp_files.empty());

    auto password = build_remote_ssh_process_spec(connection("password", "pw", std::nullopt, 2222), command);
    ASSERT_TRUE(password.ok()) << password.error();
    ASSERT_EQ(password->temp_files.size(), 2u);
    EXPECT_EQ(password->program, "expect");
    // The script's path is the only argument, so the password does not appear in the process's
    // argument list.
    EXPECT_EQ(password->args, std::vector<std::string>{password->temp_files[0].string()});
    EXPECT_TRUE(std::regex_match(password->temp_files[0].filename().string(),
                                 std::regex("quorvane-assistant-remote-ssh-inline-" + pid + "-[0-9]+\\.expect")));
    EXPECT_EQ(test::read_file(password->temp_files[1]), "pw\n");

    remove_temp_files(key->temp_files);
    remove_temp_files(password->temp_files);
}

// Which of ssh and expect the look-up can find during a case.
enum class Installed { Both, SshOnly, Neither };
enum class Builder { Terminal, Process };

TEST_F(TerminalLaunch, RefusalsComeBeforeAnyFileIsWritten) {
    // The other fields are valid, so the error can only come from the host; with_user does the
    // same for the user on the password route.
    auto with_host = [](std::string host) {
        auto c = connection("ssh", "pw", "KEY-TEXT");
        c.host = std::move(host);
        return c;
    };
    auto with_user = [](std::string user) {
        auto c = connection("password", "pw", std::nullopt);
        c.username = std::move(user);
        return c;
    };
    const std::string no_password = "ssh password is required for password auth";
    const std::string no_expect = "local 'expect' command is required to auto-fill the configured SSH password";
    struct Case {
        const char* name;
        Builder builder;
        Installed installed;
        RemoteQuorvaneConnectionRequest connection;
        std::string error;
    } cases[] = {
        {"blank password", Builder::Terminal, Installed::Both, connection("password", " \t", std::nullopt),
         no_password},
        {"no method and no password", Builder::Terminal, Installed::Both, connection(std::nullopt, std::nullopt, "K"),
         no_password},
        {"hidden, no password", Builder::Process, Installed::Both, connection("Password", std::nullopt, std::nullopt),
         no_password},
        {"no expect", Builder::Terminal, Installed::SshOnly, connection("password", "pw", std::nullopt), no_expect},
        {"no expect, no password: the window asks for the password first", Builder::Terminal, Installed::SshOnly,
         connection("password", std::nullopt, std::nullopt), no_password},
        {"no expect, no password: the hidden login asks for expect first", Builder::Process, Installed::SshOnly,
         connection("password", std::nullopt, std::nullopt), no_expect},
        {"no ssh", Builder::Terminal, Installed::Neither, connection("ssh", std::nullopt, "K"),
         "local 'ssh' command is required for remote OAuth tunnel login"},
        {"hidden, no ssh", Builder::Process, Installed::Neither, connection("ssh", std::nullopt, "K"),
         "local 'ssh' command is required for remote login"},
        {"blank host", Builder::Terminal, Installed::Both, with_host(" \t "), "remote host is required"},
        {"blank user", Builder::Process, Installed::Both, with_user(""), "remote username is required"},
        // The names are refused as every name of a request is (argument_names.hpp).
        {"host read as an option", Builder::Terminal, Installed::Both, with_host("-oProxyCommand=touch /tmp/x"),
         "invalid remote host '-oProxyCommand=touch /tmp/x': must not begin with '-'"},
        {"user read as an option", Builder::Process, Installed::Both, with_user("-oProxyCommand=x"),
         "invalid remote username '-oProxyCommand=x': must not begin with '-'"},
        {"blank inside the host", Builder::Terminal, Installed::Both, with_host("h st"),
         "invalid remote host 'h st': must not contain white space"},
        {"tab inside the host", Builder::Process, Installed::Both, with_host("h\tst"),
         "invalid remote host 'h\\u0009st': must not contain control characters"},
        {"no-break space inside the host", Builder::Terminal, Installed::Both, with_host("h\u00a0st"),
         "invalid remote host 'h\u00a0st': must not contain white space"},
        {"line feed inside the user", Builder::Terminal, Installed::Both, with_user("u\nx"),
         "invalid remote username 'u\\u000Ax': must not contain control characters"},
        {"delete character inside the user", Builder::Process, Installed::Both, with_user("u\x7fx"),
         "invalid remote username 'u\\u007Fx': must not contain control characters"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A separate environment per row, so programs hidden for one row are not missing in the
        // next. The builders then write to this one's temporary folder, which is why env.tmp() is
        // checked and not the fixture's.
        test::FakeEnvironment env;
        // Everything is hidden first, then ssh alone is put back, which gives SshOnly; Neither
        // stops after the first step.
        if (c.installed != Installed::Both) terminal_test::hide_system_programs(env);
        if (c.installed == Installed::SshOnly) terminal_test::link_conversing_ssh(env);
        std::string error = c.builder == Builder::Terminal
                                ? build_remote_ssh_terminal_command(c.connection, command, scripts, 8765).error()
                                : build_remote_ssh_process_spec(c.connection, command).error();
        EXPECT_EQ(error, c.error);
        EXPECT_TRUE(file_names(env.tmp()).empty());
    }
}

// Both builders sweep the temporary folder before they write. A file goes only if its name is one
// of ours and it is old enough: an hour is, a minute is not.
TEST_F(TerminalLaunch, EachLaunchFirstRemovesOurStaleSecretFiles) {
    using std::chrono::hours;
    const fs::path stale_password =
        terminal_test::aged_file(sandbox.tmp() / "quorvane-assistant-ssh-password-4242-1700000000000.txt", hours(1));
    const fs::path stale_script =
        terminal_test::aged_file(sandbox.tmp() / "quorvane-assistant-remote-ssh-4242-1700000000000.expect", hours(1));
    const fs::path young = terminal_test::aged_file(
        sandbox.tmp() / "quorvane-assistant-oauth-ssh-4242-1700000000000.pem", std::chrono::minutes(1));
    // As old as the stale files but with a foreign name, so age alone must not be enough.
    const fs::path not_ours = terminal_test::aged_file(sandbox.tmp() / "notes.txt", hours(1));

    auto terminal = build_remote_ssh_terminal_command(connection("ssh", std::nullopt, "KEY-TEXT"), command, scripts);
    ASSERT_TRUE(terminal.ok()) << terminal.error();
    EXPECT_FALSE(fs::exists(stale_password));
    EXPECT_FALSE(fs::exists(stale_script));
    EXPECT_TRUE(fs::exists(young));
    EXPECT_TRUE(fs::exists(not_ours));
    // The sweep must not take the file that the same call has just written.
    EXPECT_TRUE(fs::exists(terminal->temp_files.at(0)));
    remove_temp_files(terminal->temp_files);

    // The key file spared above is now made an hour old, so its removal shows that the hidden
    // builder sweeps as well, and kinds other than those it writes itself.
    terminal_test::age_entry(young, hours(1));
    auto hidden = build_remote_ssh_process_spec(connection("password", "pw", std::nullopt), command);
    ASSERT_TRUE(hidden.ok()) << hidden.error();
    EXPECT_FALSE(fs::exists(young));
    EXPECT_TRUE(fs::exists(not_ours));
    for (const auto& file : hidden->temp_files) EXPECT_TRUE(fs::exists(file)) << file;
    remove_temp_files(hidden->temp_files);
}

// The sleep is appended to the sandbox's own profile, so the rest of it still runs. Although this
// is the password route, the error names ssh: that look-up comes first and its timeout ends the
// build.
TEST_F(TerminalLaunch, ASlowLoginProfileEndsTheProgramLookUpAtItsBound) {
    // The profile of a login shell that waits for something that never comes
    // (a network mount, a prompt).
    test::write_file(sandbox.home() / ".profile", test::read_file(sandbox.home() / ".profile") + "sleep 600\n");
    Timings timings;
    // The error text quotes this value, so the 300 here and in the expected message change
    // together.
    timings.local_program_probe_timeout = std::chrono::milliseconds(300);
    const std::string unanswered =
        "failed to look up the local 'ssh' command: the login shell did not answer within 300 ms";

    const auto start = std::chrono::steady_clock::now();
    auto terminal =
        build_remote_ssh_terminal_command(connection("password", "pw", std::nullopt), command, scripts, 8765, timings);
    ASSERT_FALSE(terminal.ok());
    EXPECT_EQ(terminal.error(), unanswered);
    auto hidden = build_remote_ssh_process_spec(connection("password", "pw", std::nullopt), command, timings);
    ASSERT_FALSE(hidden.ok());
    EXPECT_EQ(hidden.error(), unanswered);
    // Two look-ups of 300 ms take well under a second. The wide margin allows for a slow machine
    // and still tells a bounded wait from the profile's 600 seconds.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_TRUE(file_names(sandbox.tmp()).empty());
}

// The program does start, so success at starting is not enough: the opener has to notice the early
// end and report its exit code, which is 1 for /bin/false.
TEST_F(TerminalLaunch, AWindowWhoseProgramEndsAtOnceWithAFailureIsNotOpen) {
    sandbox.set_env(std::string(platform::terminal_program_variable), "/bin/false");
    auto opened = try_open_terminal_for_oauth_login("'true'");
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error(), "failed to open Terminal for OAuth login (exit code: 1)");
}

TEST_F(TerminalLaunch, AWindowThatCannotOpenGivesTheOpenersText) {
    sandbox.set_env(std::string(platform::terminal_program_variable), "qa-no-such-terminal");
    auto opened = try_open_terminal_for_oauth_login("'true'");
    ASSERT_FALSE(opened.ok());
    EXPECT_TRUE(opened.error().starts_with("failed to open Terminal for OAuth login: ")) << opened.error();
    // The text must name the program that could not be started, so that the user can see which
    // setting to correct.
    EXPECT_NE(opened.error().find("qa-no-such-terminal"), std::string::npos) << opened.error();

    // The same call succeeds once the variable names a program that works, so the failure above
    // came from the program and not from the command.
    sandbox.set_env(std::string(platform::terminal_program_variable), "terminal-recorder");
    EXPECT_TRUE(try_open_terminal_for_oauth_login("'true'").ok());
}

TEST_F(TerminalLaunch, HintMessage) {
    EXPECT_EQ(terminal_oauth_hint_message(),
              "Opened terminal for OAuth login. Complete the authorization there, then return to Quorvane.");
    // Counts bytes, and has to be changed along with the sentence above.
    EXPECT_EQ(terminal_oauth_hint_message().size(), 91u);
}

}  // namespace
}  // namespace qa::gateway
