// Applying a skill: which road an "install" takes, what the answer says, and
// how the skill is switched on or off in the gateway's document, on this
// machine (fake gateway tool, real node, fake apt-get) and on the fixture sshd.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <thread>

#include <nlohmann/json.hpp>

#include "gateway/ssh_test_support.hpp"
#include "qa/app_handle.hpp"
#include "qa/gateway/config_store.hpp"
#include "qa/gateway/runner.hpp"
#include "qa/skills/apply_skill.hpp"
#include "skills/gateway_package.hpp"
#include "support/fake_env.hpp"

namespace qa::skills {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::HasSubstr;

// The readiness report before the action (first read) and after it (every later read).
std::string before_and_after(const std::string& before, const std::string& after) {
    // Dumping the report as a JSON string escapes its quotes, so it can sit inside the rule as the
    // tool's stdout. The first rule is good for one call, after which the second one answers.
    return R"([{"args": ["skills", "check", "--json"], "times": 1, "stdout": )" + json(before).dump() +
           R"(}, {"args": ["skills", "check", "--json"], "stdout": )" + json(after).dump() + "}]";
}

// The missing and install arguments are pasted in as raw JSON, so callers must pass valid JSON
// text. The name goes between quotes unescaped and must not contain a quote or a backslash.
std::string needs(const std::string& name, const std::string& missing, const std::string& install = "[]") {
    return R"({"missingRequirements": [{"name": ")" + name + R"(", "missing": )" + missing + R"(, "install": )" +
           install + "}]}";
}

std::string eligible(const std::string& name) { return R"({"eligible": [")" + name + R"("]})"; }

// The request is filled by position, so this depends on the order of its fields: the key comes
// before the action there, although it is the last parameter here. The final empty field is the
// remote connection, which makes the request a local one.
ApplyQuorvaneSkillRequest ask(const std::string& name, std::string action,
                              std::optional<std::string> install_id = std::nullopt,
                              std::optional<std::string> key = std::nullopt) {
    return ApplyQuorvaneSkillRequest{"skill-" + name,       name,        std::move(key), std::move(action),
                                     std::move(install_id), std::nullopt};
}

class ApplyLocally : public testing::Test {
protected:
    // Each test starts with an installer module that reports success and records how it was
    // called. The linked package has to exist first, because the module is written into its dist
    // folder.
    ApplyLocally() {
        auto timings = std::make_shared<Timings>();
        timings->skills_status_timeout = std::chrono::milliseconds(10000);
        timings->skill_install_timeout = std::chrono::milliseconds(20000);
        app.timings = timings;
        package_root = test_support::linked_package(env);
        test::write_file(package_root / "dist" / "skills-install-q.js",
                         test_support::recording_module("t", "return {ok: true};"));
        // Must name the same file that install_call() reads, or every installer run would look as
        // if it had never happened.
        env.set_env("QA_INSTALL_RECORD", (env.root() / "install-call.json").string());
        env.set_env("QA_FAKE_PACKAGE_BIN", env.bin_dir().string());
    }

    fs::path config_path() const { return env.home() / ".quorvane" / "quorvane.json"; }
    // Parsing throws on empty text, so this is for tests that expect a document to be there. Tests
    // that expect none check that the file does not exist.
    json config() const { return json::parse(test::read_file(config_path())); }
    // Empty text means the installer module was never run, which is reported as no value and not
    // as a parse error.
    std::optional<json> install_call() const {
        const std::string text = test::read_file(env.root() / "install-call.json");
        if (text.empty()) return std::nullopt;
        return json::parse(text)["call"];
    }

    test::FakeEnvironment env;
    AppHandle app;
    fs::path package_root;
};

// The action " Install " is accepted with blanks and capitals and comes back as "install". The
// skill is found although the report spells it "Weather", and the document entry goes under the
// request's key, so the existing "weather" entry is switched on and no second one appears.
TEST_F(ApplyLocally, EligibleSkillIsSwitchedOnWithoutAnInstaller) {
    test::write_file(config_path(), R"({"skills": {"entries": {"weather": {"enabled": false}}}})");
    env.set_rules("quorvane", before_and_after(eligible("Weather"), eligible("Weather")));
    auto applied = apply_quorvane_skill_impl(app, ask("weather", " Install "));
    ASSERT_TRUE(applied) << applied.error();
    EXPECT_EQ(applied->action, "install");
    EXPECT_EQ(applied->name, "Weather") << "the runtime's name";
    EXPECT_EQ(applied->skill_key, "weather") << "the request's key";
    EXPECT_FALSE(applied->install_executed);
    EXPECT_EQ(applied->status, "success");
    EXPECT_EQ(applied->message, "Skill enabled.");
    EXPECT_EQ(config()["skills"]["entries"]["weather"], json::parse(R"({"enabled": true})"));
    EXPECT_FALSE(install_call());
}

TEST_F(ApplyLocally, RequestedOrRecommendedInstallerRunsWithTheRuntimesName) {
    struct Case {
        std::optional<std::string> requested;
        std::string expected_install_id;
    };
    // A requested id is passed on as it is, even though the report offers only "brew-gh". A blank
    // id counts as no request, so "   " and an absent value both fall back to the offered one.
    for (const Case& c : {Case{"npm-gh", "npm-gh"}, Case{"   ", "brew-gh"}, Case{std::nullopt, "brew-gh"}}) {
        // The fake tool keeps its state between calls here. Removing the file lets the rule that
        // is good for one call answer again, so each case starts from the report before the
        // action.
        fs::remove(env.log_dir() / "quorvane.state.json");
        // Without this a case whose installer did not run could pass on the record of the case
        // before it.
        fs::remove(env.root() / "install-call.json");
        env.set_rules("quorvane", before_and_after(needs("GitHub", R"({"bins": ["gh"]})", R"([{"id": "brew-gh"}])"),
                                                   eligible("GitHub")));
        auto applied = apply_quorvane_skill_impl(app, ask("github", "install", c.requested));
        ASSERT_TRUE(applied) << applied.error();
        EXPECT_TRUE(applied->install_executed);
        EXPECT_EQ(applied->message, "Skill installed and enabled.");
        auto call = install_call();
        ASSERT_TRUE(call);
        EXPECT_EQ((*call)["skillName"], "GitHub");
        EXPECT_EQ((*call)["installId"], c.expected_install_id);
    }
}

// The second report calls the skill eligible, so code that overlooked the failed install would go
// on to answer success. The module's own message must reach the caller behind "Install failed: ".
TEST_F(ApplyLocally, FailingInstallerEndsTheCommandAndSwitchesNothingOn) {
    test::write_file(package_root / "dist" / "skills-install-q.js",
                     test_support::recording_module("t", "return {ok: false, message: 'tap not found'};"));
    env.set_rules("quorvane", before_and_after(needs("gh", "{}", R"([{"id": "brew-gh"}])"), eligible("gh")));
    auto applied = apply_quorvane_skill_impl(app, ask("gh", "install"));
    ASSERT_FALSE(applied);
    EXPECT_EQ(applied.error(), "Install failed: tap not found");
    EXPECT_FALSE(fs::exists(config_path()));
}

// Missing environment variables are nothing an installer can supply, so locally the skill is still
// switched on and counts as installed. It stays "pending", and the message lists what the user has
// to provide. The remote road refuses the same situation.
TEST_F(ApplyLocally, SkillWaitingForCredentialsIsSwitchedOnAndAsksForThem) {
    const std::string waiting = needs("notion", R"({"env": ["NOTION_API_KEY"]})");
    env.set_rules("quorvane", before_and_after(waiting, waiting));
    auto applied = apply_quorvane_skill_impl(app, ask("notion", "install"));
    ASSERT_TRUE(applied) << applied.error();
    EXPECT_FALSE(applied->install_executed);
    EXPECT_EQ(applied->status, "pending");
    EXPECT_TRUE(applied->installed);
    EXPECT_EQ(applied->message, "Skill enabled. Please provide credentials/configuration: env: NOTION_API_KEY");
    EXPECT_EQ(config()["skills"]["entries"]["notion"]["enabled"], true);
}

TEST_F(ApplyLocally, MissingProgramsAreInstalledThenTheSkillIsSwitchedOn) {
    // With rg already present there would be nothing to install and the apt-get check below could
    // not hold.
    if (gateway::command_exists_local("rg")) GTEST_SKIP() << "rg is installed on this machine";
    env.set_rules("quorvane", before_and_after(needs("search", R"({"bins": ["rg"]})"), eligible("search")));
    auto applied = apply_quorvane_skill_impl(app, ask("search", "install"));
    ASSERT_TRUE(applied) << applied.error();
    EXPECT_TRUE(applied->install_executed);
    EXPECT_EQ(applied->message, "Skill installed and enabled.");
    // Contains leaves room for other apt-get calls, while ElementsAre fixes this one completely.
    // The missing program "rg" has to be turned into its package name, "ripgrep". The lock option
    // makes apt-get wait up to 600 seconds for another package run instead of failing at once.
    EXPECT_THAT(env.calls("apt-get"),
                testing::Contains(testing::ElementsAre("apt-get", "-o", "DPkg::Lock::Timeout=600", "install", "-y",
                                                       "-q", "--no-install-recommends", "ripgrep")));
    EXPECT_EQ(config()["skills"]["entries"]["search"]["enabled"], true);
}

TEST_F(ApplyLocally, InstallsThatCannotHappenLeaveTheDocumentAlone) {
    struct Case {
        std::string report;
        std::string error;
    };
    // The cases cover a missing program without a known package, a requirement no install can meet
    // (the wrong operating system), a skill with neither requirements nor an installer, and a
    // skill the report does not list. In the second one sh is already present, so there is no
    // program left to install either.
    const Case cases[] = {
        {needs("s", R"({"bins": ["gh"]})"), "missing requirements: bins: gh"},
        {needs("s", R"({"bins": ["sh"], "os": ["darwin"]})"),
         "Skill 's' cannot be auto-installed: missing requirements: bins: sh; os: darwin."},
        {needs("s", "{}"), "Skill 's' cannot be auto-installed: this skill does not expose an automatic installer."},
        {eligible("other"), "Skill 's' not found in Quorvane runtime."},
    };
    for (const auto& c : cases) {
        fs::remove(env.log_dir() / "quorvane.state.json");
        // The same report is used before and after, since no action should take place between the
        // two reads.
        env.set_rules("quorvane", before_and_after(c.report, c.report));
        auto applied = apply_quorvane_skill_impl(app, ask("s", "install"));
        ASSERT_FALSE(applied) << c.report;
        EXPECT_EQ(applied.error(), c.error);
        EXPECT_FALSE(fs::exists(config_path())) << c.report;
    }
    EXPECT_TRUE(env.calls("apt-get").empty()) << "gh has no package and sh is present";
}

// An explicit key takes the place of the name: " Weather Pro " is trimmed and selects that entry,
// while the report is searched for "weather". Only enabled changes, so the stored apiKey survives
// switching the skill off.
TEST_F(ApplyLocally, RemoveSwitchesOffAndKeepsTheEntrysOtherMembers) {
    test::write_file(config_path(), R"({"skills": {"entries": {"Weather Pro": {"apiKey": "k", "enabled": true}}}})");
    env.set_rules("quorvane", before_and_after(eligible("weather"), R"({"disabled": ["weather"]})"));
    auto applied = apply_quorvane_skill_impl(app, ask("weather", "REMOVE", std::nullopt, " Weather Pro "));
    ASSERT_TRUE(applied) << applied.error();
    EXPECT_EQ(applied->action, "remove");
    EXPECT_EQ(applied->message, "Skill disabled.");
    EXPECT_EQ(applied->skill_key, "Weather Pro");
    EXPECT_EQ(config()["skills"]["entries"]["Weather Pro"], json::parse(R"({"apiKey": "k", "enabled": false})"));
}

// The switch has already been written when the second report turns out empty. The call therefore
// succeeds and says that the latest status is unknown, instead of reporting an error for a change
// that took effect.
TEST_F(ApplyLocally, SkillGoneAfterTheActionIsAPendingAnswer) {
    env.set_rules("quorvane", before_and_after(eligible("weather"), "{}"));
    auto applied = apply_quorvane_skill_impl(app, ask("weather", "install"));
    ASSERT_TRUE(applied) << applied.error();
    EXPECT_EQ(applied->status, "pending");
    EXPECT_TRUE(applied->disabled);
    EXPECT_EQ(applied->message, "Skill state updated, but latest status could not be found.");
}

TEST_F(ApplyLocally, RequestChecksComeBeforeAnyWork) {
    struct Case {
        ApplyQuorvaneSkillRequest request;
        std::string error;
    };
    // The fields are id, name, key, action, install id and remote. In the first case both id and
    // name are blank, which fixes the order of the checks: the id is reported first.
    const Case cases[] = {
        {{" ", " ", std::nullopt, "install", std::nullopt, std::nullopt}, "id is required"},
        {{"id", "\t", std::nullopt, "install", std::nullopt, std::nullopt}, "name is required"},
        {{"id", "n", std::nullopt, "uninstall", std::nullopt, std::nullopt}, "action must be install or remove"},
    };
    for (const auto& c : cases) {
        auto applied = apply_quorvane_skill_impl(app, c.request);
        ASSERT_FALSE(applied);
        EXPECT_EQ(applied.error(), c.error);
    }
    EXPECT_TRUE(env.calls("quorvane").empty());
}

// Calls the writer directly, without a readiness report or the gateway tool, so these tests
// concern the document alone.
class SkillSwitchWriter : public testing::Test {
protected:
    fs::path config_path() const { return env.home() / ".quorvane" / "quorvane.json"; }
    std::string text() const { return test::read_file(config_path()); }
    json config() const { return json::parse(text()); }

    test::FakeEnvironment env;
    AppHandle app;
};

TEST_F(SkillSwitchWriter, EditsOnlyTheSkillsEnabledMember) {
    struct Case {
        const char* name;
        std::optional<std::string> before;
        std::string key;
        json expected;
    };
    // A parent of the wrong type is replaced by an object, while its valid siblings stay:
    // "entries": 3 gives way but "allow" is kept. A key is taken literally, so "a.b/c" is one
    // member and not a path, and "GH" and "gh" are two entries. JSON5 input is accepted but
    // written back as plain JSON, which drops its comments.
    const Case cases[] = {
        {"missing file", std::nullopt, "gh", json::parse(R"({"skills": {"entries": {"gh": {"enabled": true}}}})")},
        {"skills a string", R"({"skills": "all", "env": {"A": "1"}})", "gh",
         json::parse(R"({"env": {"A": "1"}, "skills": {"entries": {"gh": {"enabled": true}}}})")},
        {"entries a number", R"({"skills": {"entries": 3, "allow": ["x"]}})", "gh",
         json::parse(R"({"skills": {"allow": ["x"], "entries": {"gh": {"enabled": true}}}})")},
        {"other members kept", R"({"skills": {"entries": {"gh": {"apiKey": "k", "enabled": false}, "x": {}}}})", "gh",
         json::parse(R"({"skills": {"entries": {"gh": {"apiKey": "k", "enabled": true}, "x": {}}}})")},
        {"JSON5 text", "// mine\n{skills: {entries: {gh: {enabled: false,},},},}", "gh",
         json::parse(R"({"skills": {"entries": {"gh": {"enabled": true}}}})")},
        {"dotted key is one member", "{}", "a.b/c",
         json::parse(R"({"skills": {"entries": {"a.b/c": {"enabled": true}}}})")},
        {"key differing in case is another member", R"({"skills": {"entries": {"GH": {"enabled": false}}}})", "gh",
         json::parse(R"({"skills": {"entries": {"GH": {"enabled": false}, "gh": {"enabled": true}}}})")},
    };
    for (const auto& c : cases) {
        // Removing the folder clears the document and the lock file of the previous case. The
        // first case then also shows that the writer creates the folder itself.
        fs::remove_all(env.home() / ".quorvane");
        if (c.before) test::write_file(config_path(), *c.before);
        // The blanks around the key must be trimmed, or the entry would be stored as " gh " and
        // the comparison below would fail.
        auto done = update_quorvane_skill_enabled(app, " " + c.key + " ", true);
        ASSERT_TRUE(done) << c.name << ": " << done.error();
        EXPECT_EQ(config(), c.expected) << c.name;
        // Checks the exact layout: two blanks of indentation and a final newline. The JSON library
        // sorts object members by name, so "env" comes out before "skills" whatever the input
        // order was.
        EXPECT_EQ(text(), c.expected.dump(2) + "\n") << c.name;
        // Beside the document only the lock file its writers take turns on.
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(env.home() / ".quorvane")) files.push_back(entry.path());
        // Directory iteration has no defined order. Sorted, the document comes before its lock
        // file because its name is a prefix of the other.
        std::sort(files.begin(), files.end());
        EXPECT_EQ(files, (std::vector<fs::path>{config_path(), config_path().string() + ".lock"}))
            << c.name << ": no backup copy, no temporary left";
    }
}

TEST_F(SkillSwitchWriter, RefusedDocumentsStayAsTheyAre) {
    test::write_file(config_path(), "[1, 2]\n");
    auto done = update_quorvane_skill_enabled(app, "gh", true);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), "Quorvane config root must be an object");
    EXPECT_EQ(text(), "[1, 2]\n");

    // A key of blanks is empty after trimming and is refused, so no entry with an empty name can
    // be made.
    EXPECT_EQ(update_quorvane_skill_enabled(app, "  ", true).error(), "skill key is required");

    // A plain file now stands where the folder should be, so creating the folder has to fail and
    // the system's reason must appear in the message.
    fs::remove_all(config_path().parent_path());
    test::write_file(config_path().parent_path(), "a file where the folder belongs");
    done = update_quorvane_skill_enabled(app, "gh", true);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(),
              "failed to create config directory '" + config_path().parent_path().string() + "': Not a directory");
}

// Sixteen threads change one document through two different entry points. Each save reads, edits
// and replaces the whole text, so two that overlapped without a shared lock would lose one of the
// changes.
TEST_F(SkillSwitchWriter, ConcurrentSavesKeepEveryChange) {
    std::vector<std::thread> writers;
    for (int i = 0; i < 8; ++i) {
        // The index is captured by value because the loop goes on changing it while the thread
        // runs.
        writers.emplace_back(
            [&, i] { EXPECT_TRUE(update_quorvane_skill_enabled(app, "skill" + std::to_string(i), true)); });
        writers.emplace_back([&, i] {
            auto saved = gateway::save_local_quorvane_config(config_path(), [i](json& document) -> Result<void> {
                // No document exists at the start. Indexing a null value or an absent member
                // creates the object on the way, so whichever thread comes first needs no special
                // case.
                document["env"]["KEY" + std::to_string(i)] = "v";
                return {};
            });
            EXPECT_TRUE(saved) << saved.error();
        });
    }
    // All writers must be finished before the document is read, since the checks expect all
    // sixteen changes in it.
    for (auto& writer : writers) writer.join();
    const json document = config();
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(document["skills"]["entries"]["skill" + std::to_string(i)]["enabled"], true) << i;
        EXPECT_EQ(document["env"]["KEY" + std::to_string(i)], "v") << i;
    }
}

class ApplyRemotely : public gateway::ssh_test::SshServerTest {
protected:
    ApplyQuorvaneSkillRequest remote_ask(const std::string& name, std::string action,
                                         std::optional<std::string> install_id = std::nullopt) const {
        // Built like a local request; the connection alone sends it down the remote road.
        auto request = ask(name, std::move(action), std::move(install_id));
        request.remote = gateway::ssh_test::password_connection(*server_);
        return request;
    }
    json remote_config() const {
        // An absent document reads as JSON null, so a comparison fails with a readable message
        // instead of a parse exception.
        return json::parse(server_->read_user_file(".quorvane/quorvane.json").value_or("null"));
    }
    // The error code turns a host without the folder into a count of 0 instead of an exception.
    std::size_t remote_backups() const {
        std::size_t count = 0;
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator(server_->user_home() / ".quorvane", ignored)) {
            count += entry.path().filename().string().starts_with("quorvane.backup-");
        }
        return count;
    }

    AppHandle app;
};

// The host's text has unquoted keys, a single-quoted value and a comment, so a strict JSON parser
// would refuse it. The entry's token must survive, and the entry keeps the request's key "gh"
// although the runtime calls the skill "GH".
TEST_F(ApplyRemotely, EligibleSkillIsSwitchedOnInTheHostsJson5Document) {
    ASSERT_TRUE(
        server_->write_user_file(".quorvane/quorvane.json", "{skills: {entries: {gh: {token: 't'}}}, // mine\n}"));
    server_->set_rules("quorvane", before_and_after(eligible("GH"), eligible("GH")));
    auto applied = apply_quorvane_skill_impl(app, remote_ask("gh", "install"));
    ASSERT_TRUE(applied) << applied.error();
    EXPECT_EQ(applied->name, "GH");
    EXPECT_FALSE(applied->install_executed);
    EXPECT_EQ(applied->message, "Skill enabled on remote host.");
    EXPECT_EQ(remote_config(), json::parse(R"({"skills": {"entries": {"gh": {"enabled": true, "token": "t"}}}})"));
    EXPECT_EQ(remote_backups(), 1u) << "every remote write keeps a copy";
}

// On a remote host the install id goes to the skarvel command, not to the package's installer
// module as it does on this machine.
TEST_F(ApplyRemotely, InstallerRunsThroughSkarvel) {
    server_->set_rules("quorvane",
                       before_and_after(needs("gh", R"({"bins": ["gh"]})", R"([{"id": "brew-gh"}])"), eligible("gh")));
    auto applied = apply_quorvane_skill_impl(app, remote_ask("gh", "install"));
    ASSERT_TRUE(applied) << applied.error();
    EXPECT_TRUE(applied->install_executed);
    EXPECT_EQ(applied->message, "Skill installed and enabled on remote host.");
    EXPECT_EQ(server_->calls("skarvel"), (std::vector<std::vector<std::string>>{{"skarvel", "install", "brew-gh"}}));
}

TEST_F(ApplyRemotely, CredentialsOnlyAndUninstallableSkillsAreRefused) {
    // Neither report offers an installer. The first lacks only a credential, which on this machine
    // would still switch the skill on; remotely both are refused before the document is touched.
    for (const std::string& missing : {std::string(R"({"env": ["KEY"]})"), std::string(R"({"bins": ["sh"]})")}) {
        server_->reset_fakes();
        server_->set_rules("quorvane", before_and_after(needs("s", missing), needs("s", missing)));
        auto applied = apply_quorvane_skill_impl(app, remote_ask("s", "install"));
        ASSERT_FALSE(applied) << missing;
        EXPECT_EQ(applied.error(), "Skill 's' cannot be auto-installed remotely.");
        EXPECT_FALSE(server_->read_user_file(".quorvane/quorvane.json")) << "nothing is switched on";
    }
}

// The host has no document yet, so switching off has to create one with the entry set to false. A
// disabled skill is reported as "pending" even though the removal itself succeeded.
TEST_F(ApplyRemotely, RemoveAnswersTheStatusItemsFields) {
    server_->set_rules("quorvane", before_and_after(eligible("gh"), R"({"disabled": ["gh"]})"));
    auto applied = apply_quorvane_skill_impl(app, remote_ask("gh", "remove"));
    ASSERT_TRUE(applied) << applied.error();
    EXPECT_EQ(applied->message, "Skill disabled on remote host.");
    EXPECT_TRUE(applied->disabled);
    EXPECT_EQ(applied->status, "pending");
    EXPECT_EQ(remote_config(), json::parse(R"({"skills": {"entries": {"gh": {"enabled": false}}}})"));
}

// Two different refusals: "[]" parses but has the wrong root, while the second text does not parse
// at all. Only the start of that second message is checked, because the parser's own details
// follow it.
TEST_F(ApplyRemotely, HostDocumentThatIsNotAnObjectIsRefused) {
    ASSERT_TRUE(server_->write_user_file(".quorvane/quorvane.json", "[]"));
    auto done = update_remote_quorvane_skill_enabled(gateway::ssh_test::password_connection(*server_), "gh", true);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), "Quorvane config root must be an object");
    ASSERT_TRUE(server_->write_user_file(".quorvane/quorvane.json", "{not: json"));
    done = update_remote_quorvane_skill_enabled(gateway::ssh_test::password_connection(*server_), "gh", true);
    ASSERT_FALSE(done);
    EXPECT_THAT(done.error(), HasSubstr("failed to parse remote quorvane config: JSON5 parse error"));
}

}  // namespace
}  // namespace qa::skills
