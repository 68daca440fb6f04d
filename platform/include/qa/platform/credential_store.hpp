// The operating system's credential store: one secret value per reference.
//
// The front end keeps only references in local storage; the values live here.
// A reference names exactly one item of this application's own kind, so an
// item that another program stored under the same name is never answered,
// replaced or removed.
//
// Every failure text says which operation failed and why the store did not
// answer; it never contains the value.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "qa/result.hpp"

namespace qa::platform {

// The kind of item the store keeps for this application; its one attribute,
// "reference", holds the reference.
inline constexpr std::string_view credential_schema_name = "com.dorrik.quorvane-assistant.InstanceCredential";

// Every operation refuses a blank reference ("reference is required") and one
// that holds a NUL character ("reference must not contain a NUL character")
// before the store is asked. A locked keyring is unlocked first, with one
// prompt; when it stays locked the operation fails, whether it was locked
// when the store started or later.

// Creates the item of `reference` or replaces its value.
Result<void> store_credential(const std::string& reference, const std::string& value);

// The value of `reference`; nullopt when the store answered that there is no
// such item. A store that did not answer (none running, locked, unreachable)
// is a failure, never nullopt.
Result<std::optional<std::string>> read_credential(const std::string& reference);

// Removes the item of `reference`; false when there was none.
Result<bool> remove_credential(const std::string& reference);

}  // namespace qa::platform
