// The three commands through which the front end keeps the secrets of its
// instance records in the system's credential store. Local storage holds only
// the references; the front end chooses them, and these commands store, read
// and remove the value behind one reference.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "qa/record.hpp"
#include "qa/result.hpp"

namespace qa::app {

struct StoreInstanceCredentialRequest {
    static constexpr std::string_view record_name = "StoreInstanceCredentialRequest";

    std::string reference;
    std::string value;

    template <class V>
    void visit(V& v) {
        v("reference", reference);
        v("value", value);
    }
};

struct StoreInstanceCredentialResponse {
    static constexpr std::string_view record_name = "StoreInstanceCredentialResponse";

    std::string reference;

    template <class V>
    void visit(V& v) {
        v("reference", reference);
    }
};

struct ReadInstanceCredentialRequest {
    static constexpr std::string_view record_name = "ReadInstanceCredentialRequest";

    std::string reference;

    template <class V>
    void visit(V& v) {
        v("reference", reference);
    }
};

struct ReadInstanceCredentialResponse {
    static constexpr std::string_view record_name = "ReadInstanceCredentialResponse";

    std::string reference;
    // Null when the store holds no item for the reference; the front end then
    // leaves the secret empty.
    std::optional<std::string> value;

    template <class V>
    void visit(V& v) {
        v("reference", reference);
        v("value", value);
    }
};

struct RemoveInstanceCredentialRequest {
    static constexpr std::string_view record_name = "RemoveInstanceCredentialRequest";

    std::string reference;

    template <class V>
    void visit(V& v) {
        v("reference", reference);
    }
};

struct RemoveInstanceCredentialResponse {
    static constexpr std::string_view record_name = "RemoveInstanceCredentialResponse";

    std::string reference;
    bool removed = false;  // false: there was no item to remove

    template <class V>
    void visit(V& v) {
        v("reference", reference);
        v("removed", removed);
    }
};

// A blank reference fails with "reference is required", one with a NUL
// character with "reference must not contain a NUL character". A store that
// does not answer, or stays locked, fails with a text that names the
// operation, never with "no item".
Result<StoreInstanceCredentialResponse> store_instance_credential(StoreInstanceCredentialRequest request);
Result<ReadInstanceCredentialResponse> read_instance_credential(ReadInstanceCredentialRequest request);
Result<RemoveInstanceCredentialResponse> remove_instance_credential(RemoveInstanceCredentialRequest request);

}  // namespace qa::app
