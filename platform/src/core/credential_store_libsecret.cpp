// The credential store on Linux: the Secret Service (GNOME Keyring, KWallet,
// KeePassXC ...) reached through libsecret's synchronous calls.
#include "qa/platform/credential_store.hpp"

#include <libsecret/secret.h>

#include <mutex>
#include <optional>
#include <string_view>

namespace qa::platform {

namespace {

constexpr std::string_view store_failure = "failed to store credential in the system keyring: ";
constexpr std::string_view read_failure = "failed to read credential from the system keyring: ";
constexpr std::string_view remove_failure = "failed to remove credential from the system keyring: ";

// Our own reasons for the cases in which libsecret reports no error and still
// gives no answer: an unlock prompt that was dismissed or could not be shown,
// a store call that reports neither success nor a reason, an item whose value
// did not come with it.
constexpr std::string_view locked_text = "the keyring is locked";
constexpr std::string_view refused_text = "the keyring did not accept the item";
constexpr std::string_view no_value_text = "the keyring gave no value for the item";

const SecretSchema* instance_credential_schema() {
    // The name is a string literal, so data() is NUL-terminated as libsecret needs.
    static const SecretSchema schema = {
        credential_schema_name.data(),
        SECRET_SCHEMA_NONE,
        {{"reference", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
    };
    return &schema;
}

// A locked keyring makes libsecret ask the user to unlock it. Several reads
// arrive together when the front end loads its records; one at a time, the
// first prompt unlocks the keyring for the rest instead of stacking prompts.
std::mutex keyring_mutex;

// The reasons of our own above, as libsecret's failures come: in a GError.
GQuark credential_store_error_quark() { return g_quark_from_static_string("qa-credential-store-error"); }

void set_reason(GError** error, std::string_view reason) {
    g_set_error_literal(error, credential_store_error_quark(), 0, std::string(reason).c_str());
}

bool is_blank(std::string_view text) { return text.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos; }

// libsecret takes attribute values as C strings, so a reference would end at
// a NUL: "a\0b" and "a\0c" would name the one item of "a".
std::optional<Error> reference_problem(const std::string& reference) {
    if (is_blank(reference)) return fail("reference is required");
    if (reference.find('\0') != std::string::npos) return fail("reference must not contain a NUL character");
    return std::nullopt;
}

Error failure(std::string_view prefix, std::string_view reason) {
    std::string text(prefix);
    text += reason;
    return fail(std::move(text));
}

// libsecret's messages name the D-Bus or keyring problem, never the value
// being transferred.
Error failure(std::string_view prefix, const GError* error) {
    return failure(prefix, error != nullptr ? std::string_view(error->message) : std::string_view("unknown error"));
}

GHashTable* attributes_of(const std::string& reference) {
    GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
    // libsecret only reads the attributes during the call, so borrowed strings do.
    g_hash_table_insert(attributes, const_cast<char*>("reference"), const_cast<char*>(reference.c_str()));
    return attributes;
}

// A collection that is locked when the keyring starts (after a reboot) hides
// the schema name of its items, so a search that names our schema finds
// nothing there and a locked keyring would pass for "no item". The default
// collection, where every item of ours is stored, is therefore unlocked first:
// one prompt, and a prompt that was dismissed or could not be shown leaves it
// locked, which is a failure. No default collection at all means nothing was
// ever stored there.
bool unlock_default_collection(SecretService* service, GError** error) {
    g_autoptr(SecretCollection) collection =
        secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, error);
    if (error != nullptr && *error != nullptr) return false;
    if (collection == nullptr || !secret_collection_get_locked(collection)) return true;

    g_autoptr(GList) objects = g_list_append(nullptr, collection);
    const gint unlocked = secret_service_unlock_sync(service, objects, nullptr, nullptr, error);
    if (error != nullptr && *error != nullptr) return false;
    if (unlocked < 1) {
        set_reason(error, locked_text);
        return false;
    }
    return true;
}

// Our items with `reference`, wherever they are. The search names only the
// reference, which a locked collection still matches, and keeps the schema
// check for unlocked items, whose attributes can be read. With
// SECRET_SEARCH_UNLOCK libsecret asks to unlock a locked collection that holds
// a match; a match that stays locked means the store did not answer, which
// callers must not mistake for "no item", whoever's item it turns out to be.
// Answers false on a failure (with `error` set where a reason is known);
// `ours` gets the items, new references that keep the service they came from.
bool credential_items(const std::string& reference, GList** ours, GError** error) {
    g_autoptr(SecretService) service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, error);
    if (service == nullptr || !unlock_default_collection(service, error)) return false;
    g_autoptr(GHashTable) attributes = attributes_of(reference);
    // No SECRET_SEARCH_LOAD_SECRETS: another application's item may match the
    // reference, and its value is none of our business.
    g_autolist(SecretItem) found = secret_service_search_sync(
        service, nullptr, attributes, static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK), nullptr,
        error);
    if (error != nullptr && *error != nullptr) return false;
    g_autolist(SecretItem) kept = nullptr;
    for (GList* node = found; node != nullptr; node = node->next) {
        auto* item = SECRET_ITEM(node->data);
        if (secret_item_get_locked(item)) {
            set_reason(error, locked_text);
            return false;
        }
        g_autofree gchar* schema = secret_item_get_schema_name(item);
        if (schema == nullptr || credential_schema_name != schema) continue;
        kept = g_list_append(kept, g_object_ref(item));
    }
    *ours = g_steal_pointer(&kept);
    return true;
}

}  // namespace

Result<void> store_credential(const std::string& reference, const std::string& value) {
    if (auto problem = reference_problem(reference)) return std::move(*problem);
    std::lock_guard lock(keyring_mutex);
    g_autoptr(GError) error = nullptr;
    g_autoptr(SecretService) service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    if (service == nullptr) return failure(store_failure, error);

    // Storing into a locked collection would fail in libsecret's own words;
    // unlocking it first asks once, and a dismissed prompt fails as a read does.
    if (!unlock_default_collection(service, &error)) return failure(store_failure, error);
    g_autoptr(SecretValue) secret = secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain");
    g_autoptr(GHashTable) attributes = attributes_of(reference);
    const std::string label = "Quorvane Assistant: " + reference;
    // Storing under the same attributes replaces the item, so a reference never has two values.
    const gboolean stored =
        secret_service_store_sync(service, instance_credential_schema(), attributes, SECRET_COLLECTION_DEFAULT,
                                  label.c_str(), secret, nullptr, &error);
    if (error != nullptr) return failure(store_failure, error);
    if (!stored) return failure(store_failure, refused_text);
    return {};
}

Result<std::optional<std::string>> read_credential(const std::string& reference) {
    if (auto problem = reference_problem(reference)) return std::move(*problem);
    std::lock_guard lock(keyring_mutex);
    g_autoptr(GError) error = nullptr;
    g_autolist(SecretItem) items = nullptr;
    if (!credential_items(reference, &items, &error)) return failure(read_failure, error);
    if (items == nullptr) return std::optional<std::string>();

    auto* item = SECRET_ITEM(items->data);
    if (!secret_item_load_secret_sync(item, nullptr, &error)) {
        return error != nullptr ? failure(read_failure, error) : failure(read_failure, no_value_text);
    }
    g_autoptr(SecretValue) secret = secret_item_get_secret(item);
    if (secret == nullptr) return failure(read_failure, no_value_text);
    gsize length = 0;
    const gchar* bytes = secret_value_get(secret, &length);
    return std::optional<std::string>(std::string(bytes, length));
}

Result<bool> remove_credential(const std::string& reference) {
    if (auto problem = reference_problem(reference)) return std::move(*problem);
    std::lock_guard lock(keyring_mutex);
    g_autoptr(GError) error = nullptr;
    g_autolist(SecretItem) items = nullptr;
    if (!credential_items(reference, &items, &error)) return failure(remove_failure, error);
    bool removed = false;
    for (GList* node = items; node != nullptr; node = node->next) {
        if (!secret_item_delete_sync(SECRET_ITEM(node->data), nullptr, &error)) return failure(remove_failure, error);
        removed = true;
    }
    return removed;
}

}  // namespace qa::platform
