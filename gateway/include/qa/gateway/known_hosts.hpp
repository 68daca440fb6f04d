// The user's known hosts: the file OpenSSH's `ssh` reads and writes
// (~/.ssh/known_hosts), in its format, so that a host trusted by one is
// trusted by the other.
//
// A line names its hosts (comma-separated patterns with `*`, `?` and `!`
// negation, or one hashed name "|1|salt|hash"), a key type and the key in
// base64. "@revoked" lines name keys that are never accepted, for any host;
// "@cert-authority" lines, comments and lines that cannot be read are
// skipped, and stay in the file as they are: a new host is only ever
// appended.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "qa/result.hpp"

namespace qa::gateway {

// A host's public key in the SSH wire format (the blob a known_hosts line
// carries in base64); its type is the name the blob starts with ("ssh-ed25519",
// "ecdsa-sha2-nistp256", "ssh-rsa", ...).
struct HostKey {
    std::string blob;

    std::string type() const;
    // "SHA256:" and the unpadded base64 of the blob's SHA-256, as `ssh-keygen -l` prints it.
    std::string fingerprint() const;
    // The blob from a known_hosts key field; empty when it is not base64.
    static HostKey from_base64(std::string_view text);
    std::string base64() const;
};

// The name a host is recorded under, as OpenSSH writes it: the host alone on
// port 22, "[host]:port" on any other port.
std::string known_host_name(std::string_view host, std::uint16_t port);

enum class KnownHostStatus {
    // A recorded key of the host is this key.
    known,
    // Nothing is recorded for the host.
    unknown,
    // A key of this type is recorded for the host, and it is another one.
    changed,
    // Keys are recorded for the host, none of this key's type.
    other_type,
    // The key is marked as revoked.
    revoked,
};

struct KnownHostVerdict {
    KnownHostStatus status = KnownHostStatus::unknown;
    // The key types recorded for the host, each once, in the order of host_key_algorithms.
    std::vector<std::string> recorded_types;
};

// What the file's text says of `key` as the key of the host recorded under `name`.
KnownHostVerdict known_host_verdict(std::string_view file_text, std::string_view name, const HostKey& key);

// The key types the file records for `name` (as in KnownHostVerdict).
std::vector<std::string> recorded_key_types(std::string_view file_text, std::string_view name);

// The host key algorithms to ask a host for, best first: those that verify a
// key type recorded for it, then (so that a host which no longer has a
// recorded type is still met, and told apart from an impostor by the
// verdict) the others, as OpenSSH's client orders them. DSA only where it is
// recorded. Comma-separated, as the SSH library takes them.
std::string host_key_algorithms(const std::vector<std::string>& recorded_types);

// host_key_algorithms for the types `file` records for `name`. Asked for
// before the handshake, so that a server with several host keys shows the
// one that was recorded; a file that cannot be read counts as recording
// nothing here (the check after the handshake reports it).
std::string host_key_algorithms_for(const std::filesystem::path& file, std::string_view name);

// The line that records `key` for `name`, with its line feed.
std::string known_hosts_line(std::string_view name, const HostKey& key);

// ~/.ssh/known_hosts of the user ($HOME, else the password database's home);
// empty when no home folder is known.
std::filesystem::path user_known_hosts_file();

// Checks `key` for the host recorded under `name` against `file`: a known key
// passes; a host with no entry passes and its key is appended as one line
// (the folder made 0700 and the file 0600 where they do not exist, the
// append locked against another writer and done only if the host is still
// unknown under that lock). Failures, all before anything is sent to the host:
// "ssh host key verification failed for NAME: ..." (a changed key, a host
// that offers none of the recorded key types, with the type it offered and
// its fingerprint, a revoked key), "failed to read known hosts file 'FILE': ...",
// "failed to record the ssh host key of NAME in 'FILE': ...".
Result<void> check_and_record_host_key(const std::filesystem::path& file, std::string_view name, const HostKey& key);

}  // namespace qa::gateway
