// The credential store against a real Secret Service, and the three
// instance-credential commands through qa-invoke.
//
// ctest runs every case of this executable inside throwaway_keyring.sh (its
// test runner), each with a private session bus and a gnome-keyring of its
// own in a temporary HOME, so one case's keyring, locked or restarted, is
// nobody else's. Started any other way every case fails before it touches a
// keyring: it never reaches the user's, and is never quietly left out.
//
// Test values are never printed: failing comparisons show sizes, and command
// replies are shown with the value masked.
#include "qa/platform/credential_store.hpp"

#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/credential_test_support.hpp"

namespace qa::platform {
namespace {

using nlohmann::json;
using test::Environment;
using test::invoke_arguments;
using test::masked;
using test::rejection;
using test::run_child;

// ---- helpers -------------------------------------------------------------------

bool in_throwaway_keyring() {
    const char* keyring = std::getenv("QA_THROWAWAY_KEYRING");
    const char* home = std::getenv("HOME");
    return keyring != nullptr && *keyring != '\0' && home != nullptr && std::string_view(keyring) == home;
}

constexpr std::string_view outside_keyring_text =
    "runs only inside tests/platform/throwaway_keyring.sh, as ctest starts it; nothing was tested";

const std::string throwaway_keyring = std::string(QA_SOURCE_DIR) + "/tests/platform/throwaway_keyring.sh";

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
        return ::testing::AssertionFailure()
               << "read a different value (" << (*read)->size() << " bytes, " << expected.size() << " expected)";
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult holds_no_item(const Result<std::optional<std::string>>& read) {
    if (!read) return ::testing::AssertionFailure() << "read failed: " << read.error();
    if (read->has_value())
        return ::testing::AssertionFailure() << "read found a value of " << (*read)->size() << " bytes";
    return ::testing::AssertionSuccess();
}

// An application of some other vendor that names its items with the same attribute.
const SecretSchema* foreign_schema() {
    static const SecretSchema schema = {
        "com.example.OtherVault.Credential",
        SECRET_SCHEMA_NONE,
        {{"reference", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
    };
    return &schema;
}

// ---- against the throwaway keyring ------------------------------------------------

class CredentialStoreKeyring : public ::testing::Test {
protected:
    void SetUp() override {
        if (!in_throwaway_keyring()) GTEST_FAIL() << outside_keyring_text;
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
        {"private key",
         "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAA\n-----END OPENSSH PRIVATE KEY-----\n"},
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
    for (const auto& other :
         {reference + " ", " " + reference, reference.substr(0, reference.size() - 1), fresh_reference("exact")}) {
        SCOPED_TRACE(other);
        EXPECT_TRUE(holds_no_item(read_credential(other)));
        EXPECT_FALSE(*remove_credential(other));
    }
    EXPECT_TRUE(holds_value(read_credential(reference), "v"));
    EXPECT_TRUE(*remove_credential(reference));
}

TEST_F(CredentialStoreKeyring, ItemsOfAnotherSchemaAreNeverAnswered) {
    const auto reference = fresh_reference("shared-name");
    g_autoptr(GError) error = nullptr;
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

    gchar* foreign =
        secret_password_lookup_sync(foreign_schema(), nullptr, &error, "reference", reference.c_str(), nullptr);
    ASSERT_EQ(error, nullptr) << error->message;
    ASSERT_NE(foreign, nullptr) << "the other application's item was removed";
    EXPECT_STREQ(foreign, "foreign value");
    secret_password_free(foreign);
    EXPECT_TRUE(secret_password_clear_sync(foreign_schema(), nullptr, &error, "reference", reference.c_str(), nullptr));
}

TEST_F(CredentialStoreKeyring, TheItemIsLabelledAndKeptInTheDefaultCollection) {
    const auto reference = fresh_reference("label");
    ASSERT_TRUE(store_credential(reference, "v").ok());

    g_autoptr(GError) error = nullptr;
    g_autoptr(SecretService) service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    ASSERT_NE(service, nullptr) << error->message;
    g_autoptr(GHashTable) attributes = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attributes, const_cast<char*>("reference"), const_cast<char*>(reference.c_str()));
    // No schema here, so every item with this reference is listed, whatever its kind.
    g_autolist(SecretItem) items =
        secret_service_search_sync(service, nullptr, attributes, SECRET_SEARCH_ALL, nullptr, &error);
    ASSERT_EQ(error, nullptr) << error->message;
    ASSERT_EQ(g_list_length(items), 1u);

    auto* item = SECRET_ITEM(items->data);
    g_autofree gchar* label = secret_item_get_label(item);
    EXPECT_STREQ(label, ("Quorvane Assistant: " + reference).c_str());
    g_autoptr(GHashTable) stored = secret_item_get_attributes(item);
    EXPECT_STREQ(static_cast<const char*>(g_hash_table_lookup(stored, "xdg:schema")), credential_schema_name.data());
    EXPECT_EQ(g_hash_table_size(stored), 2u) << "reference and the schema name only";

    g_autoptr(SecretCollection) collection =
        secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
    ASSERT_NE(collection, nullptr) << (error != nullptr ? error->message : "no default collection");
    const std::string collection_path = g_dbus_proxy_get_object_path(G_DBUS_PROXY(collection));
    const std::string item_path = g_dbus_proxy_get_object_path(G_DBUS_PROXY(item));
    EXPECT_EQ(item_path.rfind(collection_path + "/", 0), 0u) << item_path << " is not in " << collection_path;

    EXPECT_TRUE(*remove_credential(reference));
}

TEST_F(CredentialStoreKeyring, CallsFromSeveralThreadsAllSucceed) {
    std::vector<std::string> references;
    references.reserve(8);
    for (int i = 0; i < 8; ++i) references.push_back(fresh_reference("thread"));
    std::vector<std::thread> threads;
    threads.reserve(references.size());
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

TEST_F(InstanceCredentialCommandsKeyring, AReferenceWithANulNeverReachesTheItemOfItsPrefix) {
    Environment environment;
    const auto reference = fresh_reference("prefix");
    const std::string value = "value of the prefix";
    auto line = [&](std::string_view command, const json& request) {
        return masked(run_child(invoke_arguments(command, request), environment).out, value);
    };
    const auto refused = rejection("reference must not contain a NUL character");
    ASSERT_EQ(line("store_instance_credential", {{"reference", reference}, {"value", value}}),
              "RESOLVE " + json({{"reference", reference}}).dump());

    EXPECT_EQ(line("store_instance_credential", {{"reference", reference + '\0' + "b"}, {"value", "another"}}),
              refused);
    EXPECT_EQ(line("read_instance_credential", {{"reference", reference + '\0' + "c"}}), refused);
    EXPECT_EQ(line("remove_instance_credential", {{"reference", reference + '\0' + "c"}}), refused);

    EXPECT_TRUE(holds_value(read_credential(reference), value)) << "the item of the prefix was replaced or removed";
    EXPECT_TRUE(*remove_credential(reference));
}

TEST_F(InstanceCredentialCommandsKeyring, TheReferenceIsAnsweredAsSent) {
    Environment environment;
    const auto reference = "  " + fresh_reference("untrimmed") + " ";
    const auto outcome = run_child(
        invoke_arguments("store_instance_credential", {{"reference", reference}, {"value", "v"}}), environment);
    EXPECT_EQ(outcome.out, "RESOLVE " + json({{"reference", reference}}).dump());
    EXPECT_TRUE(holds_value(read_credential(reference), "v"));
    EXPECT_TRUE(holds_no_item(read_credential(reference.substr(2))));
    EXPECT_TRUE(*remove_credential(reference));
}

// ---- a keyring locked while the application runs ----------------------------------

class LockedKeyring : public CredentialStoreKeyring {};

TEST_F(LockedKeyring, IsAFailureNeverNoItem) {
    const auto reference = fresh_reference("locked");
    ASSERT_TRUE(store_credential(reference, "kept").ok());

    {
        g_autoptr(GError) error = nullptr;
        g_autoptr(SecretService) service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
        ASSERT_NE(service, nullptr) << error->message;
        g_autoptr(SecretCollection) collection = secret_collection_for_alias_sync(
            service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
        ASSERT_NE(collection, nullptr) << (error != nullptr ? error->message : "no default collection");
        g_autoptr(GList) objects = g_list_append(nullptr, collection);
        const gint locked = secret_service_lock_sync(service, objects, nullptr, nullptr, &error);
        ASSERT_EQ(error, nullptr) << error->message;
        ASSERT_EQ(locked, 1);
    }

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

// ---- a keyring that is locked when the application starts -------------------------

// Stops the keyring daemon and starts it again on the same keyring files, as
// after a reboot: "locked" without its password, "unlocked" with it.
::testing::AssertionResult restart_keyring(std::string_view how) {
    Environment environment;
    const auto outcome = run_child({throwaway_keyring, "--restart", std::string(how)}, environment);
    if (outcome.exit_status != 0) return ::testing::AssertionFailure() << "restart failed: " << outcome.err;
    return ::testing::AssertionSuccess();
}

class LockedAtStart : public CredentialStoreKeyring {};

// Every call goes through qa-invoke, a process of its own, as the
// application's calls after a reboot: this process's connection belongs to
// the daemon that was stopped.
TEST_F(LockedAtStart, EveryCommandFailsAndTheSecretSurvives) {
    Environment environment;
    const auto reference = fresh_reference("before-reboot");
    const std::string value = "kept across the reboot";
    auto line = [&](std::string_view command, const json& request) {
        return masked(run_child(invoke_arguments(command, request), environment).out, value);
    };
    ASSERT_EQ(line("store_instance_credential", {{"reference", reference}, {"value", value}}),
              "RESOLVE " + json({{"reference", reference}}).dump());
    ASSERT_TRUE(restart_keyring("locked"));

    const std::string locked = ": the keyring is locked";
    const std::string read_failure = "failed to read credential from the system keyring" + locked;
    const std::string remove_failure = "failed to remove credential from the system keyring" + locked;
    const std::string store_failure = "failed to store credential in the system keyring" + locked;
    const auto never_stored = fresh_reference("never-stored");
    const std::vector<std::tuple<std::string, std::string, json, std::string>> calls = {
        {"reading a stored secret", "read_instance_credential", {{"reference", reference}}, read_failure},
        {"reading a reference without an item",
         "read_instance_credential",
         {{"reference", never_stored}},
         read_failure},
        {"removing a stored secret", "remove_instance_credential", {{"reference", reference}}, remove_failure},
        {"removing a reference without an item",
         "remove_instance_credential",
         {{"reference", never_stored}},
         remove_failure},
        {"replacing a stored secret",
         "store_instance_credential",
         {{"reference", reference}, {"value", "replaced"}},
         store_failure},
        {"storing a new secret",
         "store_instance_credential",
         {{"reference", never_stored}, {"value", "new"}},
         store_failure},
    };
    for (const auto& [what, command, request, failure] : calls) {
        SCOPED_TRACE(what);
        EXPECT_EQ(line(command, request), rejection(failure));
    }

    ASSERT_TRUE(restart_keyring("unlocked"));
    EXPECT_EQ(line("read_instance_credential", {{"reference", reference}}),
              "RESOLVE " + json({{"reference", reference}, {"value", "<value>"}}).dump())
        << "the secret was lost or changed while the keyring was locked";
    EXPECT_EQ(line("read_instance_credential", {{"reference", never_stored}}),
              "RESOLVE " + json({{"reference", never_stored}, {"value", nullptr}}).dump());
}

}  // namespace
}  // namespace qa::platform
