// The credential store against a real Secret Service, and the three
// instance-credential commands through qa-invoke.
//
// Cases that need a keyring run only inside throwaway_keyring.sh (ctest:
// platform.credential_store_keyring and platform.credential_store_locked_keyring),
// which starts a private session bus and a gnome-keyring with a temporary
// HOME; elsewhere they skip, so a plain run never reaches the user's keyring.
// Cases without a keyring run everywhere: they give qa-invoke an environment
// in which no keyring can be reached.
//
// Test values are never printed: failing comparisons show sizes, and command
// replies are shown with the value masked.
#include "qa/platform/credential_store.hpp"

#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace qa::platform {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// ---- helpers -------------------------------------------------------------------

bool in_throwaway_keyring() {
    const char* keyring = std::getenv("QA_THROWAWAY_KEYRING");
    const char* home = std::getenv("HOME");
    return keyring != nullptr && *keyring != '\0' && home != nullptr && std::string_view(keyring) == home;
}

constexpr std::string_view keyring_skip_text =
    "needs the throwaway keyring of tests/platform/throwaway_keyring.sh (ctest -R credential_store_keyring)";

// A reference of its own for every use, so no case sees another's items.
std::string fresh_reference(std::string_view purpose) {
    static std::atomic<int> counter{0};
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    return "qa-test/" + std::string(test != nullptr ? test->name() : "none") + "/" + std::string(purpose) + "/" +
           std::to_string(getpid()) + "-" + std::to_string(++counter);
}

// Compares without printing either value.
::testing::AssertionResult holds_value(const Result<std::optional<std::string>>& read, const std::string& expected) {
    if (!read) return ::testing::AssertionFailure() << "read failed: " << read.error();
    if (!read->has_value()) return ::testing::AssertionFailure() << "read found no item";
    if (**read != expected) {
        return ::testing::AssertionFailure() << "read a different value (" << (*read)->size() << " bytes, "
                                             << expected.size() << " expected)";
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult holds_no_item(const Result<std::optional<std::string>>& read) {
    if (!read) return ::testing::AssertionFailure() << "read failed: " << read.error();
    if (read->has_value()) return ::testing::AssertionFailure() << "read found a value of " << (*read)->size() << " bytes";
    return ::testing::AssertionSuccess();
}

class TempFolder {
public:
    TempFolder() {
        std::string pattern = (fs::temp_directory_path() / "qa-credentials-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~TempFolder() {
        std::error_code ignored;
        if (!path_.empty()) fs::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// An environment for a child process, built from ours.
class Environment {
public:
    Environment() : variables_(g_get_environ()) {}
    ~Environment() { g_strfreev(variables_); }
    Environment(const Environment&) = delete;
    Environment& operator=(const Environment&) = delete;

    void set(const char* name, const std::string& value) { variables_ = g_environ_setenv(variables_, name, value.c_str(), TRUE); }
    void unset(const char* name) { variables_ = g_environ_unsetenv(variables_, name); }
    gchar** get() const { return variables_; }

private:
    gchar** variables_;
};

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

struct ChildOutcome {
    int exit_status = -1;
    std::string out;
    std::string err;
};

ChildOutcome run_child(const std::vector<std::string>& arguments, const Environment& environment) {
    std::vector<gchar*> argv;
    for (const auto& argument : arguments) argv.push_back(const_cast<gchar*>(argument.c_str()));
    argv.push_back(nullptr);
    gchar* out = nullptr;
    gchar* err = nullptr;
    gint wait_status = 0;
    GError* error = nullptr;
    ChildOutcome outcome;
    if (!g_spawn_sync(nullptr, argv.data(), environment.get(), G_SPAWN_SEARCH_PATH_FROM_ENVP, nullptr, nullptr, &out,
                      &err, &wait_status, &error)) {
        outcome.err = error->message;
        g_error_free(error);
        return outcome;
    }
    outcome.out = out != nullptr ? out : "";
    outcome.err = err != nullptr ? err : "";
    g_free(out);
    g_free(err);
    if (WIFEXITED(wait_status)) outcome.exit_status = WEXITSTATUS(wait_status);
    while (!outcome.out.empty() && outcome.out.back() == '\n') outcome.out.pop_back();
    return outcome;
}

const std::string qa_invoke = std::string(QA_BINARY_DIR) + "/qa-invoke";

std::vector<std::string> invoke_arguments(std::string_view command, const json& request) {
    return {qa_invoke, std::string(command), json{{"request", request}}.dump()};
}

// The reply line with every occurrence of `value`, as JSON writes it, shown as "<value>".
std::string masked(std::string line, const std::string& value) {
    const std::string written = json(value).dump();
    for (auto at = line.find(written); at != std::string::npos; at = line.find(written, at)) {
        line.replace(at, written.size(), "\"<value>\"");
        at += 9;
    }
    return line;
}

std::string rejection(std::string_view text) { return "REJECT " + json(std::string(text)).dump(); }

// An application of some other vendor that names its items with the same attribute.
const SecretSchema* foreign_schema() {
    static const SecretSchema schema = {
        "com.example.OtherVault.Credential",
        SECRET_SCHEMA_NONE,
        {{"reference", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
    };
    return &schema;
}

// ---- without a keyring -------------------------------------------------------------

TEST(CredentialStore, BlankReferencesAreRefusedBeforeTheKeyringIsAsked) {
    for (std::string reference : {"", " ", "\t", " \n "}) {
        SCOPED_TRACE("reference of " + std::to_string(reference.size()) + " blanks");
        auto stored = store_credential(reference, "value");
        ASSERT_FALSE(stored);
        EXPECT_EQ(stored.error(), "reference is required");
        auto read = read_credential(reference);
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error(), "reference is required");
        auto removed = remove_credential(reference);
        ASSERT_FALSE(removed);
        EXPECT_EQ(removed.error(), "reference is required");
    }
}

TEST(InstanceCredentialCommands, BlankReferenceIsRequired) {
    TempFolder folder;
    Environment environment;
    cut_off_from_every_bus(environment, folder.path());
    const std::vector<std::pair<std::string, json>> calls = {
        {"store_instance_credential", {{"reference", "  "}, {"value", "v"}}},
        {"read_instance_credential", {{"reference", ""}}},
        {"remove_instance_credential", {{"reference", "\t"}}},
    };
    for (const auto& [command, request] : calls) {
        SCOPED_TRACE(command);
        const auto outcome = run_child(invoke_arguments(command, request), environment);
        EXPECT_EQ(outcome.out, rejection("reference is required"));
        EXPECT_EQ(outcome.exit_status, 1);
    }
}

TEST(InstanceCredentialCommands, RequestsNeedEveryField) {
    TempFolder folder;
    Environment environment;
    cut_off_from_every_bus(environment, folder.path());
    const auto outcome =
        run_child(invoke_arguments("store_instance_credential", json{{"reference", "r"}}), environment);
    EXPECT_EQ(outcome.out, rejection("invalid args `request` for command `store_instance_credential`: missing field `value`"));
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
        {"read_instance_credential", {{"reference", "qa-test/unreachable"}}, "failed to read credential from the system keyring: "},
        {"remove_instance_credential",
         {{"reference", "qa-test/unreachable"}},
         "failed to remove credential from the system keyring: "},
    };
}

void expect_failure_with_reason(const ChildOutcome& outcome, const UnreachableCase& c) {
    EXPECT_EQ(outcome.exit_status, 1) << masked(outcome.out, secret_for_unreachable_store);
    EXPECT_EQ(outcome.out.find(secret_for_unreachable_store), std::string::npos) << "the value leaked into the reply";
    EXPECT_EQ(outcome.err.find(secret_for_unreachable_store), std::string::npos) << "the value leaked into stderr";
    ASSERT_EQ(outcome.out.rfind("REJECT ", 0), 0u) << "a store that did not answer is no \"no item\": "
                                                   << masked(outcome.out, secret_for_unreachable_store);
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

// ---- against the throwaway keyring ------------------------------------------------

class CredentialStoreKeyring : public ::testing::Test {
protected:
    void SetUp() override {
        if (!in_throwaway_keyring()) GTEST_SKIP() << keyring_skip_text;
    }
};

TEST_F(CredentialStoreKeyring, StoresReadsAndRemovesAValue) {
    const auto reference = fresh_reference("ssh-password");
    ASSERT_TRUE(store_credential(reference, "correct horse battery staple").ok());
    EXPECT_TRUE(holds_value(read_credential(reference), "correct horse battery staple"));

    auto removed = remove_credential(reference);
    ASSERT_TRUE(removed) << removed.error();
    EXPECT_TRUE(*removed);
    EXPECT_TRUE(holds_no_item(read_credential(reference)));
}

TEST_F(CredentialStoreKeyring, ReadOfAMissingReferenceIsNoItem) {
    EXPECT_TRUE(holds_no_item(read_credential(fresh_reference("never-stored"))));
}

TEST_F(CredentialStoreKeyring, RemoveOfAMissingReferenceIsFalse) {
    auto removed = remove_credential(fresh_reference("never-stored"));
    ASSERT_TRUE(removed) << removed.error();
    EXPECT_FALSE(*removed);
}

TEST_F(CredentialStoreKeyring, StoringAgainReplacesTheValueInsteadOfAddingAnItem) {
    const auto reference = fresh_reference("api-key");
    ASSERT_TRUE(store_credential(reference, "first").ok());
    ASSERT_TRUE(store_credential(reference, "second").ok());
    EXPECT_TRUE(holds_value(read_credential(reference), "second"));
    EXPECT_TRUE(*remove_credential(reference));
    EXPECT_TRUE(holds_no_item(read_credential(reference))) << "a second item was left behind";
}

TEST_F(CredentialStoreKeyring, ValuesComeBackByteForByte) {
    const std::vector<std::pair<std::string, std::string>> values = {
        {"private key", "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAA\n-----END OPENSSH PRIVATE KEY-----\n"},
        {"non-ASCII", "pässwörd 密码 🔑"},
        {"quotes and backslashes", "a\"b\\c'd"},
        {"embedded NUL", std::string("before\0after", 12)},
        {"surrounding blanks", "  padded  "},
        {"empty", ""},
        {"large", std::string(64 * 1024, 'k')},
    };
    for (const auto& [what, value] : values) {
        SCOPED_TRACE(what);
        const auto reference = fresh_reference("bytes");
        auto stored = store_credential(reference, value);
        ASSERT_TRUE(stored) << stored.error();
        EXPECT_TRUE(holds_value(read_credential(reference), value));
        EXPECT_TRUE(*remove_credential(reference));
    }
}

TEST_F(CredentialStoreKeyring, ReferencesMatchExactly) {
    const auto reference = fresh_reference("Exact");
    ASSERT_TRUE(store_credential(reference, "v").ok());
    for (const auto& other : {reference + " ", " " + reference, reference.substr(0, reference.size() - 1),
                              fresh_reference("exact")}) {
        SCOPED_TRACE(other);
        EXPECT_TRUE(holds_no_item(read_credential(other)));
        EXPECT_FALSE(*remove_credential(other));
    }
    EXPECT_TRUE(holds_value(read_credential(reference), "v"));
    EXPECT_TRUE(*remove_credential(reference));
}

TEST_F(CredentialStoreKeyring, ItemsOfAnotherSchemaAreNeverAnswered) {
    const auto reference = fresh_reference("shared-name");
    GError* error = nullptr;
    ASSERT_TRUE(secret_password_store_sync(foreign_schema(), SECRET_COLLECTION_DEFAULT, "another vault's item",
                                           "foreign value", nullptr, &error, "reference", reference.c_str(), nullptr))
        << (error != nullptr ? error->message : "");

    EXPECT_TRUE(holds_no_item(read_credential(reference)));
    auto removed = remove_credential(reference);
    ASSERT_TRUE(removed) << removed.error();
    EXPECT_FALSE(*removed) << "the other application's item counted as ours";

    // Ours beside it: each schema answers its own, and removing ours leaves the other.
    ASSERT_TRUE(store_credential(reference, "our value").ok());
    EXPECT_TRUE(holds_value(read_credential(reference), "our value"));
    EXPECT_TRUE(*remove_credential(reference));

    gchar* foreign = secret_password_lookup_sync(foreign_schema(), nullptr, &error, "reference", reference.c_str(), nullptr);
    ASSERT_EQ(error, nullptr) << error->message;
    ASSERT_NE(foreign, nullptr) << "the other application's item was removed";
    EXPECT_STREQ(foreign, "foreign value");
    secret_password_free(foreign);
    EXPECT_TRUE(secret_password_clear_sync(foreign_schema(), nullptr, &error, "reference", reference.c_str(), nullptr));
}

TEST_F(CredentialStoreKeyring, TheItemIsLabelledAndKeptInTheDefaultCollection) {
    const auto reference = fresh_reference("label");
    ASSERT_TRUE(store_credential(reference, "v").ok());

    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    ASSERT_NE(service, nullptr) << error->message;
    GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attributes, const_cast<char*>("reference"), const_cast<char*>(reference.c_str()));
    // No schema here, so every item with this reference is listed, whatever its kind.
    GList* items = secret_service_search_sync(service, nullptr, attributes, SECRET_SEARCH_ALL, nullptr, &error);
    g_hash_table_unref(attributes);
    ASSERT_EQ(error, nullptr) << error->message;
    ASSERT_EQ(g_list_length(items), 1u);

    auto* item = SECRET_ITEM(items->data);
    gchar* label = secret_item_get_label(item);
    EXPECT_STREQ(label, ("Quorvane Assistant: " + reference).c_str());
    g_free(label);
    GHashTable* stored = secret_item_get_attributes(item);
    EXPECT_STREQ(static_cast<const char*>(g_hash_table_lookup(stored, "xdg:schema")), credential_schema_name.data());
    EXPECT_EQ(g_hash_table_size(stored), 2u) << "reference and the schema name only";
    g_hash_table_unref(stored);

    SecretCollection* collection =
        secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
    ASSERT_NE(collection, nullptr) << (error != nullptr ? error->message : "no default collection");
    const std::string collection_path = g_dbus_proxy_get_object_path(G_DBUS_PROXY(collection));
    const std::string item_path = g_dbus_proxy_get_object_path(G_DBUS_PROXY(item));
    EXPECT_EQ(item_path.rfind(collection_path + "/", 0), 0u) << item_path << " is not in " << collection_path;

    g_object_unref(collection);
    g_list_free_full(items, g_object_unref);
    g_object_unref(service);
    EXPECT_TRUE(*remove_credential(reference));
}

TEST_F(CredentialStoreKeyring, CallsFromSeveralThreadsAllSucceed) {
    std::vector<std::string> references;
    for (int i = 0; i < 8; ++i) references.push_back(fresh_reference("thread"));
    std::vector<std::thread> threads;
    std::atomic<int> good{0};
    for (const auto& reference : references) {
        threads.emplace_back([&good, &reference] {
            if (!store_credential(reference, "v-" + reference).ok()) return;
            auto read = read_credential(reference);
            if (!read || *read != "v-" + reference) return;
            auto removed = remove_credential(reference);
            if (removed && *removed) ++good;
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(good, 8);
}

class InstanceCredentialCommandsKeyring : public CredentialStoreKeyring {};

TEST_F(InstanceCredentialCommandsKeyring, AnswerTheirRecordShapes) {
    Environment environment;  // the wrapper's bus and keyring
    const auto reference = fresh_reference("command");
    const std::string value = "s3cr3t \"quoted\"\nline two";
    const json named = json(reference);
    auto line = [&](std::string_view command, const json& request) {
        return masked(run_child(invoke_arguments(command, request), environment).out, value);
    };

    EXPECT_EQ(line("read_instance_credential", {{"reference", reference}}),
              R"(RESOLVE {"reference":)" + named.dump() + R"(,"value":null})");
    EXPECT_EQ(line("store_instance_credential", {{"reference", reference}, {"value", value}}),
              R"(RESOLVE {"reference":)" + named.dump() + "}");
    EXPECT_EQ(line("read_instance_credential", {{"reference", reference}}),
              R"(RESOLVE {"reference":)" + named.dump() + R"(,"value":"<value>"})");
    EXPECT_EQ(line("remove_instance_credential", {{"reference", reference}}),
              R"(RESOLVE {"reference":)" + named.dump() + R"(,"removed":true})");
    EXPECT_EQ(line("remove_instance_credential", {{"reference", reference}}),
              R"(RESOLVE {"reference":)" + named.dump() + R"(,"removed":false})");
    EXPECT_EQ(line("read_instance_credential", {{"reference", reference}}),
              R"(RESOLVE {"reference":)" + named.dump() + R"(,"value":null})");
}

TEST_F(InstanceCredentialCommandsKeyring, TheReferenceIsAnsweredAsSent) {
    Environment environment;
    const auto reference = "  " + fresh_reference("untrimmed") + " ";
    const auto outcome = run_child(invoke_arguments("store_instance_credential", {{"reference", reference}, {"value", "v"}}),
                                   environment);
    EXPECT_EQ(outcome.out, "RESOLVE " + json({{"reference", reference}}).dump());
    EXPECT_TRUE(holds_value(read_credential(reference), "v"));
    EXPECT_TRUE(holds_no_item(read_credential(reference.substr(2))));
    EXPECT_TRUE(*remove_credential(reference));
}

// ---- a locked keyring (its own throwaway keyring: the case leaves it locked) ------

class LockedKeyring : public CredentialStoreKeyring {};

TEST_F(LockedKeyring, IsAFailureNeverNoItem) {
    const auto reference = fresh_reference("locked");
    ASSERT_TRUE(store_credential(reference, "kept").ok());

    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    ASSERT_NE(service, nullptr) << error->message;
    SecretCollection* collection =
        secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
    ASSERT_NE(collection, nullptr) << (error != nullptr ? error->message : "no default collection");
    GList* objects = g_list_append(nullptr, collection);
    const gint locked = secret_service_lock_sync(service, objects, nullptr, nullptr, &error);
    g_list_free(objects);
    g_object_unref(collection);
    g_object_unref(service);
    ASSERT_EQ(error, nullptr) << error->message;
    ASSERT_EQ(locked, 1);

    // No screen for the unlock prompt: it is dismissed, and the keyring stays locked.
    auto read = read_credential(reference);
    ASSERT_FALSE(read) << "a locked keyring answered " << (read->has_value() ? "a value" : "no item");
    EXPECT_EQ(read.error(), "failed to read credential from the system keyring: the keyring is locked");

    auto removed = remove_credential(reference);
    ASSERT_FALSE(removed) << "a locked keyring answered removed=" << *removed;
    EXPECT_EQ(removed.error(), "failed to remove credential from the system keyring: the keyring is locked");

    auto stored = store_credential(fresh_reference("locked-new"), "not stored");
    ASSERT_FALSE(stored);
    EXPECT_EQ(stored.error().rfind("failed to store credential in the system keyring: ", 0), 0u) << stored.error();
    EXPECT_EQ(stored.error().find("not stored"), std::string::npos);
}

}  // namespace
}  // namespace qa::platform
