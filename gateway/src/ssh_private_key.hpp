// Tells which algorithm a PEM private key is for, without decrypting it, so a
// refused RSA login can say why (libssh2 1.10 signs RSA with SHA-1 only).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qa::gateway {

enum class PrivateKeyAlgorithm { unknown, rsa, dsa, ecdsa, ed25519 };

namespace private_key_detail {

inline std::string base64_decoded(std::string_view text) {
    std::string out;
    std::uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        int value;
        if (c >= 'A' && c <= 'Z') value = c - 'A';
        else if (c >= 'a' && c <= 'z') value = c - 'a' + 26;
        else if (c >= '0' && c <= '9') value = c - '0' + 52;
        else if (c == '+') value = 62;
        else if (c == '/') value = 63;
        else continue;
        bits = (bits << 6) | static_cast<std::uint32_t>(value);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out.push_back(static_cast<char>((bits >> count) & 0xff));
        }
    }
    return out;
}

// The SSH wire-format string at `offset`, advancing it; empty when out of range.
inline std::string_view ssh_string(std::string_view data, std::size_t& offset) {
    if (offset + 4 > data.size()) {
        offset = data.size();
        return {};
    }
    std::uint32_t length = 0;
    for (int i = 0; i < 4; ++i) length = (length << 8) | static_cast<unsigned char>(data[offset + i]);
    offset += 4;
    if (length > data.size() - offset) {
        offset = data.size();
        return {};
    }
    std::string_view value = data.substr(offset, length);
    offset += length;
    return value;
}

inline PrivateKeyAlgorithm from_ssh_name(std::string_view name) {
    if (name == "ssh-rsa") return PrivateKeyAlgorithm::rsa;
    if (name == "ssh-dss") return PrivateKeyAlgorithm::dsa;
    if (name == "ssh-ed25519") return PrivateKeyAlgorithm::ed25519;
    if (name.rfind("ecdsa-sha2-", 0) == 0) return PrivateKeyAlgorithm::ecdsa;
    return PrivateKeyAlgorithm::unknown;
}

inline std::string_view pem_body(std::string_view text, std::string_view label) {
    const std::string begin = "-----BEGIN " + std::string(label) + "-----";
    const std::string end = "-----END " + std::string(label) + "-----";
    auto start = text.find(begin);
    if (start == std::string_view::npos) return {};
    start += begin.size();
    auto stop = text.find(end, start);
    if (stop == std::string_view::npos) return {};
    return text.substr(start, stop - start);
}

}  // namespace private_key_detail

inline PrivateKeyAlgorithm private_key_algorithm(std::string_view text) {
    using namespace private_key_detail;
    if (text.find("-----BEGIN RSA PRIVATE KEY-----") != std::string_view::npos) return PrivateKeyAlgorithm::rsa;
    if (text.find("-----BEGIN DSA PRIVATE KEY-----") != std::string_view::npos) return PrivateKeyAlgorithm::dsa;
    if (text.find("-----BEGIN EC PRIVATE KEY-----") != std::string_view::npos) return PrivateKeyAlgorithm::ecdsa;
    if (auto body = pem_body(text, "OPENSSH PRIVATE KEY"); !body.empty()) {
        // openssh-key-v1: magic, cipher, kdf, kdf options, key count, then
        // the first public key blob, which starts with the algorithm name.
        const std::string data = base64_decoded(body);
        constexpr std::string_view magic{"openssh-key-v1\0", 15};
        if (data.compare(0, magic.size(), magic) != 0) return PrivateKeyAlgorithm::unknown;
        std::size_t offset = magic.size();
        for (int skip = 0; skip < 3; ++skip) ssh_string(data, offset);
        offset += 4;
        std::string_view public_blob = ssh_string(data, offset);
        std::size_t inner = 0;
        return from_ssh_name(ssh_string(public_blob, inner));
    }
    if (auto body = pem_body(text, "PRIVATE KEY"); !body.empty()) {
        // PKCS#8 names the algorithm by object identifier.
        const std::string data = base64_decoded(body);
        constexpr std::string_view rsa_oid{"\x2a\x86\x48\x86\xf7\x0d\x01\x01\x01", 9};
        constexpr std::string_view ec_oid{"\x2a\x86\x48\xce\x3d\x02\x01", 7};
        constexpr std::string_view ed25519_oid{"\x2b\x65\x70", 3};
        if (data.find(rsa_oid) != std::string::npos) return PrivateKeyAlgorithm::rsa;
        if (data.find(ec_oid) != std::string::npos) return PrivateKeyAlgorithm::ecdsa;
        if (data.find(ed25519_oid) != std::string::npos) return PrivateKeyAlgorithm::ed25519;
    }
    return PrivateKeyAlgorithm::unknown;
}

}  // namespace qa::gateway
