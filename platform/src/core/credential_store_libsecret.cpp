// The credential store on Linux: the Secret Service (GNOME Keyring, KWallet,
// KeePassXC ...) reached through libsecret's synchronous calls.
#include "qa/platform/credential_store.hpp"

#include <libsecret/secret.h>

#include <memory>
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

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct HashTableUnref {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
struct ItemListFree {
    void operator()(GList* items) const { g_list_free_full(items, g_object_unref); }
};
struct CollectionUnref {
    void operator()(SecretCollection* collection) const { g_object_unref(collection); }
};
struct SecretValueUnref {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};

using ServicePtr = std::unique_ptr<SecretService, GObjectUnref>;
using AttributesPtr = std::unique_ptr<GHashTable, HashTableUnref>;
using ItemsPtr = std::unique_ptr<GList, ItemListFree>;
using ValuePtr = std::unique_ptr<SecretValue, SecretValueUnref>;
using CollectionPtr = std::unique_ptr<SecretCollection, CollectionUnref>;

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

// Takes ownership of `error`. libsecret's messages name the D-Bus or keyring
// problem, never the value being transferred.
Error failure(std::string_view prefix, GError* error) {
    Error result =
        failure(prefix, error != nullptr ? std::string_view(error->message) : std::string_view("unknown error"));
    if (error != nullptr) g_error_free(error);
    return result;
}

AttributesPtr attributes_of(const std::string& reference) {
    AttributesPtr attributes(g_hash_table_new(g_str_hash, g_str_equal));
    // libsecret only reads the attributes during the call, so borrowed strings do.
    g_hash_table_insert(attributes.get(), const_cast<char*>("reference"), const_cast<char*>(reference.c_str()));
    return attributes;
}

Result<ServicePtr> secret_service(std::string_view prefix) {
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    if (service == nullptr) return failure(prefix, error);
    return ServicePtr(service);
}

// A collection that is locked when the keyring starts (after a reboot) hides
// the schema name of its items, so a search that names our schema finds
// nothing there and a locked keyring would pass for "no item". The default
// collection, where every item of ours is stored, is therefore unlocked first:
// one prompt, and a prompt that was dismissed or could not be shown leaves it
// locked, which is a failure. No default collection at all means nothing was
// ever stored there.
Result<void> unlock_default_collection(SecretService* service, std::string_view prefix) {
    GError* error = nullptr;
    const CollectionPtr collection(
        secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error));
    if (error != nullptr) return failure(prefix, error);
    if (!collection || !secret_collection_get_locked(collection.get())) return {};

    GList* objects = g_list_append(nullptr, collection.get());
    const gint unlocked = secret_service_unlock_sync(service, objects, nullptr, nullptr, &error);
    g_list_free(objects);
    if (error != nullptr) return failure(prefix, error);
    if (unlocked < 1) return failure(prefix, locked_text);
    return {};
}

// Our items with `reference`, wherever they are. The search names only the
// reference, which a locked collection still matches, and keeps the schema
// check for unlocked items, whose attributes can be read. With
// SECRET_SEARCH_UNLOCK libsecret asks to unlock a locked collection that holds
// a match; a match that stays locked means the store did not answer, which
// callers must not mistake for "no item", whoever's item it turns out to be.
Result<ItemsPtr> credential_items(SecretService* service, const std::string& reference, std::string_view prefix) {
    if (auto unlocked = unlock_default_collection(service, prefix); !unlocked) return std::move(unlocked).take_error();
    GError* error = nullptr;
    const auto attributes = attributes_of(reference);
    // No SECRET_SEARCH_LOAD_SECRETS: another application's item may match the
    // reference, and its value is none of our business.
    ItemsPtr found(secret_service_search_sync(service, nullptr, attributes.get(),
                                              static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK),
                                              nullptr, &error));
    if (error != nullptr) return failure(prefix, error);
    ItemsPtr ours;
    for (GList* node = found.get(); node != nullptr; node = node->next) {
        auto* item = SECRET_ITEM(node->data);
        if (secret_item_get_locked(item)) return failure(prefix, locked_text);
        gchar* schema = secret_item_get_schema_name(item);
        const bool is_ours = schema != nullptr && credential_schema_name == schema;
        g_free(schema);
        if (!is_ours) continue;
        ours.reset(g_list_append(ours.release(), g_object_ref(item)));
    }
    return ours;
}

}  // namespace

Result<void> store_credential(const std::string& reference, const std::string& value) {
    if (auto problem = reference_problem(reference)) return std::move(*problem);
    std::lock_guard lock(keyring_mutex);
    auto service = secret_service(store_failure);
    if (!service) return std::move(service).take_error();

    // Storing into a locked collection would fail in libsecret's own words;
    // unlocking it first asks once, and a dismissed prompt fails as a read does.
    if (auto unlocked = unlock_default_collection(service->get(), store_failure); !unlocked) {
        return std::move(unlocked).take_error();
    }
    const ValuePtr secret(secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain"));
    const auto attributes = attributes_of(reference);
    const std::string label = "Quorvane Assistant: " + reference;
    GError* error = nullptr;
    // Storing under the same attributes replaces the item, so a reference never has two values.
    const gboolean stored =
        secret_service_store_sync(service->get(), instance_credential_schema(), attributes.get(),
                                  SECRET_COLLECTION_DEFAULT, label.c_str(), secret.get(), nullptr, &error);
    if (error != nullptr) return failure(store_failure, error);
    if (!stored) return failure(store_failure, refused_text);
    return {};
}

Result<std::optional<std::string>> read_credential(const std::string& reference) {
    if (auto problem = reference_problem(reference)) return std::move(*problem);
    std::lock_guard lock(keyring_mutex);
    auto service = secret_service(read_failure);
    if (!service) return std::move(service).take_error();

    auto items = credential_items(service->get(), reference, read_failure);
    if (!items) return std::move(items).take_error();
    if (*items == nullptr) return std::optional<std::string>();

    auto* item = SECRET_ITEM(items->get()->data);
    GError* error = nullptr;
    if (!secret_item_load_secret_sync(item, nullptr, &error)) {
        return error != nullptr ? failure(read_failure, error) : failure(read_failure, no_value_text);
    }
    const ValuePtr secret(secret_item_get_secret(item));
    if (!secret) return failure(read_failure, no_value_text);
    gsize length = 0;
    const gchar* bytes = secret_value_get(secret.get(), &length);
    return std::optional<std::string>(std::string(bytes, length));
}

Result<bool> remove_credential(const std::string& reference) {
    if (auto problem = reference_problem(reference)) return std::move(*problem);
    std::lock_guard lock(keyring_mutex);
    auto service = secret_service(remove_failure);
    if (!service) return std::move(service).take_error();

    auto items = credential_items(service->get(), reference, remove_failure);
    if (!items) return std::move(items).take_error();
    bool removed = false;
    for (GList* node = items->get(); node != nullptr; node = node->next) {
        GError* error = nullptr;
        if (!secret_item_delete_sync(SECRET_ITEM(node->data), nullptr, &error)) {
            return failure(remove_failure, error);
        }
        removed = true;
    }
    return removed;
}

}  // namespace qa::platform
