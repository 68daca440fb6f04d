// The one error convention of the program: an operation answers its value or
// a human-readable English text. Nothing throws across an operation boundary.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace qa {

struct Error {
    std::string text;
};

// Error being its own type keeps failure apart from value: in a Result<std::string>, a returned
// std::string becomes the value, while `return fail("x")` becomes the error.
inline Error fail(std::string text) { return Error{std::move(text)}; }

template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    // Call only when ok(): on a failed result std::get throws std::bad_variant_access, and so do
    // `*` and `->`, which come through here.
    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    // The reference points into this Result, so take it into an object before a temporary Result
    // ends.
    T&& value() && { return std::get<0>(std::move(state_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    // Call only on a failure; on a success this throws std::bad_variant_access.
    const std::string& error() const { return std::get<1>(state_).text; }
    Error take_error() && { return std::get<1>(std::move(state_)); }

private:
    std::variant<T, Error> state_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : error_(std::move(error.text)), failed_(true) {}

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    // Empty on success, where the general template's error() throws instead.
    const std::string& error() const { return error_; }
    Error take_error() && { return Error{std::move(error_)}; }

private:
    std::string error_;
    bool failed_ = false;
};

}  // namespace qa
