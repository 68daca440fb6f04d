/*
 * Passes each request to the platform's credential store and answers with the same reference, so
 * that the caller can match the reply. Store errors are returned unchanged.
 */
#include "instance_credentials.hpp"

#include <utility>

#include "qa/platform/credential_store.hpp"

namespace qa::app {

Result<StoreInstanceCredentialResponse> store_instance_credential(StoreInstanceCredentialRequest request) {
    auto stored = platform::store_credential(request.reference, request.value);
    if (!stored) return std::move(stored).take_error();
    // The reference is moved out only now, because the store call above still needed it.
    return StoreInstanceCredentialResponse{std::move(request.reference)};
}

Result<ReadInstanceCredentialResponse> read_instance_credential(ReadInstanceCredentialRequest request) {
    auto value = platform::read_credential(request.reference);
    if (!value) return std::move(value).take_error();
    return ReadInstanceCredentialResponse{std::move(request.reference), std::move(*value)};
}

Result<RemoveInstanceCredentialResponse> remove_instance_credential(RemoveInstanceCredentialRequest request) {
    auto removed = platform::remove_credential(request.reference);
    if (!removed) return std::move(removed).take_error();
    // Removing an absent item is a success with `removed` false, not an error.
    return RemoveInstanceCredentialResponse{std::move(request.reference), *removed};
}

}  // namespace qa::app
