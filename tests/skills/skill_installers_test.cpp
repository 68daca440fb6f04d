// The local skill installer against fixture gateway package trees, run by the
// real node; the remote one through the fake skarvel on the fixture sshd.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include <nlohmann/json.hpp>

#include "gateway/ssh_test_support.hpp"
#include "qa/app_handle.hpp"
#include "qa/skills/skill_installers.hpp"
#include "skills/gateway_package.hpp"
#include "support/fake_env.hpp"

namespace qa::skills {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::HasSubstr;
using testing::StartsWith;

using test_support::fake_launcher;
using test_support::recording_module;

// Gives each test its own fake environment and app. A test puts a module into a package's dist
// folder, runs the install, then checks either the returned error or the JSON record of the call.
class LocalSkillInstaller : public testing::Test {
protected:
    LocalSkillInstaller() {
        // A fresh Timings holds bounds short enough for tests: a stuck install ends after 20
        // seconds here unless a test shortens that.
        auto timings = std::make_shared<Timings>();
        timings->skills_status_timeout = std::chrono::milliseconds(5000);
        timings->skill_install_timeout = std::chrono::milliseconds(20000);
        app.timings = timings;
        // The path travels through the environment because the module runs in a separate node
        // process, and recorded() later reads the same path.
        env.set_env("QA_INSTALL_RECORD", record_path().string());
    }

    fs::path record_path() const { return env.root() / "install-call.json"; }
    // json::parse throws on missing or broken text, so call this after an install that is known to
    // have run.
    json recorded() const { return json::parse(test::read_file(record_path())); }

    // Copies the current timings and swaps the pointer, so the other bounds, such as the 5000 ms
    // for status, are kept. Call it before the install it should limit.
    void set_install_timeout(std::chrono::milliseconds limit) {
        auto timings = std::make_shared<Timings>(*app.timings);
        timings->skill_install_timeout = limit;
        app.timings = timings;
    }

    fs::path linked_package(const std::string& file_name = "quorvane.mjs") {
        return test_support::linked_package(env, file_name);
    }

    // <prefix>/bin/quorvane as a plain file, the package under <prefix>/lib/node_modules/quorvane.
    fs::path plain_package(bool with_package_folder = true) {
        const fs::path prefix = env.root() / "prefix";
        test::write_file(prefix / "bin" / "quorvane", fake_launcher());
        fs::permissions(prefix / "bin" / "quorvane", fs::perms::owner_all);
        // The new folder goes in front so that this launcher is found first, while the rest of
        // PATH stays usable for other programs such as node.
        env.set_env("PATH", (prefix / "bin").string() + ":" + std::getenv("PATH"));
        fs::path root = prefix / "lib" / "node_modules" / "quorvane";
        if (with_package_folder) fs::create_directories(root / "dist");
        return root;
    }

    void write_config(std::string_view text) const {
        test::write_file(env.home() / ".quorvane" / "quorvane.json", text);
    }

    // Declared before app, so it is built first and torn down last, and the fake home and PATH
    // outlast the app that reads them.
    test::FakeEnvironment env;
    AppHandle app;
};

TEST_F(LocalSkillInstaller, LinkedLauncherRunsTheModuleWithConfigurationOnStandardInput) {
    const fs::path root = linked_package("Quorvane.MJS");
    // The launcher's name is in mixed case, and the module is recorded under the short name "t";
    // the next test uses "installSkill" and succeeds as well.
    test::write_file(root / "dist" / "skills-install-Ab12.js", recording_module("t", "return {ok: true};"));
    // A line comment, unquoted keys, single quotes and trailing commas are not strict JSON. The
    // record below must still hold the same data as strict JSON.
    write_config("// hand-edited\n{env: {ACME_API_KEY: 'sk-1'}, skills: {entries: {}},}\n");

    auto done = run_quorvane_skill_install_with_module(app, "weather", "brew-weather");
    ASSERT_TRUE(done) << done.error();
    const json record = recorded();
    // The whole call is compared, so an added or dropped field fails the test. The timeoutMs the
    // module receives is 480000, not the fixture's 20000 ms, so it does not follow the app's own
    // bound.
    EXPECT_EQ(record["call"], json::parse(R"({"workspaceDir": ")" + (env.home() / ".quorvane" / "workspace").string() +
                                          R"(", "skillName": "weather", "installId": "brew-weather",
                                          "timeoutMs": 480000,
                                          "config": {"env": {"ACME_API_KEY": "sk-1"}, "skills": {"entries": {}}}})"));
    EXPECT_EQ(record["url"], "file://" + (root / "dist" / "skills-install-Ab12.js").string());
}

TEST_F(LocalSkillInstaller, PlainLauncherFindsThePackageUnderItsPrefix) {
    // No configuration is written in this test, and the additional field in the module's answer
    // must not turn success into failure.
    const fs::path root = plain_package();
    test::write_file(root / "dist" / "skills-install-x.js",
                     recording_module("installSkill", "return {ok: true, extra: 1};"));
    auto done = run_quorvane_skill_install_with_module(app, "gh", "gh-brew");
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(recorded()["call"]["config"], json::object()) << "a missing configuration reads as an empty object";
}

TEST_F(LocalSkillInstaller, SeveralInstallerChunksTheFirstSortedNameIsUsed) {
    const fs::path root = linked_package();
    // These three answer with a failure naming their own file, so a wrong choice shows in the
    // result. They are written in the order m, z, b and the right one, a, comes last, so creation
    // order cannot give the right answer by chance.
    for (const char* name : {"skills-install-m.js", "skills-install-z.js", "skills-install-b.js"}) {
        test::write_file(root / "dist" / name,
                         recording_module("t", std::string("return {ok: false, message: '") + name + "'};"));
    }
    test::write_file(root / "dist" / "skills-install-a.js", recording_module("t", "return {ok: true};"));
    // The name with 0 sorts before the one with a, so the install succeeds only if files ending in
    // .mjs are not candidates.
    test::write_file(root / "dist" / "skills-install-0.mjs", "throw new Error('not an installer');");
    EXPECT_TRUE(run_quorvane_skill_install_with_module(app, "s", "i"));
}

TEST_F(LocalSkillInstaller, InstallerAnswersAndFailures) {
    struct Case {
        const char* name;
        std::string module;
        std::string expected;  // the error text; empty for success
    };
    // The rows cover two kinds of failure. A module that runs but answers anything other than a
    // boolean true in ok gives "Install failed", with its message trimmed: '  disk full ' becomes
    // 'disk full'. A module that throws or has no install function ends node with exit code 1.
    // Output on standard error and a timer still running do not spoil a success.
    const Case cases[] = {
        {"not ok with a message", recording_module("t", "return {ok: false, message: '  disk full '};"),
         "Install failed: disk full"},
        {"not ok without a message", recording_module("t", "return {ok: false};"),
         "Install failed: installer returned non-ok status"},
        {"ok as a string", recording_module("t", "return {ok: 'true'};"),
         "Install failed: installer returned non-ok status"},
        {"nothing returned", recording_module("t", "return undefined;"),
         "Install failed: installer returned non-ok status"},
        {"warnings before the result", recording_module("t", "console.error('warn: slow mirror'); return {ok: true};"),
         ""},
        {"no install function", "export const t = 5;\n", "skill installer module failed (exit code: 1)"},
        {"throwing", recording_module("t", "throw new Error('registry unreachable');"),
         "skill installer module failed (exit code: 1)"},
        {"a timer left running", recording_module("t", "setInterval(() => {}, 1000); return {ok: true};"), ""},
    };
    const fs::path root = linked_package();
    for (const auto& c : cases) {
        // Each case overwrites the same file, so dist holds one candidate at a time. With a new
        // name per case, the first sorted name would win again and again.
        test::write_file(root / "dist" / "skills-install-case.js", c.module);
        auto done = run_quorvane_skill_install_with_module(app, "s", "i");
        if (c.expected.empty()) {
            EXPECT_TRUE(done) << c.name << ": " << done.error();
        } else {
            ASSERT_FALSE(done) << c.name;
            // Compares the beginning only, because the module's own error output may follow the
            // exit code.
            EXPECT_THAT(done.error(), StartsWith(c.expected)) << c.name;
        }
    }
    // Runs the throwing case again to check what the prefix comparison above leaves open: the
    // thrown text has to reach the caller.
    test::write_file(root / "dist" / "skills-install-case.js",
                     recording_module("t", "throw new Error('registry unreachable');"));
    EXPECT_THAT(run_quorvane_skill_install_with_module(app, "s", "i").error(), HasSubstr("registry unreachable"));
    test::write_file(root / "dist" / "skills-install-case.js", "export const t = 5;\n");
    EXPECT_THAT(run_quorvane_skill_install_with_module(app, "s", "i").error(),
                HasSubstr("installSkill export not found in skills-install-case.js"));
}

TEST_F(LocalSkillInstaller, AnInstallIdCutShortOrReadAsAnOptionStartsNoInstaller) {
    const fs::path root = linked_package();
    test::write_file(root / "dist" / "skills-install-a.js", recording_module("t", "return {ok: true};"));
    // The explicit length keeps the zero byte: four letters, the zero and the x make 6. Built from
    // the bare literal, the string would end after "brew" and be a valid id.
    EXPECT_EQ(run_quorvane_skill_install_with_module(app, "s", std::string("brew\0x", 6)).error(),
              "invalid installId 'brew\\u0000x': must not contain control characters");
    EXPECT_EQ(run_quorvane_skill_install_with_module(app, "s", "--inspect").error(),
              "invalid installId '--inspect': must not begin with '-'");
    // The module would have written the record on its first call, so a missing file shows that
    // neither id got as far as the installer.
    EXPECT_FALSE(fs::exists(record_path()));
}

TEST_F(LocalSkillInstaller, ModuleKilledBySignalHasNoExitCode) {
    const fs::path root = linked_package();
    // The promise that never settles keeps the module from returning ok before the signal takes
    // effect.
    test::write_file(root / "dist" / "skills-install-k.js",
                     recording_module("t", "process.kill(process.pid, 'SIGKILL'); await new Promise(() => {});"));
    auto done = run_quorvane_skill_install_with_module(app, "s", "i");
    ASSERT_FALSE(done);
    // Compared in full: a killed process that wrote nothing adds no text after the exit code.
    EXPECT_EQ(done.error(), "skill installer module failed (exit code: unknown)");
}

TEST_F(LocalSkillInstaller, HungInstallerIsEndedAtTheInstallBound) {
    set_install_timeout(std::chrono::milliseconds(500));
    const fs::path root = linked_package();
    // The interval is needed: a pending promise alone does not keep node alive, so node would exit
    // by itself before the 500 ms are over and the bound would go untested.
    test::write_file(root / "dist" / "skills-install-h.js",
                     recording_module("t", "setInterval(() => {}, 1000); await new Promise(() => {});"));
    auto done = run_quorvane_skill_install_with_module(app, "s", "i");
    ASSERT_FALSE(done);
    EXPECT_THAT(done.error(), StartsWith("skill installer module failed (exit code: unknown). timed out after 500 ms"));
}

TEST_F(LocalSkillInstaller, NodeThatExitsWithoutReadingItsInputDoesNotHang) {
    linked_package();
    // Takes the place of the real node with a script that exits with 3 and never reads its
    // standard input.
    env.add_program("node", "#!/bin/sh\necho 'node: bad option' >&2\nexit 3\n");
    // Four MiB is far more than a pipe buffers, so the configuration cannot be written in full
    // once the reader is gone. The writer has to cope with that and still report exit code 3 and
    // the error line.
    write_config(R"({"env": {"BIG": ")" + std::string(4 * 1024 * 1024, 'x') + R"("}})");
    auto done = run_quorvane_skill_install_with_module(app, "s", "i");
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), "skill installer module failed (exit code: 3). node: bad option");
}

// The tree is completed one step at a time, and each step moves the failure to the next check: no
// package folder, no dist, no module in dist. The order of the steps matters, since every later
// one builds on the folders made before it.
TEST_F(LocalSkillInstaller, PackageTreeFaults) {
    {
        const fs::path root = plain_package(/*with_package_folder=*/false);
        auto done = run_quorvane_skill_install_with_module(app, "s", "i");
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error(), "failed to derive quorvane package root from binary path");
        fs::create_directories(root);
        done = run_quorvane_skill_install_with_module(app, "s", "i");
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error(), "quorvane dist directory not found under '" + root.string() + "'");
        fs::create_directories(root / "dist");
        done = run_quorvane_skill_install_with_module(app, "s", "i");
        ASSERT_FALSE(done);
        EXPECT_THAT(done.error(), HasSubstr("skills-install module not found under " + (root / "dist").string()));
    }
    // dist still has no module at this point, yet the configuration error is the one expected, so
    // an unreadable configuration is reported ahead of a missing module.
    write_config("[1, 2");
    auto done = run_quorvane_skill_install_with_module(app, "s", "i");
    ASSERT_FALSE(done);
    EXPECT_THAT(done.error(), StartsWith("failed to parse existing config"));
}

TEST(LocalSkillInstallerWithoutGateway, MissingCommandIsNamed) {
    // Without the fixture programs there is no fake quorvane to find, so the install stops at its
    // first need, before any package or configuration matters.
    test::FakeEnvironment env(test::FakeEnvironment::Options{.with_fixture_programs = false});
    auto done = run_quorvane_skill_install_with_module(AppHandle{}, "s", "i");
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), "failed to locate quorvane binary");
}

TEST(QuorvaneCliRoot, FromTheCommandsCanonicalPath) {
    test::FakeEnvironment env;
    // The .mjs name matches whatever its case, and the folder holding it is the root. Nothing
    // exists at this path, so this form does not depend on the disk.
    EXPECT_EQ(*resolve_quorvane_cli_root("/opt/pkg/QUORVANE.mjs"), fs::path("/opt/pkg"));
    // For a plain launcher the folder has to exist: bin/quorvane leads to
    // lib/node_modules/quorvane beside bin. The a/b/quorvane path below fails because a has no
    // such folder.
    fs::create_directories(env.root() / "lib" / "node_modules" / "quorvane");
    EXPECT_EQ(*resolve_quorvane_cli_root(env.root() / "bin" / "quorvane"),
              env.root() / "lib" / "node_modules" / "quorvane");
    EXPECT_EQ(resolve_quorvane_cli_root(env.root() / "a" / "b" / "quorvane").error(),
              "failed to derive quorvane package root from binary path");
    // A bare name carries no folder from which a prefix could be derived.
    EXPECT_FALSE(resolve_quorvane_cli_root("quorvane"));
}

// The whole text is compared, so a change to the .mjs file that does not reach the program's copy
// fails here.
TEST(SkillInstallerModuleScript, IsTheRepositorysFile) {
    EXPECT_EQ(skill_installer_module_script(),
              test::read_file(fs::path(QA_SOURCE_DIR) / "skills" / "src" / "skill_installer_module.mjs"));
}

class RemoteSkillInstaller : public gateway::ssh_test::SshServerTest {};

TEST_F(RemoteSkillInstaller, InstallIdReachesSkarvelAsOneArgument) {
    // The quote would end a single-quoted shell word and the semicolon would start a second
    // command. The recorded arguments show that the id arrives unchanged as one word.
    auto done = run_remote_skill_install(gateway::ssh_test::password_connection(*server_), "it's; rm -rf ~");
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(server_->calls("skarvel"),
              (std::vector<std::vector<std::string>>{{"skarvel", "install", "it's; rm -rf ~"}}));
}

TEST_F(RemoteSkillInstaller, AnInstallIdSkarvelWouldReadAsAnOptionRunsNothing) {
    // The last id needs its length of 11, four letters, the zero byte and the six characters of
    // --help, or it would shrink to the valid "brew".
    const struct {
        std::string id, error;
    } cases[] = {
        {"--help", "invalid installId '--help': must not begin with '-'"},
        {"-g", "invalid installId '-g': must not begin with '-'"},
        {std::string("brew\0--help", 11), "invalid installId 'brew\\u0000--help': must not contain control characters"},
    };
    for (const auto& c : cases) {
        auto done = run_remote_skill_install(gateway::ssh_test::password_connection(*server_), c.id);
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error(), c.error);
    }
    // Checked once after the loop, because the server's call log covers all the cases.
    EXPECT_TRUE(server_->calls("skarvel").empty());
}

TEST_F(RemoteSkillInstaller, FailureCarriesTheExitStatusAndOutput) {
    // Standard output comes before standard error in the message, and the last line break is
    // trimmed.
    server_->set_rules("skarvel", R"([{"stdout": "resolving\n", "stderr": "no such skill\n", "exit": 3}])");
    auto done = run_remote_skill_install(gateway::ssh_test::password_connection(*server_), "x");
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), "remote skill install failed (exit code: 3). resolving\nno such skill");
}

TEST_F(RemoteSkillInstaller, SilentInstallReadsWithTheInstallBound) {
    // The fake waits 30 seconds against a bound of 700 ms, so the result can only come from the
    // bound. The remaining timings keep their defaults.
    server_->set_rules("skarvel", R"([{"delay_ms": 30000}])");
    Timings timings;
    timings.skill_install_timeout = std::chrono::milliseconds(700);
    auto done = run_remote_skill_install(gateway::ssh_test::password_connection(*server_), "x", timings);
    ASSERT_FALSE(done);
    EXPECT_THAT(done.error(), HasSubstr("within 700 ms"));
}

}  // namespace
}  // namespace qa::skills
