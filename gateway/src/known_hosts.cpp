/*
 * Checks the key an ssh host presents against the text of a known_hosts file and appends the key
 * when the host has no entry yet. File text is split into lines by key_lines, each line's host
 * field is tested by hosts_match, and known_host_verdict folds the matching lines into one status
 * that check_and_record_host_key turns into success, a refusal message or a new line. The same
 * verdict code supplies the recorded key types that host_key_algorithms puts first in the list a
 * client asks for. Keys are held as decoded blobs, so comparing two keys is a plain byte
 * comparison. The one state shared between processes is the file itself, which is read again under
 * an exclusive lock before anything is appended.
 */
#include "qa/gateway/known_hosts.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <optional>
#include <system_error>

#include "qa/streamed_lines.hpp"
#include "qa/text.hpp"
#include "qa/user_folders.hpp"

namespace qa::gateway {
namespace {

namespace fs = std::filesystem;

std::string system_error_text(int error) { return std::generic_category().message(error); }

// Returns an empty string for anything that is not base64, so callers test for empty instead of
// handling an error. Input must be padded to a multiple of four characters.
std::string base64_decoded(std::string_view text) {
    if (text.empty() || text.size() % 4 != 0) return {};
    std::string bytes(text.size() / 4 * 3, '\0');
    const int length =
        EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                        reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (length < 0) return {};
    // EVP_DecodeBlock counts padding as zero bytes, so its length must be cut by the number of
    // trailing '=' signs. For example "QUI=" decodes to length 3 with one '=', leaving the two
    // bytes "AB". Without the cut, a decoded hash or key would carry extra zero bytes and compare
    // unequal.
    std::size_t padding = 0;
    for (auto it = text.rbegin(); it != text.rend() && *it == '=' && padding < 2; ++it) ++padding;
    bytes.resize(static_cast<std::size_t>(length) - padding);
    return bytes;
}

std::string base64_encoded(std::string_view bytes) {
    // Four characters for every started group of three bytes, plus one for the terminating NUL
    // that EVP_EncodeBlock writes but leaves out of its returned length. A 32-byte digest gives 34
    // / 3 * 4 + 1 = 45 here, and the resize below cuts it to 44.
    std::string text((bytes.size() + 2) / 3 * 4 + 1, '\0');
    const int length =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                        reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    text.resize(static_cast<std::size_t>(std::max(length, 0)));
    return text;
}

// The first SSH wire-format string of a key blob: its type name.
std::string blob_type(std::string_view blob) {
    // The size check comes first because the subtraction below would wrap around on a blob shorter
    // than four bytes.
    if (blob.size() < 4) return {};
    std::uint32_t length = 0;
    // The length is big-endian: the bytes 0, 0, 0, 11 give 11, and the next eleven bytes are then
    // the name, such as "ssh-ed25519".
    for (int i = 0; i < 4; ++i) length = (length << 8) | static_cast<unsigned char>(blob[static_cast<std::size_t>(i)]);
    if (length == 0 || length > blob.size() - 4) return {};
    return std::string(blob.substr(4, length));
}

// Splits on runs of blanks and tabs, so no field is empty. The fields are views into `line` and
// are valid only while its text lives.
std::vector<std::string_view> fields_of(std::string_view line) {
    std::vector<std::string_view> fields;
    while (!line.empty()) {
        const auto start = line.find_first_not_of(" \t");
        if (start == std::string_view::npos) break;
        line.remove_prefix(start);
        const auto end = line.find_first_of(" \t");
        // At the last field `end` is npos, and substr then takes all that is left.
        fields.push_back(line.substr(0, end));
        line = end == std::string_view::npos ? std::string_view{} : line.substr(end);
    }
    return fields;
}

// OpenSSH's wildcards: `*` any run, `?` one character; host names compare
// without regard to ASCII case.
bool wildcard_match(std::string_view text, std::string_view pattern) {
    // Greedy matching with one point of return: only the latest `*` is remembered, which is enough
    // because an earlier one could gain nothing by taking more. With "a*c" against "abcc", the
    // star first takes nothing, then "b", then "bc", until the final "c" of both line up.
    std::size_t t = 0, p = 0;
    std::optional<std::size_t> star_p, star_t;
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || lower(pattern[p]) == lower(text[t]))) {
            ++t;
            ++p;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star_p = p++;
            star_t = t;
        } else if (star_p) {
            // A mismatch after a star lets that star take one more character and tries the rest of
            // the pattern again from there.
            p = *star_p + 1;
            t = ++*star_t;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // The text is used up, so the pattern matches only if nothing but stars was left in it.
    return p == pattern.size();
}

// A hashed name: "|1|" base64(salt) "|" base64(HMAC-SHA1(salt, name)), as
// HashKnownHosts writes it.
bool hashed_name_matches(std::string_view field, std::string_view name) {
    // Drops the "|1|" that hosts_match has already seen; calling this with any other field would
    // cut into its data.
    field.remove_prefix(3);
    const auto bar = field.find('|');
    if (bar == std::string_view::npos) return false;
    const std::string salt = base64_decoded(field.substr(0, bar));
    const std::string hash = base64_decoded(field.substr(bar + 1));
    // An HMAC-SHA1 is 20 bytes long, so a hash of another length cannot match and the line counts
    // as naming some other host.
    if (salt.empty() || hash.size() != 20) return false;
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int digest_length = 0;
    if (!HMAC(EVP_sha1(), salt.data(), static_cast<int>(salt.size()),
              reinterpret_cast<const unsigned char*>(name.data()), name.size(), digest.data(), &digest_length) ||
        digest_length != hash.size()) {
        return false;
    }
    return std::equal(hash.begin(), hash.end(), digest.begin(),
                      [](char a, unsigned char b) { return static_cast<unsigned char>(a) == b; });
}

// Whether a line's host field names `name`: one hashed name, or patterns
// of which one matches and no negated one does.
bool hosts_match(std::string_view field, std::string_view name) {
    // A hashed field holds a single name and is compared whole, without commas, wildcards or
    // negation.
    if (field.starts_with("|1|")) return hashed_name_matches(field, name);
    bool matched = false;
    while (true) {
        const auto comma = field.find(',');
        std::string_view pattern = field.substr(0, comma);
        const bool negated = pattern.starts_with('!');
        if (negated) pattern.remove_prefix(1);
        if (!pattern.empty() && wildcard_match(name, pattern)) {
            // A negated match settles the field at once, even after an earlier pattern matched:
            // "*.example.org,!db.example.org" does not name db.example.org. A field with nothing
            // but negated patterns names no host.
            if (negated) return false;
            matched = true;
        }
        if (comma == std::string_view::npos) break;
        field.remove_prefix(comma + 1);
    }
    return matched;
}

// One key line of the file, already split; the key blob decoded.
struct KeyLine {
    enum class Kind { host, revoked } kind = Kind::host;
    std::string hosts;
    HostKey key;
};

// The lines that carry keys, in file order. Comments, certificate
// authorities and lines whose key cannot be read are left out, as OpenSSH
// skips them.
std::vector<KeyLine> key_lines(std::string_view text) {
    std::vector<KeyLine> lines;
    for (const std::string& line : output_lines(text)) {
        const auto fields = fields_of(line);
        if (fields.empty() || fields[0].starts_with('#')) continue;
        std::size_t first = 0;
        KeyLine entry;
        if (fields[0].starts_with('@')) {
            // Any marker other than @revoked drops the line, so a certificate authority's key is
            // not mistaken for a host's own key.
            if (fields[0] != "@revoked") continue;
            entry.kind = KeyLine::Kind::revoked;
            first = 1;
        }
        // Host field, key type and key are required; fields after them, such as a comment, are
        // ignored. A marker shifts all three by one, so a revoked line needs four fields.
        if (fields.size() < first + 3) continue;
        entry.hosts = std::string(fields[first]);
        entry.key = HostKey::from_base64(fields[first + 2]);
        // The type written on the line must equal the one inside the blob. This also guarantees
        // that each line returned has a non-empty key with a readable type.
        if (entry.key.blob.empty() || entry.key.type() != fields[first + 1]) continue;
        lines.push_back(std::move(entry));
    }
    return lines;
}

// Key types in the order a client asks for them, each with the host key
// algorithms that verify it. RSA keys sign with SHA-2 (rsa-sha2-512,
// rsa-sha2-256), which OpenSSH 8.8 and later require; ssh-rsa (SHA-1) comes
// last, for servers older than OpenSSH 7.2.
struct KeyTypeAlgorithms {
    std::string_view type;
    std::string_view algorithms;
};
// The order serves twice: type_rank sorts recorded types by it, and host_key_algorithms builds its
// list from it.
constexpr std::array<KeyTypeAlgorithms, 6> key_type_order{{
    {"ssh-ed25519", "ssh-ed25519"},
    {"ecdsa-sha2-nistp256", "ecdsa-sha2-nistp256"},
    {"ecdsa-sha2-nistp384", "ecdsa-sha2-nistp384"},
    {"ecdsa-sha2-nistp521", "ecdsa-sha2-nistp521"},
    {"ssh-rsa", "rsa-sha2-512,rsa-sha2-256,ssh-rsa"},
    {"ssh-dss", "ssh-dss"},
}};

// A type missing from the table ranks after all listed ones, and the stable sort then keeps such
// types in file order.
std::size_t type_rank(std::string_view type) {
    for (std::size_t i = 0; i < key_type_order.size(); ++i) {
        if (key_type_order[i].type == type) return i;
    }
    return key_type_order.size();
}

std::string lowered_name(std::string_view name) { return ascii_lower(name); }

// Reads from offset zero by pread, so neither the descriptor's position nor an earlier read
// matters. An interrupted read is retried, and the descriptor stays open for the caller to close.
Result<std::string> read_whole_fd(int fd) {
    std::string text;
    std::array<char, 8192> buffer{};
    off_t offset = 0;
    for (;;) {
        const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), offset);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(system_error_text(errno));
        if (n == 0) return text;
        text.append(buffer.data(), static_cast<std::size_t>(n));
        offset += n;
    }
}

// One write may take only part of the text, so the loop goes on with the rest. After a failure,
// part of the text may already be in the file.
bool write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::string joined(const std::vector<std::string>& items) {
    std::string text;
    for (const auto& item : items) {
        if (!text.empty()) text += ", ";
        text += item;
    }
    return text;
}

std::string changed_text(std::string_view name, const fs::path& file, const HostKey& key) {
    return "ssh host key verification failed for " + std::string(name) + ": the host key it presented (" + key.type() +
           ") does not match the key recorded for it in " + file.string() + " (the presented key's fingerprint is " +
           key.fingerprint() +
           "). The server may have been reinstalled or someone may be intercepting the connection; if the key "
           "changed on purpose, remove the old entry (ssh-keygen -R '" +
           std::string(name) + "') and connect again";
}

// A host that offers none of the recorded key types is most often a server
// whose keys or configuration changed: the user gets what to compare before
// the alarm.
std::string other_type_text(std::string_view name, const fs::path& file, const HostKey& key,
                            const std::vector<std::string>& recorded) {
    const std::string recorded_part =
        recorded.size() == 1 ? "a key of type " + recorded.front() : "keys of the types " + joined(recorded);
    return "ssh host key verification failed for " + std::string(name) + ": it is recorded in " + file.string() +
           " with " + recorded_part + ", and it offers none of " +
           (recorded.size() == 1 ? "that type" : "those types") + ": it presented an " + key.type() +
           " key with the fingerprint " + key.fingerprint() +
           ", which does not match the key recorded for it. The server may have been given new host keys or stopped "
           "offering the recorded type, or someone may be intercepting the connection; if the host's administrator "
           "confirms that fingerprint, remove the old entry (ssh-keygen -R '" +
           std::string(name) + "') and connect again";
}

std::string revoked_text(std::string_view name, const fs::path& file, const HostKey& key) {
    return "ssh host key verification failed for " + std::string(name) + ": the host key it presented (" + key.type() +
           ") is marked as revoked in " + file.string();
}

}  // namespace

std::string HostKey::type() const { return blob_type(blob); }

// Follows the form OpenSSH prints, so that users can compare the two: base64 of the SHA-256 digest
// without its padding. The 44 encoded characters end in one '=', leaving 43 after the prefix.
std::string HostKey::fingerprint() const {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_Digest(blob.data(), blob.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1) return "SHA256:?";
    std::string text = base64_encoded(std::string_view(reinterpret_cast<const char*>(digest.data()), length));
    while (!text.empty() && text.back() == '=') text.pop_back();
    return "SHA256:" + text;
}

HostKey HostKey::from_base64(std::string_view text) { return HostKey{base64_decoded(text)}; }

std::string HostKey::base64() const { return base64_encoded(blob); }

// Entries for port 22 use the bare host, while another port gives a form such as
// "[example.org]:2222". Lookup and recording must both use this name, or a recorded host would
// look new.
std::string known_host_name(std::string_view host, std::uint16_t port) {
    if (port == 22) return std::string(host);
    return "[" + std::string(host) + "]:" + std::to_string(port);
}

KnownHostVerdict known_host_verdict(std::string_view file_text, std::string_view name, const HostKey& key) {
    // Lowering matters most for hashed entries: the hash is taken over the exact bytes of the
    // name, so wildcard_match's disregard of case cannot help there.
    const std::string host = lowered_name(name);
    const std::string type = key.type();
    KnownHostVerdict verdict;
    bool same_type_recorded = false;
    bool matched = false;
    for (const KeyLine& line : key_lines(file_text)) {
        if (line.kind == KeyLine::Kind::revoked) {
            // A revoked key is never accepted, whatever host the line names.
            if (line.key.blob == key.blob) return {KnownHostStatus::revoked, {}};
            continue;
        }
        if (!hosts_match(line.hosts, host)) continue;
        // A match is noted but does not end the loop, because a later line may still revoke the
        // same key.
        matched = matched || line.key.blob == key.blob;
        const std::string recorded = line.key.type();
        same_type_recorded = same_type_recorded || recorded == type;
        if (std::find(verdict.recorded_types.begin(), verdict.recorded_types.end(), recorded) ==
            verdict.recorded_types.end()) {
            verdict.recorded_types.push_back(recorded);
        }
    }
    std::stable_sort(verdict.recorded_types.begin(), verdict.recorded_types.end(),
                     [](const std::string& a, const std::string& b) { return type_rank(a) < type_rank(b); });
    // A match outranks a conflict: a host recorded with an old and a new key of one type is known
    // when it presents either. Without a match, a recorded key of the same type means changed, and
    // only keys of other types mean other_type.
    if (matched) {
        verdict.status = KnownHostStatus::known;
    } else if (same_type_recorded) {
        verdict.status = KnownHostStatus::changed;
    } else if (!verdict.recorded_types.empty()) {
        verdict.status = KnownHostStatus::other_type;
    } else {
        verdict.status = KnownHostStatus::unknown;
    }
    return verdict;
}

std::vector<std::string> recorded_key_types(std::string_view file_text, std::string_view name) {
    // A key no line can hold: the verdict's list without any match.
    return known_host_verdict(file_text, name, HostKey{}).recorded_types;
}

// Recorded types go first so that the server is led to present a key that can be compared with the
// file. With only "ssh-rsa" recorded, the list starts "rsa-sha2-512,rsa-sha2-256,ssh-rsa" and goes
// on with ssh-ed25519 and the ecdsa types. ssh-dss is listed only if recorded.
std::string host_key_algorithms(const std::vector<std::string>& recorded_types) {
    auto recorded = [&](std::string_view type) {
        return std::find(recorded_types.begin(), recorded_types.end(), type) != recorded_types.end();
    };
    std::string list;
    auto add = [&](std::string_view algorithms) {
        if (!list.empty()) list += ",";
        list += algorithms;
    };
    for (const auto& entry : key_type_order) {
        if (recorded(entry.type)) add(entry.algorithms);
    }
    for (const auto& entry : key_type_order) {
        if (!recorded(entry.type) && entry.type != "ssh-dss") add(entry.algorithms);
    }
    return list;
}

// A file that cannot be opened or read counts as having no recorded types, which gives the default
// order; check_and_record_host_key is where such a failure is reported.
std::string host_key_algorithms_for(const fs::path& file, std::string_view name) {
    std::vector<std::string> recorded;
    if (const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
        auto text = read_whole_fd(fd);
        ::close(fd);
        if (text) recorded = recorded_key_types(*text, name);
    }
    return host_key_algorithms(recorded);
}

std::string known_hosts_line(std::string_view name, const HostKey& key) {
    return std::string(name) + " " + key.type() + " " + key.base64() + "\n";
}

// Yields an empty path when there is no home folder to place the file in.
fs::path user_known_hosts_file() {
    auto home = home_folder();
    if (!home) return {};
    return *home / ".ssh" / "known_hosts";
}

// Succeeds if the key is already recorded or has just been appended; otherwise the failure holds
// the text for the user. The first pass reads without a lock or write access, so a known host
// works with a read-only file.
Result<void> check_and_record_host_key(const fs::path& file, std::string_view name, const HostKey& key) {
    // Known and unknown both give no message, so each caller must handle known before asking; what
    // remains afterwards is a host not yet recorded.
    auto verdict_failure = [&](const KnownHostVerdict& verdict) -> std::optional<std::string> {
        switch (verdict.status) {
            case KnownHostStatus::changed: return changed_text(name, file, key);
            case KnownHostStatus::other_type: return other_type_text(name, file, key, verdict.recorded_types);
            case KnownHostStatus::revoked: return revoked_text(name, file, key);
            case KnownHostStatus::known:
            case KnownHostStatus::unknown: return std::nullopt;
        }
        return std::nullopt;
    };
    auto read_failure = [&](const std::string& cause) {
        return fail("failed to read known hosts file '" + file.string() + "': " + cause);
    };

    {
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        // No file, or no .ssh folder to hold one, is a host seen for the first time.
        if (fd < 0 && errno != ENOENT && errno != ENOTDIR) return read_failure(system_error_text(errno));
        if (fd >= 0) {
            auto text = read_whole_fd(fd);
            ::close(fd);
            if (!text) return read_failure(text.error());
            const KnownHostVerdict verdict = known_host_verdict(*text, name, key);
            if (verdict.status == KnownHostStatus::known) return {};
            if (auto refused = verdict_failure(verdict)) return fail(std::move(*refused));
        }
    }

    // First contact: the key is appended as one line, under a lock, so that
    // two sessions opened at once neither both append nor miss a conflicting
    // entry written in between.
    auto record_failure = [&](const std::string& cause) {
        return fail("failed to record the ssh host key of " + std::string(name) + " in '" + file.string() +
                    "': " + cause);
    };
    // A key without a type would make a line that key_lines leaves out, and the host would look
    // new at every connection.
    if (key.type().empty()) return record_failure("the host key cannot be read");
    const fs::path folder = file.parent_path();
    // Only a missing folder is made: an existing one (a link into a dotfiles
    // checkout among them) is the user's, as OpenSSH takes it.
    std::error_code ec;
    // A lookup that fails also yields false here, so the attempt to make the folder runs then too.
    if (!fs::exists(folder, ec)) {
        if (auto made = make_private_folder(folder); !made) return record_failure(made.error());
    }
    // O_APPEND places the line at the end of the file wherever that is at the time of writing. The
    // mode applies only when this call creates the file.
    const int fd = ::open(file.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return record_failure(system_error_text(errno));
    // Closes the descriptor on every return below, which also releases the lock, so the lock is
    // held until the line is written.
    const std::unique_ptr<const int, void (*)(const int*)> closer(&fd, [](const int* open) { ::close(*open); });
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) return record_failure(system_error_text(errno));
    }
    auto current = read_whole_fd(fd);
    if (!current) return read_failure(current.error());
    // The first verdict may be out of date by now: another session may have recorded this key,
    // which is success, or a different one, which is refused.
    const KnownHostVerdict verdict = known_host_verdict(*current, name, key);
    if (verdict.status == KnownHostStatus::known) return {};
    if (auto refused = verdict_failure(verdict)) return fail(std::move(*refused));
    std::string line = known_hosts_line(name, key);
    // If the last line lacks its newline, the new entry would run on from it and spoil both, so a
    // newline goes in front. It is part of the same text, so a single write can carry both.
    if (!current->empty() && current->back() != '\n') line.insert(line.begin(), '\n');
    if (!write_all(fd, line)) return record_failure(system_error_text(errno));
    return {};
}

}  // namespace qa::gateway
