/*
 * Compares the argument lists and shell lines built for the `quorvane` tool word by word, and
 * tries the phrases that are looked for in its output. A local run takes a list of arguments,
 * while a remote run takes one line in which single quotes protect what could be split or
 * expanded. The quoting is therefore checked twice, as text and by letting a real /bin/sh read it
 * back.
 */
#include "qa/gateway/cli_forms.hpp"

#include <gtest/gtest.h>

#include "qa/gateway/shell_quote.hpp"
#include "qa/platform/process.hpp"
#include "support/fake_env.hpp"

namespace qa::gateway {
namespace {

using Args = std::vector<std::string>;

TEST(ShellSingleQuote, Table) {
    EXPECT_EQ(shell_single_quote(""), "''");
    EXPECT_EQ(shell_single_quote("plain"), "'plain'");
    // A single quote can't be escaped inside single quotes. The text closes them, adds the quote
    // in double quotes and opens them again: 'it' "'" 's' without the blanks.
    EXPECT_EQ(shell_single_quote("it's"), "'it'\"'\"'s'");
    // Line feed, dollar, backtick and backslash stay as they are, because the shell expands
    // nothing between single quotes.
    EXPECT_EQ(shell_single_quote("a b\nc$HOME`x`\\"), "'a b\nc$HOME`x`\\'");
}

TEST(ShellSingleQuote, ShellReadsBackTheOriginalText) {
    test::FakeEnvironment sandbox;
    const std::vector<std::string> texts = {
        "", "it's", "''", "a b\nc", "$(echo no) `no` $HOME \\ \"", "\xe4\xb8\x96 ok"};
    for (const auto& text : texts) {
        SCOPED_TRACE(text);
        // printf %s adds no line feed, so the output must equal the text byte for byte. The texts
        // would expand, split or print "no" if the quoting had a gap.
        auto outcome = platform::run_process({.argv = {"/bin/sh", "-c", "printf %s " + shell_single_quote(text)}});
        ASSERT_TRUE(outcome.ok()) << outcome.error();
        EXPECT_EQ(outcome->stdout_text, text);
    }
}

TEST(ShellQuotedArguments, EachArgumentQuotedAndJoinedBySpaces) {
    EXPECT_EQ(shell_quoted_arguments({"plugins", "install", "@scope/x y"}), "'plugins' 'install' '@scope/x y'");
    // No arguments give an empty text, while one empty argument gives a pair of quotes; otherwise
    // the shell would lose that argument.
    EXPECT_EQ(shell_quoted_arguments({}), "");
    EXPECT_EQ(shell_quoted_arguments({""}), "''");
}

TEST(GatewayCallForms, LocalArgumentsAndRemoteLine) {
    // The method name comes last, after the flags and the parameters. The timeout is passed on as
    // given, in decimal.
    EXPECT_EQ(
        gateway_call_arguments("channels.logout", R"({"channel":"x"})", 25000),
        (Args{"gateway", "call", "--json", "--timeout", "25000", "--params", R"({"channel":"x"})", "channels.logout"}));
    // Only the parameters and the method are quoted, as the other words are fixed or a number. The
    // quote in "it's" shows the JSON going through the same quoting as above.
    EXPECT_EQ(gateway_call_shell_line("web.login", R"({"name":"it's"})", 16000),
              "quorvane gateway call --json --timeout 16000 --params '{\"name\":\"it'\"'\"'s\"}' 'web.login'");
}

TEST(QuorvaneForms, Table) {
    // The lists are compared element by element, so the order of the flags is part of each
    // expectation.
    EXPECT_EQ(status_all_json_arguments(), (Args{"status", "--all", "--json"}));
    EXPECT_EQ(gateway_status_arguments(), (Args{"gateway", "status"}));
    EXPECT_EQ(gateway_restart_arguments(), (Args{"gateway", "restart"}));
    EXPECT_EQ(gateway_start_arguments(), (Args{"gateway", "start"}));
    EXPECT_EQ(start_arguments(), (Args{"start"}));
    EXPECT_EQ(doctor_repair_arguments(), (Args{"doctor", "--repair", "--non-interactive", "--yes"}));
    EXPECT_EQ(plugins_install_arguments("@q/weixin"), (Args{"plugins", "install", "@q/weixin"}));
    EXPECT_EQ(plugins_update_arguments("weixin"), (Args{"plugins", "update", "weixin"}));
    EXPECT_EQ(plugins_enable_arguments("weixin"), (Args{"plugins", "enable", "weixin"}));
    EXPECT_EQ(security_audit_fix_json_arguments(), (Args{"security", "audit", "--fix", "--json"}));
}

TEST(QuorvaneForms, ProvidersSkillsAndAgents) {
    // The provider's own flags follow the channel unchanged, and an empty list adds nothing.
    EXPECT_EQ(channels_add_arguments("signal", {"--signal-number", "+1", "--auto-discover-channels"}),
              (Args{"channels", "add", "--channel", "signal", "--signal-number", "+1", "--auto-discover-channels"}));
    EXPECT_EQ(channels_add_arguments("x", {}), (Args{"channels", "add", "--channel", "x"}));
    // Without a method the --method pair is left out, not passed with an empty value.
    EXPECT_EQ(models_auth_login_arguments("qwen"), (Args{"models", "auth", "login", "--provider", "qwen"}));
    EXPECT_EQ(models_auth_login_arguments("qwen", "device"),
              (Args{"models", "auth", "login", "--provider", "qwen", "--method", "device"}));
    EXPECT_EQ(models_auth_login_github_copilot_arguments(), (Args{"models", "auth", "login-github-copilot", "--yes"}));
    EXPECT_EQ(models_status_json_arguments(), (Args{"models", "status", "--json"}));
    EXPECT_EQ(channels_login_arguments("telegram"), (Args{"channels", "login", "--channel", "telegram"}));
    EXPECT_EQ(channels_login_arguments("quorvane-weixin", true),
              (Args{"channels", "login", "--channel", "quorvane-weixin", "--verbose"}));
    EXPECT_EQ(skills_check_json_arguments(), (Args{"skills", "check", "--json"}));
    EXPECT_EQ(skills_list_json_arguments(), (Args{"skills", "list", "--json"}));
    EXPECT_EQ(agents_list_json_arguments(), (Args{"agents", "list", "--json"}));
    // An empty model and an empty list of bindings leave out their flags.
    EXPECT_EQ(agents_add_arguments("ops", "/w", "/d", "", {}),
              (Args{"agents", "add", "ops", "--workspace", "/w", "--agent-dir", "/d", "--non-interactive", "--json"}));
    // Every binding gets its own --bind, in the order given.
    EXPECT_EQ(agents_add_arguments("ops", "/w", "/d", "p/m", {"a", "b"}),
              (Args{"agents", "add", "ops", "--workspace", "/w", "--agent-dir", "/d", "--non-interactive", "--json",
                    "--model", "p/m", "--bind", "a", "--bind", "b"}));
    EXPECT_EQ(agents_delete_arguments("ops"), (Args{"agents", "delete", "ops", "--force", "--json"}));
}

TEST(QuorvaneForms, ShellLineAndErrorText) {
    EXPECT_EQ(quorvane_shell_line({"plugins", "install", "a b"}), "quorvane 'plugins' 'install' 'a b'");
    // This text has no quotes, so "a b" looks like two words: it is readable in a message but is
    // not the line a shell should run.
    EXPECT_EQ(arguments_text({"plugins", "install", "a b"}), "plugins install a b");
}

TEST(AnswerPhrases, AnyLetterCase) {
    // The phrase is found anywhere in an output of several lines and in any letter case.
    EXPECT_TRUE(gateway_status_says_running("Service: systemd\nRuntime: RUNNING (pid 4)"));
    EXPECT_FALSE(gateway_status_says_running("runtime: stopped"));
    // Two different phrases mean that the gateway does not serve: nothing listens on the port, or
    // the start was blocked.
    EXPECT_TRUE(gateway_status_says_not_serving("port 18789 IS NOT LISTENING"));
    EXPECT_TRUE(gateway_status_says_not_serving("Start blocked: config invalid"));
    EXPECT_FALSE(gateway_status_says_not_serving("runtime: running"));
    // Three wordings count as the plugin being there already, even in a text that starts with
    // "Error:". Any other failure text does not.
    EXPECT_TRUE(plugin_install_output_means_present("Error: plugin Already Exists"));
    EXPECT_TRUE(plugin_install_output_means_present("weixin already installed"));
    EXPECT_TRUE(plugin_install_output_means_present("it IS ALREADY PRESENT"));
    EXPECT_FALSE(plugin_install_output_means_present("network unreachable"));
    EXPECT_TRUE(login_output_asks_for_terminal("Error: requires an Interactive TTY"));
    // The word "interactive" alone is not enough.
    EXPECT_FALSE(login_output_asks_for_terminal("interactive terminal"));
}

}  // namespace
}  // namespace qa::gateway
