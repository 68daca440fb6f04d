// Installing a skill's missing programs: the names, the package table, and the
// shipped package script run with fake package managers in the login shell's
// PATH (locally) or the fixture sshd user's PATH. No real package manager ever
// runs: the fakes come first, and each test checks that no real manager would
// be found before them. Which manager each kind of host uses is the script
// tests' (dependency_scripts_test.sh, on fresh hosts).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <array>
#include <atomic>
#include <memory>
#include <thread>

#include <nlohmann/json.hpp>

#include "gateway/ssh_test_support.hpp"
#include "qa/gateway/runner.hpp"
#include "qa/platform/process.hpp"
#include "qa/skills/skill_dependencies.hpp"
#include "qa/text.hpp"
#include "support/eventually.hpp"
#include "support/fake_env.hpp"

namespace qa::skills {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::AllOf;
using testing::HasSubstr;
using testing::Not;
using Calls = std::vector<std::vector<std::string>>;
using Names = std::vector<std::string>;

// Runs the dependency installers on lists of missing requirements and compares both their result
// and the calls that the fake programs recorded. Local tests work in a FakeEnvironment whose
// programs come first on the PATH, and remote ones go through a fixture sshd. Rules for the fakes,
// the user id and the timings must be set before the installer is called. PackageLockHolder plays
// another process that holds the package database, so the waiting can be tested with a real lock.
// The guards in SetUp skip a test when the program to install is already present.
const fs::path scripts_root = fs::path(QA_SOURCE_DIR) / "scripts";

// The system's managers in the order the installer looks for them.
constexpr std::array<const char*, 5> system_managers{"apt-get", "dnf", "yum", "pacman", "apk"};

// apt-get's calls as the installer makes them, through sudo where `sudo` is given.
const std::vector<std::string> apt_update{"apt-get", "-o", "DPkg::Lock::Timeout=600", "update", "-q"};
// The tests compare whole argument lists, so a change to the order or the options of the script's
// call must be made here as well.
std::vector<std::string> apt_install(const std::string& package) {
    return {"apt-get", "-o", "DPkg::Lock::Timeout=600", "install", "-y", "-q", "--no-install-recommends", package};
}
std::vector<std::string> through_sudo(std::vector<std::string> call) {
    // The -n makes sudo fail where it would otherwise ask for a password. The variable is set
    // through env after sudo, since sudo by default does not pass on the caller's environment.
    call.insert(call.begin(), {"sudo", "-n", "env", "DEBIAN_FRONTEND=noninteractive"});
    return call;
}

// Where the login shell finds `program`, or an empty text.
std::string login_shell_path(const std::string& program) {
    // The -l makes sh read its login profile, so the PATH searched may differ from this process's
    // own. The "|| true" turns a program that is not found into an ordinary run with empty output.
    auto outcome =
        platform::run_process(platform::ProcessRequest{.argv = {"sh", "-lc", "command -v " + program + " || true"}});
    return outcome ? std::string(trim_white_space(outcome->stdout_text)) : std::string();
}

// The package script would run apt-get: the first system manager found is the fake.
void expect_only_fake_apt_get_runs() {
    // Walks the managers in the installer's order and passes over those that are absent. Only the
    // first one found matters, since that is the one the script would use.
    for (const char* name : system_managers) {
        const std::string path = login_shell_path(name);
        if (path.empty()) continue;
        // The path may be a link to a fixture program, so it is resolved before its folder is
        // compared with the fixtures' own.
        EXPECT_EQ(fs::canonical(path).parent_path(), fs::path(QA_FIXTURES_DIR) / "bin")
            << "a real " << name << " would run: " << path;
        EXPECT_STREQ(name, "apt-get") << "a " << name << " would run before the fake apt-get";
        return;
    }
    ADD_FAILURE() << "no apt-get found";
}

// `id` of a user with the given uid, as the installer's root check asks it.
void act_as_uid(const test::FakeEnvironment& env, int uid) {
    // Only a first argument of -u is answered with the given uid; other calls go on to the real
    // program.
    env.add_program("id", "#!/bin/sh\nif [ \"$1\" = -u ]; then echo " + std::to_string(uid) +
                              "; else exec /usr/bin/id \"$@\"; fi\n");
}

// Another process holding the package database's lock, as an automatic update
// does at a server's first boot: a real flock (util-linux `flock`) on the
// file the fake apt-get checks, held for `seconds` or until the holder goes.
class PackageLockHolder {
public:
    // flock runs the inner shell only once it has the lock, so the marker file appears only when
    // the lock is held. In that shell $0 is the marker and $1 the number of seconds. The exec puts
    // sleep in the shell's place, which leaves one process fewer to end when the run is stopped.
    PackageLockHolder(const fs::path& lock_file, const fs::path& marker, int seconds) {
        // The paths and the seconds are copied because the thread goes on after the constructor
        // has returned and its arguments may be gone.
        thread_ = std::thread([this, lock_file, marker, seconds] {
            (void)platform::run_process(platform::ProcessRequest{.argv = {"flock", lock_file.string(), "sh", "-c",
                                                                          "touch \"$0\" && exec sleep \"$1\"",
                                                                          marker.string(), std::to_string(seconds)},
                                                                 .stopper = stopper_});
            // Set whenever the run ends, whether the time is up, the holder was stopped, or flock
            // could not start at all.
            released_ = true;
        });
        // The wait also ends when the run is over early, so a missing flock program is noticed at
        // once and not after 30 seconds. In that case released_ is already true and the lock
        // counts as not acquired.
        acquired_ = test::eventually([&] { return fs::exists(marker) || released_; }, 30s) && !released_;
    }
    // The stop must come before the join. Otherwise the join would last until the sleep ends,
    // which is 600 seconds in some tests.
    ~PackageLockHolder() {
        stopper_->stop();
        thread_.join();
    }
    // The thread holds a pointer to this object, so a copy could not take it over.
    PackageLockHolder(const PackageLockHolder&) = delete;
    PackageLockHolder& operator=(const PackageLockHolder&) = delete;

    bool acquired() const { return acquired_; }
    bool released() const { return released_; }

private:
    std::shared_ptr<platform::ProcessStopper> stopper_ = std::make_shared<platform::ProcessStopper>();
    // Written by the thread and read by the test at the same time, hence atomic.
    std::atomic<bool> released_{false};
    bool acquired_ = false;
    // Declared last and started in the constructor's body, so the stopper and the flag exist
    // before the thread uses them.
    std::thread thread_;
};

TEST(MissingBinNames, ProgramsOfBinsAndAnyBinsOnly) {
    struct Case {
        Names missing;
        Names expected;
    };
    // Names are kept once, in the spelling that came first: "node, NODE" and then "Node" give only
    // "node". A text without a colon gives nothing, nor do empty parts between commas. Only the
    // first colon separates the category, so "bins: a:b" yields the program "a:b". In "config:
    // bins" the word stands after the colon and is no category.
    const Case cases[] = {
        {{"bins: jq, rg", "env: JQ_KEY"}, {"jq", "rg"}},
        {{"anyBins: node, NODE", "bins: Node"}, {"node"}},
        {{"bins:", "jq", "bins: , ,"}, {}},
        {{" BINS : a ,b", "AnyBins:b , c"}, {"a", "b", "c"}},
        {{"bins: RG"}, {"RG"}},
        {{"os: linux", "blocked: allowlist", "config: bins"}, {}},
        {{"bins: a:b"}, {"a:b"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_missing_bin_names(c.missing), c.expected) << testing::PrintToString(c.missing);
    }
}

TEST(DependencyPackages, LookedUpIgnoringCaseAndBlanksNeverTakenFromTheName) {
    struct Case {
        std::string program;
        std::optional<Names> packages;  // brew, apt-get, dnf and yum, pacman, apk
    };
    // One text can name two packages, as "nodejs npm" does. "gh" is a plain program name without
    // an entry in the table, so it yields no packages; the name itself is not tried as a package.
    const Case cases[] = {
        {"node", Names{"node", "nodejs npm", "nodejs npm", "nodejs npm", "nodejs npm"}},
        {"python3", Names{"python", "python3", "python3", "python", "python3"}},
        {" RG ", Names{"ripgrep", "ripgrep", "ripgrep", "ripgrep", "ripgrep"}},
        {"gh", std::nullopt},
        {"rg; reboot", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(resolve_unix_dependency_install_command(c.program), c.packages) << c.program;
}

// Debian with a Linuxbrew `brew` also on the search path (every fake of the
// fixtures is), a user whose sudo asks for no password: apt-get does the work.
class LocalDependencyInstall : public testing::Test {
protected:
    void SetUp() override {
        // rg and uv stand for programs this machine lacks.
        for (const char* name : {"rg", "uv"}) {
            // The skip returns from SetUp, so nothing below is set up. With the program already
            // present the installer would have nothing to do and the expected calls would be
            // missing.
            if (!login_shell_path(name).empty()) GTEST_SKIP() << name << " is installed on this machine";
        }
        // Tells the fake managers where to put the programs they install. The folder is on the
        // PATH, so the installer's check afterwards can find them.
        env.set_env("QA_FAKE_PACKAGE_BIN", env.bin_dir().string());
        // Stands for a program that is present, which the installer must leave out.
        env.add_program("tmux", "#!/bin/sh\nexit 0\n");
        // An ordinary user's id, so the script has to go through sudo.
        act_as_uid(env, 1000);
        // Checks the PATH that the installer will see, so it runs after the sandbox has been
        // prepared.
        expect_only_fake_apt_get_runs();
        timings.skills_status_timeout = 10s;
    }

    Result<Names> install(const std::vector<std::string>& missing) {
        return auto_install_local_missing_skill_dependencies(scripts_root, missing, timings);
    }

    test::FakeEnvironment env;
    Timings timings;
};

TEST_F(LocalDependencyInstall, MissingProgramsAreInstalledWithTheSystemsManagerBeforeHomebrew) {
    auto installed = install({"bins: tmux, rg", "anyBins: uv", "env: KEY"});
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(*installed, (Names{"rg", "uv"}));
    // Each program gets its own refresh and its own install call, in the order of the
    // requirements. tmux is present and "env: KEY" names no program, so neither shows up.
    EXPECT_EQ(env.calls("apt-get"), (Calls{apt_update, apt_install("ripgrep"), apt_update, apt_install("uv")}));
    EXPECT_THAT(env.calls("sudo"), testing::Contains(through_sudo(apt_install("ripgrep"))));
    // A brew is on the PATH too, so an empty list shows that the system's manager was preferred
    // and not that brew was absent.
    EXPECT_TRUE(env.calls("brew").empty());
}

TEST_F(LocalDependencyInstall, PackageIsLookedUpIgnoringCaseButTheProgramAsWritten) {
    auto installed = install({"bins: RG"});
    ASSERT_FALSE(installed);
    // The package for "RG" is found and installed, but it brings a program named "rg". The check
    // afterwards looks for "RG" exactly as written and still finds nothing.
    EXPECT_EQ(installed.error(), "missing requirements: bins: RG");
    EXPECT_EQ(env.calls("apt-get"), (Calls{apt_update, apt_install("ripgrep")}));
}

TEST_F(LocalDependencyInstall, EverythingPresentStartsNoPackageManager) {
    auto installed = install({"bins: tmux, sh"});
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_TRUE(installed->empty());
    // sudo is included because even its check for a password must not run when nothing has to be
    // installed.
    for (const char* program : {"apt-get", "brew", "sudo"}) EXPECT_TRUE(env.calls(program).empty()) << program;
}

TEST_F(LocalDependencyInstall, InstallThatLeavesTheProgramMissingOrAnUnknownProgramIsReportedAtTheEnd) {
    const auto uv = apt_install("uv");
    // The rule lists the arguments without the program's name, hence begin() + 1. It makes the
    // fake answer this one call without installing anything, so uv is still missing after a call
    // that succeeded.
    env.set_rules("apt-get", R"([{"args": )" + nlohmann::json(std::vector(uv.begin() + 1, uv.end())).dump() + "}]");
    auto installed = install({"bins: uv, gh, rg"});
    ASSERT_FALSE(installed);
    // The missing programs are listed together at the end in the order asked for. rg comes last
    // and is still installed, so neither the unknown gh nor the absent uv stops the run.
    EXPECT_EQ(installed.error(), "missing requirements: bins: uv, gh");
    EXPECT_TRUE(fs::exists(env.bin_dir() / "rg")) << "what was installed stays installed";
}

TEST_F(LocalDependencyInstall, FirstFailingInstallStopsTheRunWithWhatTheManagerSaid) {
    // The prefix matches install calls for any package but not the refresh, so the refresh still
    // succeeds and its output is part of the error text.
    env.set_rules("apt-get", R"([{"prefix": ["-o", "DPkg::Lock::Timeout=600", "install"],
                                  "stderr": "E: Unable to locate package ripgrep\n", "exit": 100}])");
    auto installed = install({"bins: rg, uv"});
    ASSERT_FALSE(installed);
    // apt-get ends with 100 but the text says 1, because the exit code reported is the script's
    // and not the manager's.
    EXPECT_EQ(installed.error(),
              "shell command failed (exit code: 1). Installing ripgrep with apt-get...\n"
              "Hit:1 http://deb.debian.org/debian bookworm InRelease\nReading package lists...\n"
              "E: Unable to locate package ripgrep\nerror: apt-get could not install ripgrep");
    // There is no call for uv: unlike a program that is still missing afterwards, a failing
    // manager ends the run at once.
    EXPECT_EQ(env.calls("apt-get"), (Calls{apt_update, apt_install("ripgrep")}));
}

TEST_F(LocalDependencyInstall, HungPackageManagerIsEnded) {
    // Far shorter than the fake's delay of 30 seconds, so the limit is sure to be what ends the
    // run.
    timings.skill_install_timeout = 300ms;
    env.set_rules("apt-get", R"([{"delay_ms": 30000}])");
    auto installed = install({"bins: rg"});
    ASSERT_FALSE(installed);
    // A run that was ended at its limit has no exit code, hence "unknown".
    EXPECT_THAT(installed.error(),
                testing::StartsWith("shell command failed (exit code: unknown). timed out after 300 ms"));
}

// Debian with apt-get and no Homebrew.
class AptGetDependencyInstall : public testing::Test {
protected:
    void SetUp() override {
        if (!login_shell_path("rg").empty()) GTEST_SKIP() << "rg is installed on this machine";
        env.set_env("QA_FAKE_PACKAGE_BIN", env.bin_dir().string());
        // Only the fakes linked here are on the PATH, so there is no brew to fall back on.
        env.link_fixture_program("apt-get");
        env.link_fixture_program("sudo");
        act_as_uid(env, 1000);
        expect_only_fake_apt_get_runs();
    }

    test::FakeEnvironment env{test::FakeEnvironment::Options{.with_fixture_programs = false}};
};

TEST_F(AptGetDependencyInstall, RunsThroughSudoWithoutAPrompt) {
    auto installed = auto_install_local_missing_skill_dependencies(scripts_root, {"bins: rg"});
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(*installed, Names{"rg"});
    // The first call only asks whether sudo works without a password. It comes before apt-get is
    // touched, and the exact list shows that nothing else went through sudo.
    EXPECT_EQ(env.calls("sudo"),
              (Calls{{"sudo", "-n", "true"}, through_sudo(apt_update), through_sudo(apt_install("ripgrep"))}));
}

TEST_F(AptGetDependencyInstall, SudoThatWantsAPasswordFailsAtOnceWithTheInstallersText) {
    // The rule names no arguments, so it answers the first check as well, and apt-get is never
    // started.
    env.set_rules("sudo", R"([{"stderr": "sudo: a password is required\n", "exit": 1}])");
    auto installed = auto_install_local_missing_skill_dependencies(scripts_root, {"bins: rg"});
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(),
              "shell command failed (exit code: 1). Installing ripgrep with apt-get...\n"
              "error: this needs root: run as root, or allow sudo without a password");
    EXPECT_TRUE(env.calls("apt-get").empty());
}

// A Debian server at its first boot, as root: its automatic update holds the
// package database while the skill's program is installed.
class LockedPackageDatabase : public testing::Test {
protected:
    void SetUp() override {
        if (!login_shell_path("rg").empty()) GTEST_SKIP() << "rg is installed on this machine";
        env.set_env("QA_FAKE_PACKAGE_BIN", env.bin_dir().string());
        env.link_fixture_program("apt-get");
        // Root needs no sudo, so none is linked.
        act_as_uid(env, 0);
        expect_only_fake_apt_get_runs();
    }

    test::FakeEnvironment env{test::FakeEnvironment::Options{.with_fixture_programs = false}};
    Timings timings;
    // Built from env, which must therefore be declared above it.
    const fs::path lock_file = env.scenario_dir() / "apt-get.lock";
};

TEST_F(LockedPackageDatabase, InstallWaitsForTheLockAndGoesOnOnceItIsReleased) {
    // The lock is held for 20 seconds, long enough for the installer to meet it and short enough
    // for its default wait.
    PackageLockHolder holder(lock_file, env.root() / "lock-taken", 20);
    ASSERT_TRUE(holder.acquired());
    auto installed = auto_install_local_missing_skill_dependencies(scripts_root, {"bins: rg"}, timings);
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(*installed, Names{"rg"});
    // Read right after the install: had it succeeded while the lock was still held, the flag would
    // be false.
    EXPECT_TRUE(holder.released()) << "installed while another process held the package database";
    const Calls calls = env.calls("apt-get");
    ASSERT_GE(calls.size(), 3u) << "the lock was not met";
    // All calls before the last two must be refreshes that were refused. With five calls, for
    // example, the first three are compared with three copies of apt_update.
    EXPECT_EQ(Calls(calls.begin(), calls.end() - 2), Calls(calls.size() - 2, apt_update)) << "refused, then retried";
    EXPECT_EQ(Calls(calls.end() - 2, calls.end()), (Calls{apt_update, apt_install("ripgrep")}));
}

TEST_F(LockedPackageDatabase, LockHeldPastTheBoundFailsSayingSo) {
    // The installer gives up after one second while the holder keeps the lock for up to 600, so
    // the lock cannot come free during the test. The holder's destructor ends it early.
    timings.skill_package_lock_wait = 1s;
    PackageLockHolder holder(lock_file, env.root() / "lock-taken", 600);
    ASSERT_TRUE(holder.acquired());
    auto installed = auto_install_local_missing_skill_dependencies(scripts_root, {"bins: rg"}, timings);
    ASSERT_FALSE(installed);
    EXPECT_THAT(installed.error(),
                AllOf(testing::StartsWith("shell command failed (exit code: 1). Installing ripgrep with apt-get...\n"),
                      HasSubstr("E: Could not get lock /var/lib/apt/lists/lock. It is held by process "),
                      testing::EndsWith("warning: another program has held the package database for more than 1 s; "
                                        "try again once it has finished\n"
                                        "error: apt-get could not refresh its package lists")));
    // The refresh failed, so the install must not even be tried.
    EXPECT_THAT(env.calls("apt-get"), Not(testing::Contains(apt_install("ripgrep"))));
    // Shows that the failure came from the wait limit while the lock was still held, and not from
    // a holder that had already gone.
    EXPECT_FALSE(holder.released());
}

// The staging folders of the host user's runs that are still there.
std::vector<fs::path> staging_left(const test::SshdServer& server) {
    std::vector<fs::path> left;
    for (const auto& entry : fs::directory_iterator("/tmp")) {
        // lstat looks at the entry itself and does not follow a link. An entry that vanishes
        // between listing and check makes it fail and is passed over. The owner check leaves out
        // folders of the same name that belong to other users.
        struct stat facts {};
        if (entry.path().filename().string().starts_with("quorvane-assistant-skill-") &&
            ::lstat(entry.path().c_str(), &facts) == 0 && facts.st_uid == server.uid()) {
            left.push_back(entry.path());
        }
    }
    return left;
}

// The fixture host: Debian with a Linuxbrew `brew` also on the search path.
class RemoteDependencyInstall : public gateway::ssh_test::SshServerTest {
protected:
    void SetUp() override {
        SshServerTest::SetUp();
        if (IsSkipped()) return;
        // The fixture server runs on this machine, so a program installed here would be present
        // for the remote user too.
        if (gateway::command_exists_local("rg")) GTEST_SKIP() << "rg is installed on this machine";
        connection = gateway::ssh_test::password_connection(*server_);
    }
    gateway::RemoteQuorvaneConnectionRequest connection;
};

TEST_F(RemoteDependencyInstall, PresentProgramStartsNoPackageManager) {
    // sh must exist on the host for scripts to run at all, so it stands for a program that is
    // present.
    auto installed = auto_install_remote_missing_skill_dependencies(scripts_root, connection, {"bins: sh"});
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_TRUE(installed->empty());
    EXPECT_TRUE(server_->calls("apt-get").empty());
    EXPECT_TRUE(server_->calls("brew").empty());
}

TEST_F(RemoteDependencyInstall, InstallThatLeavesTheProgramMissingAndUnknownNamesAreReported) {
    // The quote in "it's" would break a remote shell command that did not quote the name. It has
    // no package and is reported at the end, next to rg.
    auto installed = auto_install_remote_missing_skill_dependencies(scripts_root, connection, {"bins: rg, it's"});
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), "missing requirements: bins: rg, it's");
    // The server's rg was not placed on the user's search path, so the install succeeds and the
    // check afterwards still fails.
    EXPECT_EQ(server_->calls("apt-get"), (Calls{apt_update, apt_install("ripgrep")}));
    EXPECT_TRUE(server_->calls("brew").empty());
    // The folder that held the script on the host must be gone after a failed run as well.
    EXPECT_THAT(staging_left(*server_), testing::IsEmpty());
}

// A user whose sudo asks for a password has only the Linuxbrew of their own.
TEST_F(RemoteDependencyInstall, FailingInstallNamesTheProgram) {
    // Without a working sudo the script cannot use apt-get and turns to brew, which the next rule
    // makes fail.
    server_->set_rules("sudo", R"([{"stderr": "sudo: a password is required\n", "exit": 1}])");
    server_->set_rules("brew", R"([{"stderr": "Error: permission denied\n", "exit": 1}])");
    auto installed = auto_install_remote_missing_skill_dependencies(scripts_root, connection, {"bins: rg, uv"});
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(),
              "remote dependency install failed for 'rg'. Installing ripgrep with Homebrew...\n"
              "Error: permission denied\nerror: Homebrew could not install ripgrep");
    EXPECT_TRUE(server_->calls("apt-get").empty());
    // One call for two programs: the failure for rg ends the run before uv is tried.
    EXPECT_EQ(server_->calls("brew").size(), 1u);
    EXPECT_THAT(staging_left(*server_), testing::IsEmpty());
}

// A host at its first boot, whose automatic update holds the package database;
// what its apt-get installs lands in ~/.local/bin, on the user's search path.
class RemoteLockedPackageDatabase : public testing::Test {
protected:
    void SetUp() override {
        if (gateway::command_exists_local("rg")) GTEST_SKIP() << "rg is installed on this machine";
        std::string why_not;
        test::SshdOptions options;
        // Both options belong together: the fake installs into this folder of the user's home, and
        // the folder must be on the user's PATH for the program to be found.
        options.local_bin_on_path = true;
        options.fake_package_bin = ".local/bin";
        server = test::SshdServer::start(&why_not, options);
        // A server that cannot start here is a reason to skip, and why_not then holds the
        // explanation.
        if (!server) GTEST_SKIP() << why_not;
        // Built only once the server is running, so a skipped test sets up no sandbox.
        env.emplace();
        connection = gateway::ssh_test::password_connection(*server);
        // flock would create a missing file itself, so writing it through the server first means
        // that the holder locks a file which already exists in the user's scenario folder.
        ASSERT_TRUE(server->write_user_file("scenario/apt-get.lock", ""));
    }

    std::unique_ptr<test::SshdServer> server;
    std::optional<test::FakeEnvironment> env;
    gateway::RemoteQuorvaneConnectionRequest connection;
    Timings timings;
};

TEST_F(RemoteLockedPackageDatabase, InstallWaitsForTheLockAndGoesOnOnceItIsReleased) {
    // The lock is taken by a local process on the server's own file, which works because the host
    // and the test share one file system. The marker goes to the sandbox and stays out of the host
    // user's home.
    PackageLockHolder holder(server->fake_scenario_dir() / "apt-get.lock", env->root() / "lock-taken", 20);
    ASSERT_TRUE(holder.acquired());
    auto installed = auto_install_remote_missing_skill_dependencies(scripts_root, connection, {"bins: rg"}, timings);
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(*installed, Names{"rg"});
    EXPECT_TRUE(holder.released()) << "installed while another process held the package database";
    const Calls calls = server->calls("apt-get");
    // Three calls are the least that show a retry: one refused refresh, one that succeeded, and
    // the install.
    ASSERT_GE(calls.size(), 3u) << "the lock was not met";
    EXPECT_EQ(Calls(calls.end() - 2, calls.end()), (Calls{apt_update, apt_install("ripgrep")}));
    EXPECT_THAT(staging_left(*server), testing::IsEmpty());
}

TEST_F(RemoteLockedPackageDatabase, LockHeldPastTheBoundFailsSayingSo) {
    // Shows that the local timing reaches the script on the host, since the message must name a
    // wait of 1 s.
    timings.skill_package_lock_wait = 1s;
    PackageLockHolder holder(server->fake_scenario_dir() / "apt-get.lock", env->root() / "lock-taken", 600);
    ASSERT_TRUE(holder.acquired());
    auto installed = auto_install_remote_missing_skill_dependencies(scripts_root, connection, {"bins: rg"}, timings);
    ASSERT_FALSE(installed);
    // The remote error begins with the program's name instead of an exit code, but ends with the
    // same script output as the local one.
    EXPECT_THAT(installed.error(),
                AllOf(testing::StartsWith("remote dependency install failed for 'rg'. Installing ripgrep with apt-get"),
                      HasSubstr("E: Could not get lock /var/lib/apt/lists/lock. It is held by process "),
                      testing::EndsWith("warning: another program has held the package database for more than 1 s; "
                                        "try again once it has finished\n"
                                        "error: apt-get could not refresh its package lists")));
    EXPECT_THAT(server->calls("apt-get"), Not(testing::Contains(apt_install("ripgrep"))));
    // The staging folder must be removed even when the run ends by giving up on the lock.
    EXPECT_THAT(staging_left(*server), testing::IsEmpty());
}

}  // namespace
}  // namespace qa::skills
