// The rules every installation run shares: progress figures, tones, the
// existing-installation marker, the event payloads, the step table and its
// scripts, run ids.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "qa/lifecycle/install_events.hpp"
#include "qa/lifecycle/install_pipeline.hpp"
#include "qa/lifecycle/local_install.hpp"
#include "qa/record_json.hpp"
#include "support/fake_env.hpp"
#include "support/manual_clock.hpp"
#include "support/recording_events.hpp"

namespace qa::lifecycle {
namespace {

namespace fs = std::filesystem;

// Root of the fixture scripts. The pipeline builder appends "install/", the target name and the
// script's file name to it, so the tests below pass this folder and not the one that holds the
// scripts.
const fs::path install_steps_root = fs::path(QA_FIXTURES_DIR) / "install_steps";

// Waiting is the rounded share of the steps already finished, success the share once this one is
// finished too, and running is waiting plus 8. For index 2 of 6: 2/6 gives 33, 33 + 8 gives 41,
// 3/6 gives 50. Each success figure equals the next step's waiting figure, so the bar never jumps
// back between steps.
TEST(InstallProgress, SixStepsCarryTheseFigures) {
    struct Row {
        int waiting, running, success;
    };
    const Row expected[6] = {{0, 8, 17}, {17, 25, 33}, {33, 41, 50}, {50, 58, 67}, {67, 75, 83}, {83, 91, 100}};
    for (std::size_t index = 0; index < 6; ++index) {
        SCOPED_TRACE(index);
        const StepProgress progress = install_step_progress(index, 6);
        EXPECT_EQ(progress.waiting, expected[index].waiting);
        EXPECT_EQ(progress.running, expected[index].running);
        EXPECT_EQ(progress.success, expected[index].success);
        // A failed step keeps the running figure, so the bar stays where it stood when the step
        // broke.
        EXPECT_EQ(progress.error, expected[index].running);
    }
}

TEST(InstallProgress, RunningStopsAt99AndPercentagesSaturate) {
    EXPECT_EQ(install_step_progress(0, 1).running, 8);
    EXPECT_EQ(install_step_progress(99, 100).running, 99);  // 99 + 8 would pass 100
    EXPECT_EQ(install_progress_percent(1, 2), 50);
    EXPECT_EQ(install_progress_percent(1, 8), 13);  // 12.5 rounds away from zero
    // 5 of 1 is 500 percent; the result is held at 255, the largest value of an unsigned byte,
    // instead of wrapping round to 244.
    EXPECT_EQ(install_progress_percent(5, 1), 255);
}

TEST(InstallLogTone, FirstRuleThatAppliesWins) {
    struct Case {
        std::string_view stream, line, tone;
    };
    // Rows whose text fits two rules pin the order: "completed" beside a link is a success, while
    // "all done" on stderr stays a warning because the stream is looked at before the success
    // words. A line that fits no rule is muted.
    const Case cases[] = {
        {"stdout", "step failed with a warning", "warn"},                      // failure words before success words
        {"stdout", "download completed from https://example.org", "success"},  // success before links
        {"stdout", "see http://example.org", "info"},
        {"stderr", "all done", "warn"},           // stderr is always a warning
        {"stdout", "ERROR: disk full", "warn"},   // lower-cased first
        {"stdout", "0 errors", "warn"},           // plain substrings
        {"stdout", "abandoned cart", "success"},  // "done" inside a word
        {"stdout", "Warning: old npm", "warn"},
        {"stdout", "Unhandled Exception", "warn"},
        {"stdout", "fetching packages", "muted"},
        {"system", "[installer] Quorvane runtime is ready.", "muted"},
        {"Stderr", "plain", "muted"},  // the stream name is not lower-cased
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.stream) + " " + std::string(c.line));
        EXPECT_EQ(install_log_tone(c.stream, c.line), c.tone);
    }
}

TEST(ExistingInstallationMarker, WhichLinesAnnounceIt) {
    struct Case {
        std::string_view line;
        bool announces;
    };
    // Either the upper-case marker stands somewhere in the line as written, or the lower-cased
    // line holds both the product name and "already installed" with a blank between. The last two
    // rows each lack one half of that second form.
    const Case cases[] = {
        {"QUORVANE_ALREADY_INSTALLED", true},
        {">> QUORVANE_ALREADY_INSTALLED <<", true},
        {"Quorvane is already installed on this system!", true},
        {"QUORVANE Already Installed", true},
        {"quorvane_already_installed", false},  // lower case needs the words apart
        {"quorvane 1.0 is installed", false},
        {"already installed: node", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.line));
        EXPECT_EQ(announces_existing_installation(c.line), c.announces);
    }
}

TEST(InstallMode, OnlyMockInAnyCaseIsMock) {
    struct Case {
        std::optional<std::string> mode;
        std::string_view expected;
    };
    // Blanks are not trimmed, so "mock " counts as real. The Kelvin sign is three UTF-8 bytes that
    // only Unicode lower-casing turns into k; lowering ASCII letters alone would make that row
    // real.
    const Case cases[] = {
        {std::nullopt, "real"}, {"mock", "mock"},  {"MOCK", "mock"},
        {"Mock", "mock"},       {"mock ", "real"}, {" mock", "real"},
        {"real", "real"},       {"", "real"},      {"MOC\xE2\x84\xAA", "mock"},  // the Kelvin sign lower-cases to k
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode.value_or("<absent>"));
        EXPECT_EQ(install_mode(c.mode), c.expected);
    }
}

TEST(InstallEvents, PayloadsAreTheseJsonObjects) {
    auto sink = std::make_shared<test::RecordingEvents>();
    // Only the event sink is set, since building and sending payloads is all this test asks of the
    // handle.
    InstallEvents events{AppHandle{.events = sink}, "run-7"};

    events.started("linux", "real", "pipeline");
    events.step(2, 6, "Dependency installation", StepStatus::running, 41);
    events.log("stderr", "npm warn é");
    events.error("install command exited with non-zero status (2)");
    events.done(false, 1);
    // A run without an exit code still sends the exitCode key, with null as its value.
    events.done(true, std::nullopt);

    // Payloads are compared as text, so key order and the unescaped é count too. The error row
    // needs the raw string delimiter j because its message ends in a parenthesis followed by a
    // quote, which would close a plain raw string early.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"install:started", R"({"runId":"run-7","targetOs":"linux","mode":"real","scriptPath":"pipeline"})"},
        {"install:step",
         R"({"runId":"run-7","stepIndex":2,"stepTotal":6,"stepName":"Dependency installation","status":"running","progress":41})"},
        {"install:log", R"({"runId":"run-7","stream":"stderr","line":"npm warn é","tone":"warn"})"},
        {"install:error", R"j({"runId":"run-7","message":"install command exited with non-zero status (2)"})j"},
        {"install:done", R"({"runId":"run-7","success":false,"exitCode":1})"},
        {"install:done", R"({"runId":"run-7","success":true,"exitCode":null})"},
    };
    std::vector<std::pair<std::string, std::string>> sent;
    for (const auto& event : sink->events()) sent.emplace_back(event.name, event.payload_text);
    EXPECT_EQ(sent, expected);
}

TEST(InstallPipeline, ResolvesTheSixStepsInTableOrder) {
    auto pipeline = build_install_pipeline(install_steps_root, "linux");
    ASSERT_TRUE(pipeline) << pipeline.error();
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"Installation preparation", "init.sh"},           {"Environment check", "01_check_env.sh"},
        {"Dependency installation", "02_install_deps.sh"}, {"Quorvane core installation", "03_install_quorvane.sh"},
        {"Status verification", "04_verify_status.sh"},    {"Quorvane runtime preparation", "05_prepare_runtime.sh"},
    };
    // The sizes must agree before the loop, which indexes the pipeline by the expected table's
    // length.
    ASSERT_EQ(pipeline->size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ((*pipeline)[i].label, expected[i].first);
        EXPECT_EQ((*pipeline)[i].script_path, install_steps_root / "install/linux" / expected[i].second);
    }
}

TEST(InstallPipeline, AMissingScriptNamesItsStepAndTarget) {
    test::FakeEnvironment env;
    const fs::path root = env.root() / "scripts";
    fs::create_directories(root / "install/linux");
    // Without the recursive option this copies just the files directly in the folder, into the
    // target folder made above. The removal that follows then leaves the shared fixtures
    // untouched.
    fs::copy(install_steps_root / "install/linux", root / "install/linux");
    fs::remove(root / "install/linux/02_install_deps.sh");

    auto pipeline = build_install_pipeline(root, "linux");
    ASSERT_FALSE(pipeline);
    EXPECT_EQ(pipeline.error(), "missing install script for step 'Dependency installation' on target 'linux'");
    // The copied tree has no macos folder at all, so the first step of the table is the one
    // reported.
    EXPECT_EQ(build_install_pipeline(root, "macos").error(),
              "missing install script for step 'Installation preparation' on target 'macos'");
}

TEST(InstallPipeline, TheShippedScriptsCoverBothSystems) {
    for (std::string_view target : {"linux", "macos"}) {
        // This reads the source tree's own scripts instead of the fixtures, so renaming or
        // dropping a shipped step script fails here.
        auto pipeline = build_install_pipeline(fs::path(QA_SOURCE_DIR) / "scripts", target);
        EXPECT_TRUE(pipeline) << pipeline.error();
    }
}

TEST(InstallRunId, RunsInOneMillisecondGetDifferentIds) {
    test::ManualClock clock;  // never moves on its own
    std::set<std::string> ids;
    // A set drops duplicates, so five calls leave five entries only if no id was repeated while
    // the clock stood still.
    for (int i = 0; i < 5; ++i) ids.insert(next_install_run_id(clock));
    EXPECT_EQ(ids.size(), 5u);
    for (const auto& id : ids) {
        // rfind with position 0 is a prefix test. It is an ASSERT because the number is parsed
        // from the fifth character on, and stoull throws when no digits are there.
        ASSERT_EQ(id.rfind("run-", 0), 0u) << id;
        // Milliseconds of the clock's time, or just after it: never far off.
        EXPECT_LT(std::stoull(id.substr(4)) - unix_millis(clock), 1000u) << id;
        // stoull gives an unsigned number, so an id earlier than the clock would wrap the
        // difference above to a huge value; this check states the lower bound plainly.
        EXPECT_GE(std::stoull(id.substr(4)), unix_millis(clock)) << id;
    }
}

}  // namespace
}  // namespace qa::lifecycle
