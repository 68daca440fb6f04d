// uninstall_quorvane_local through the dispatcher, as the front end gets it:
// the row of the command table, with the script taken from the fixture
// resources (a development build always finds its own source tree's scripts,
// so the row's operation is pointed at the fixtures here).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>

#include "app/promised_answer.hpp"
#include "command_table.hpp"
#include "qa/lifecycle/uninstall.hpp"
#include "support/fake_env.hpp"

namespace qa::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

Result<lifecycle::UninstallQuorvaneResponse> uninstall_with_fixture_script(const AppHandle& app) {
    return lifecycle::uninstall_quorvane_local_from(app, fs::path(QA_FIXTURES_DIR) / "script_resources");
}

const CommandRow& real_row(std::string_view name) {
    auto rows = command_table();
    auto found = std::find_if(rows.begin(), rows.end(), [&](const CommandRow& row) { return row.name == name; });
    // A missing row fails the test here rather than reading past the table.
    if (found == rows.end()) throw std::runtime_error("no command row named " + std::string(name));
    return *found;
}

std::string invoke(std::span<const CommandRow> table, std::string command) {
    auto answered = test_support::invoke(table, std::move(command));
    if (answered.wait_for(20s) != std::future_status::ready) return "<no answer>";
    return answered.get();
}

TEST(UninstallCommand, AScriptPrintingRemovedAnswersTheFullRecord) {
    test::FakeEnvironment env;
    test::write_file(env.scenario_dir() / "scripts/uninstall_quorvane.sh", "echo removed");

    const CommandRow& real = real_row("uninstall_quorvane_local");
    EXPECT_EQ(real.mode, Mode::async);
    EXPECT_EQ(real.request, RequestKind::none);
    EXPECT_TRUE(real.takes_handle);
    const std::array table{row<RequestKind::none, void, true, Mode::async, &uninstall_with_fixture_script>(
        real.name, real.failed_worker_text)};

    EXPECT_EQ(invoke(table, "uninstall_quorvane_local"),
              R"(RESOLVE {"success":true,"message":"Quorvane uninstalled successfully.","output":"removed"})");

    test::write_file(env.scenario_dir() / "scripts/uninstall_quorvane.sh", "true");
    EXPECT_EQ(invoke(table, "uninstall_quorvane_local"),
              R"(RESOLVE {"success":true,"message":"Quorvane uninstalled successfully.","output":null})");
}

}  // namespace
}  // namespace qa::app
