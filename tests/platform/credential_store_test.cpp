// The credential store and the three instance-credential commands where no
// keyring can be reached: what is refused before the keyring is asked, and a
// store that does not answer is a failure with a reason, never "no item".
// The cases that need a keyring are in credential_store_keyring_test.cpp.
#include "qa/platform/credential_store.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/credential_test_support.hpp"

namespace qa::platform {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::ChildOutcome;
using test::Environment;
using test::invoke_arguments;
using test::masked;
using test::rejection;
using test::run_child;
using test::TempFolder;

// No session bus can be found from here: no address, an empty runtime folder
// (where GLib looks for the user bus) and no display (which dbus-launch would need).
void cut_off_from_every_bus(Environment& environment, const fs::path& folder) {
    environment.unset("DBUS_SESSION_BUS_ADDRESS");
    environment.unset("DISPLAY");
    environment.unset("WAYLAND_DISPLAY");
    environment.unset("QA_THROWAWAY_KEYRING");
    environment.set("HOME", folder.string());
    environment.set("XDG_RUNTIME_DIR", folder.string());
    environment.set("XDG_DATA_HOME", (folder / "data").string());
    environment.set("TMPDIR", folder.string());
}

// Refused before the keyring is asked, so they hold without one. A NUL would
// cut the reference short inside libsecret, where "a\0b" and "a\0c" would
// name the one item of "a".
struct ReferenceCase {
    std::string what;
    std::string reference;
    std::string refusal;
};

std::vector<ReferenceCase> refused_references() {
    return {
        {"empty", "", "reference is required"},
        {"a blank", " ", "reference is required"},
        {"a tab", "\t", "reference is required"},
        {"blanks and a newline", " \n ", "reference is required"},
        {"a NUL inside", std::string("a\0b", 3), "reference must not contain a NUL character"},
        {"a NUL at the end", std::string("quorvane-assistant/x/models/apiKey") + '\0',
         "reference must not contain a NUL character"},
        {"only a NUL", std::string("\0", 1), "reference must not contain a NUL character"},
    };
}

TEST(CredentialStore, InvalidReferencesAreRefusedBeforeTheKeyringIsAsked) {
    for (const auto& c : refused_references()) {
        SCOPED_TRACE(c.what);
        auto stored = store_credential(c.reference, "value");
        ASSERT_FALSE(stored);
        EXPECT_EQ(stored.error(), c.refusal);
        auto read = read_credential(c.reference);
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error(), c.refusal);
        auto removed = remove_credential(c.reference);
        ASSERT_FALSE(removed);
        EXPECT_EQ(removed.error(), c.refusal);
    }
}

TEST(InstanceCredentialCommands, InvalidReferencesAreRefused) {
    TempFolder folder;
    Environment environment;
    cut_off_from_every_bus(environment, folder.path());
    for (const auto& c : refused_references()) {
        for (const auto& [command, request] : std::vector<std::pair<std::string, json>>{
                 {"store_instance_credential", {{"reference", c.reference}, {"value", "v"}}},
                 {"read_instance_credential", {{"reference", c.reference}}},
                 {"remove_instance_credential", {{"reference", c.reference}}},
             }) {
            SCOPED_TRACE(c.what + ", " + command);
            const auto outcome = run_child(invoke_arguments(command, request), environment);
            EXPECT_EQ(outcome.out, rejection(c.refusal));
            EXPECT_EQ(outcome.exit_status, 1);
        }
    }
}

TEST(InstanceCredentialCommands, RequestsNeedEveryField) {
    TempFolder folder;
    Environment environment;
    cut_off_from_every_bus(environment, folder.path());
    const auto outcome =
        run_child(invoke_arguments("store_instance_credential", json{{"reference", "r"}}), environment);
    EXPECT_EQ(outcome.out,
              rejection("invalid args `request` for command `store_instance_credential`: missing field `value`"));
    const auto unnamed = run_child(invoke_arguments("read_instance_credential", json::object()), environment);
    EXPECT_EQ(unnamed.out,
              rejection("invalid args `request` for command `read_instance_credential`: missing field `reference`"));
}

struct UnreachableCase {
    std::string command;
    json request;
    std::string failure_prefix;
};

const std::string secret_for_unreachable_store = "never-reaches-any-keyring-7731";

std::vector<UnreachableCase> unreachable_cases() {
    return {
        {"store_instance_credential",
         {{"reference", "qa-test/unreachable"}, {"value", secret_for_unreachable_store}},
         "failed to store credential in the system keyring: "},
        {"read_instance_credential",
         {{"reference", "qa-test/unreachable"}},
         "failed to read credential from the system keyring: "},
        {"remove_instance_credential",
         {{"reference", "qa-test/unreachable"}},
         "failed to remove credential from the system keyring: "},
    };
}

void expect_failure_with_reason(const ChildOutcome& outcome, const UnreachableCase& c) {
    EXPECT_EQ(outcome.exit_status, 1) << masked(outcome.out, secret_for_unreachable_store);
    EXPECT_EQ(outcome.out.find(secret_for_unreachable_store), std::string::npos) << "the value leaked into the reply";
    EXPECT_EQ(outcome.err.find(secret_for_unreachable_store), std::string::npos) << "the value leaked into stderr";
    ASSERT_EQ(outcome.out.rfind("REJECT ", 0), 0u)
        << "a store that did not answer is no \"no item\": " << masked(outcome.out, secret_for_unreachable_store);
    const auto text = json::parse(outcome.out.substr(7)).get<std::string>();
    EXPECT_EQ(text.rfind(c.failure_prefix, 0), 0u) << text;
    EXPECT_GT(text.size(), c.failure_prefix.size()) << "the reason is missing";
}

TEST(InstanceCredentialCommands, FailWithAReasonWhenThereIsNoSessionBus) {
    TempFolder folder;
    Environment environment;
    cut_off_from_every_bus(environment, folder.path());
    for (const auto& c : unreachable_cases()) {
        SCOPED_TRACE(c.command);
        expect_failure_with_reason(run_child(invoke_arguments(c.command, c.request), environment), c);
    }
}

TEST(InstanceCredentialCommands, FailWithAReasonWhenNoSecretServiceIsOnTheBus) {
    TempFolder folder;
    // A session bus that can start nothing: no service folders, so no keyring is activated on demand.
    const auto config = folder.path() / "bus.conf";
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig>\n"
                             "  <type>session</type>\n"
                             "  <listen>unix:dir="
                          << folder.path().string()
                          << "</listen>\n"
                             "  <auth>EXTERNAL</auth>\n"
                             "  <policy context=\"default\">\n"
                             "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                             "    <allow eavesdrop=\"true\"/>\n"
                             "    <allow own=\"*\"/>\n"
                             "  </policy>\n"
                             "</busconfig>\n";
    Environment environment;
    cut_off_from_every_bus(environment, folder.path());
    for (const auto& c : unreachable_cases()) {
        SCOPED_TRACE(c.command);
        auto arguments = invoke_arguments(c.command, c.request);
        arguments.insert(arguments.begin(), {"dbus-run-session", "--config-file=" + config.string(), "--"});
        expect_failure_with_reason(run_child(arguments, environment), c);
    }
}

}  // namespace
}  // namespace qa::platform
