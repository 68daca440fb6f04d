// A secret (password, private key) of the SSH transport that is wiped from
// memory when dropped, so a copy made for libssh does not linger in freed heap.
#pragma once

#include <string.h>

#include <string>
#include <string_view>
#include <utility>

namespace qa::gateway {

class SecretText {
public:
    explicit SecretText(std::string text) : text_(std::move(text)) {}
    SecretText(const SecretText&) = delete;
    SecretText& operator=(const SecretText&) = delete;
    ~SecretText() { ::explicit_bzero(text_.data(), text_.size()); }
    const char* data() const { return text_.data(); }
    std::size_t size() const { return text_.size(); }
    std::string_view view() const { return text_; }

private:
    std::string text_;
};

}  // namespace qa::gateway
