// The known-hosts rules on their own, without a server: which lines of the
// user's file name a host (plain, patterns, negations, hashed names, ports),
// what a presented key is to them, the algorithms asked for, the line written
// on first contact, and the texts a refusal gives.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "qa/gateway/known_hosts.hpp"
#include "support/fake_env.hpp"
#include "support/files.hpp"

namespace qa::gateway {
namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::StartsWith;

// Public keys made by ssh-keygen, with the fingerprints `ssh-keygen -l` prints for them.
const std::string ed25519 = "AAAAC3NzaC1lZDI1NTE5AAAAICDcBQ6oNXJxJoflzhQOWWblinDf9GsL3TPeo6zyBCT6";
const std::string ed25519_fingerprint = "SHA256:+811A1Yjowmw5ohLLxmbD3IFFXJK6gN/W1uqzJfTpGw";
// Same type as the key above but a different key, which is what separates a changed key from one
// of another type.
const std::string other_ed25519 = "AAAAC3NzaC1lZDI1NTE5AAAAINLuOnbQ9p7U9h7OITuNUnggF6KC407uJKpA04/g0oqT";
const std::string ecdsa =
    "AAAAE2VjZHNhLXNoYTItbmlzdHAyNTYAAAAIbmlzdHAyNTYAAABBBL6Bka7sGyvZMdEkff6ykUioRBWnZUhlmYwB8UVaCgPq5m7mUz+dId/ag+"
    "z4uZJ8AofqEesRcP9WahZgsUJI3Q0=";
const std::string rsa =
    "AAAAB3NzaC1yc2EAAAADAQABAAABgQC0H2r7lVd74U0RMfaXbT/ggqOmh5zGNED78n2fVh75+qoPc+od70Cr5u7neWjZJzhCVDuZ1gugzVawND3"
    "Xsia/hf+BKEGEngf3w+TtEKknVre1eEt16io5f4/aVwLVYbnI4xURV6WiZao9RWZGx3xqliJBX7i1V07AIWSZC70ujLYQYrcmCKcFITunZtGZZvT"
    "DpYXYi415Icd8i7vCdOPZMbKycFchlX40hMn7F5dSd4AiHqyB9rIQF7VvH70VdIb6al1hCj/7FAlfBvzK2wtO6Ty1IxeE7J14P8T2XFaxONKY0zN"
    "Zj2ib8ip6cXuL461WrnMH3KPSv1zZu21wHlrEmIfz94CuG6C5r8DdGcs7ED1bLPpqSgixdAwSFsxyZG7NFQOm4ebs9foGk3qcfwXLhKTm4FUb/N+"
    "3nCo+BotV8Q7IrYCY2C2BHBJuWdn0wISQHTAfR8YHp/ESKuFK2oTqMyX5mXfEzJvqfG3MEVSr/CrV6XVgH9O4tpUTdWKJLQs=";
const std::string rsa_fingerprint = "SHA256:DuxFCnYN91zC2mG1Hnvd8ZF3ZWi4l+juFJxQChw/k3U";
// `ssh-keygen -H` of "example.org <ed25519>" and "[example.org]:2222 <rsa>".
const std::string hashed_example_org = "|1|rDakl+kYV2GpWV+zlr5qftifFHs=|x278aCFpi0ZqBEgr2xi7HXhq1VI=";
// The hash covers the bracketed name with its port, so it can match only a lookup for
// "[example.org]:2222", not one for "example.org".
const std::string hashed_example_org_2222 = "|1|YlsW7o/wLuLg4++uWekeLfPU9i8=|FlUVr15kvF3IaZt1MfmQGoyOMvc=";

// Text that is not base64 gives a key with an empty blob, so a damaged constant shows up in the
// comparisons, not here.
HostKey key(const std::string& base64) { return HostKey::from_base64(base64); }

TEST(KnownHostKeys, TypeFingerprintAndLineAreOpenSshs) {
    EXPECT_EQ(key(ed25519).type(), "ssh-ed25519");
    EXPECT_EQ(key(ecdsa).type(), "ecdsa-sha2-nistp256");
    EXPECT_EQ(key(rsa).type(), "ssh-rsa");
    EXPECT_EQ(key(ed25519).fingerprint(), ed25519_fingerprint);
    EXPECT_EQ(key(rsa).fingerprint(), rsa_fingerprint);
    EXPECT_EQ(key(rsa).base64(), rsa);
    EXPECT_EQ(known_hosts_line("[h.example]:2222", key(ed25519)), "[h.example]:2222 ssh-ed25519 " + ed25519 + "\n");
    EXPECT_TRUE(key("not base64!").blob.empty());
}

// The brackets keep the port apart from an address that has colons of its own, as in "[::1]:2200".
// Lookups and recorded lines both have to use this form, or a host on another port would not find
// its own line.
TEST(KnownHostNames, PortTwentyTwoIsTheHostAloneAnyOtherIsBracketed) {
    EXPECT_EQ(known_host_name("example.org", 22), "example.org");
    EXPECT_EQ(known_host_name("example.org", 2222), "[example.org]:2222");
    EXPECT_EQ(known_host_name("::1", 2200), "[::1]:2200");
}

// Whether a line's host field names the host (the key on it being the host's own).
TEST(KnownHostVerdicts, EachWayALineCanNameTheHost) {
    struct Case {
        const char* what;
        std::string hosts;
        std::string name;
        bool names_it;
    };
    // Case is written out for each element because a loop over a braced list has to deduce one
    // type from it. In the negation case both patterns match example.org, and the negated one
    // wins. In the case about upper and lower case both sides are mixed, so folding only the file
    // or only the name would not pass.
    for (const Case& c : {
             Case{"the host's own name", "example.org", "example.org", true},
             Case{"another host", "other.example", "example.org", false},
             Case{"a list of names", "a.example,example.org", "example.org", true},
             Case{"a star pattern", "*.org", "example.org", true},
             Case{"a question mark pattern", "exam?le.org", "example.org", true},
             Case{"a negated name beside a pattern that matches", "!example.org,*.org", "example.org", false},
             Case{"names in another case", "EXAMPLE.Org", "example.ORG", true},
             Case{"port 22 is not another port", "[example.org]:2222", "example.org", false},
             Case{"another port by its bracketed name", "[example.org]:2222", "[example.org]:2222", true},
             Case{"a hashed name", hashed_example_org, "example.org", true},
             Case{"a hashed name of another host", hashed_example_org, "example.com", false},
         }) {
        // The recorded and presented keys are the same, so the verdict depends on the host field
        // alone, and a line that does not name the host leaves it unknown.
        const KnownHostVerdict verdict =
            known_host_verdict(c.hosts + " ssh-ed25519 " + ed25519 + "\n", c.name, key(ed25519));
        EXPECT_EQ(verdict.status, c.names_it ? KnownHostStatus::known : KnownHostStatus::unknown) << c.what;
    }
    EXPECT_EQ(
        known_host_verdict(hashed_example_org_2222 + " ssh-rsa " + rsa + "\n", "[example.org]:2222", key(rsa)).status,
        KnownHostStatus::known);
}

// Lines that do not record a key of the host are passed over, the rest still read.
TEST(KnownHostVerdicts, LinesThatAreNoKeyOfTheHostAreSkipped) {
    const std::string plain_line = "example.org ssh-ed25519 " + ed25519;
    struct Case {
        const char* what;
        std::string file;
        bool known;
    };
    // A skipped line neither stops the reading nor counts against the key. "example.org ssh-rsa"
    // followed by an ed25519 key names the host but contradicts the type inside the key, so the
    // expected answer is unknown, not other_type. The carriage return of a Windows line end must
    // not be taken as part of the key text.
    for (const Case& c : {
             Case{"nothing recorded", "", false},
             Case{"no final line feed", plain_line, true},
             Case{"Windows line ends", plain_line + "\r\n", true},
             Case{"a comment that looks like a line", "# " + plain_line + "\n", false},
             Case{"unreadable lines before the host's", "garbage\nexample.org ssh-foo AAAA\n" + plain_line + "\n",
                  true},
             Case{"a type that is not the key's", "example.org ssh-rsa " + ed25519 + "\n", false},
             Case{"a certificate authority is not the host's key",
                  "@cert-authority *.org ssh-ed25519 " + ed25519 + "\n", false},
         }) {
        EXPECT_EQ(known_host_verdict(c.file, "example.org", key(ed25519)).status,
                  c.known ? KnownHostStatus::known : KnownHostStatus::unknown)
            << c.what;
    }
}

struct VerdictCase {
    const char* what;
    std::string file;
    std::string presented;
    KnownHostStatus status;
    // Types recorded for the host, in the order the algorithms are asked for, not the order of the
    // file.
    std::vector<std::string> recorded;
};

// The verdicts have an order of weight. A revoked mark wins even over a line that records the same
// key for the host. A matching key is known even beside a recorded key of another type. A
// different key of the presented type makes it changed, and other_type is left for a host that has
// keys recorded but none of the presented type.
TEST(KnownHostVerdicts, AKeyIsKnownChangedOfAnotherTypeOrRevoked) {
    const std::string wrong_ed25519 = "example.org ssh-ed25519 " + other_ed25519 + "\n";
    const std::string right_rsa = "example.org ssh-rsa " + rsa + "\n";
    const std::string right_ecdsa = "example.org ecdsa-sha2-nistp256 " + ecdsa + "\n";
    // In the third case right_rsa comes first in the file, yet ssh-ed25519 comes first in the
    // recorded types. The revoked case expects no types at all, although its second line records
    // one for the host.
    const std::vector<VerdictCase> cases = {
        {"another key of the same type", wrong_ed25519, ed25519, KnownHostStatus::changed, {"ssh-ed25519"}},
        {"several keys, the presented one among them",
         wrong_ed25519 + right_rsa,
         rsa,
         KnownHostStatus::known,
         {"ssh-ed25519", "ssh-rsa"}},
        {"several keys, the presented type recorded with another key",
         right_rsa + wrong_ed25519,
         ed25519,
         KnownHostStatus::changed,
         {"ssh-ed25519", "ssh-rsa"}},
        {"only an RSA key recorded, an ed25519 key presented",
         right_rsa,
         ed25519,
         KnownHostStatus::other_type,
         {"ssh-rsa"}},
        {"RSA and ECDSA recorded, in the order they are asked for",
         right_rsa + right_ecdsa,
         ed25519,
         KnownHostStatus::other_type,
         {"ecdsa-sha2-nistp256", "ssh-rsa"}},
        {"revoked under a pattern that does not name the host",
         "@revoked other.example ssh-ed25519 " + ed25519 + "\n" + "example.org ssh-ed25519 " + ed25519 + "\n",
         ed25519,
         KnownHostStatus::revoked,
         {}},
    };
    for (const VerdictCase& c : cases) {
        SCOPED_TRACE(c.what);
        const KnownHostVerdict verdict = known_host_verdict(c.file, "example.org", key(c.presented));
        EXPECT_EQ(verdict.status, c.status);
        EXPECT_EQ(verdict.recorded_types, c.recorded);
    }
    EXPECT_THAT(recorded_key_types(right_rsa + wrong_ed25519, "example.org"), ElementsAre("ssh-ed25519", "ssh-rsa"));
    EXPECT_THAT(recorded_key_types(right_rsa, "example.com"), IsEmpty());
}

// In SSH the client's order decides which host key algorithm is used among those the server also
// has. Asking for recorded types first makes the server present a key that can be compared; with
// ssh-ed25519 first, a host recorded only under ssh-rsa could present an ed25519 key and be
// refused as other_type.
TEST(KnownHostAlgorithms, RecordedTypesComeFirstAndRsaSignsWithSha2First) {
    struct Case {
        std::vector<std::string> recorded;
        std::string expected;
    };
    const std::string rest_after_rsa = "ssh-ed25519,ecdsa-sha2-nistp256,ecdsa-sha2-nistp384,ecdsa-sha2-nistp521";
    // A recorded ssh-rsa stands for three signature algorithms, so it moves rsa-sha2-512,
    // rsa-sha2-256 and ssh-rsa to the front together. Given ssh-rsa before ecdsa-sha2-nistp256,
    // the result still starts with the ECDSA type: recorded types keep the default order among
    // themselves. The types that are not recorded follow, so a host can still offer one of them.
    for (const Case& c : {
             Case{{},
                  "ssh-ed25519,ecdsa-sha2-nistp256,ecdsa-sha2-nistp384,ecdsa-sha2-nistp521,rsa-sha2-512,rsa-sha2-256,"
                  "ssh-rsa"},
             Case{{"ssh-rsa"}, "rsa-sha2-512,rsa-sha2-256,ssh-rsa," + rest_after_rsa},
             Case{{"ssh-rsa", "ecdsa-sha2-nistp256"},
                  "ecdsa-sha2-nistp256,rsa-sha2-512,rsa-sha2-256,ssh-rsa,ssh-ed25519,ecdsa-sha2-nistp384,"
                  "ecdsa-sha2-nistp521"},
             // DSA only where a host is still recorded under it.
             Case{{"ssh-dss"},
                  "ssh-dss,ssh-ed25519,ecdsa-sha2-nistp256,ecdsa-sha2-nistp384,ecdsa-sha2-nistp521,"
                  "rsa-sha2-512,rsa-sha2-256,ssh-rsa"},
         }) {
        EXPECT_EQ(host_key_algorithms(c.recorded), c.expected) << testing::PrintToString(c.recorded);
    }
}

// GoogleTest builds a new fixture object for each test, so each has a FakeEnvironment of its own
// to take the home folder from.
class KnownHostsFile : public testing::Test {
protected:
    fs::path file() const { return env_.home() / ".ssh" / "known_hosts"; }
    test::FakeEnvironment env_;
};

TEST_F(KnownHostsFile, FirstContactMakesAPrivateFolderAndFileWithOneLine) {
    ASSERT_TRUE(check_and_record_host_key(file(), "[h.example]:2222", key(ed25519)));
    EXPECT_EQ(test::mode_of(file().parent_path()), 0700u);
    EXPECT_EQ(test::mode_of(file()), 0600u);
    EXPECT_EQ(test::read_file(file()), "[h.example]:2222 ssh-ed25519 " + ed25519 + "\n");
    // Known now: nothing more is written.
    ASSERT_TRUE(check_and_record_host_key(file(), "[h.example]:2222", key(ed25519)));
    EXPECT_EQ(test::read_file(file()), "[h.example]:2222 ssh-ed25519 " + ed25519 + "\n");
}

TEST_F(KnownHostsFile, TheAlgorithmsAskedForFollowWhatTheFileRecordsForTheHost) {
    const std::string everything = host_key_algorithms({});
    // A missing file means that nothing is recorded; it is not an error.
    EXPECT_EQ(host_key_algorithms_for(file(), "h.example"), everything) << "no file";
    test::write_file(file(), "h.example ssh-rsa " + rsa + "\nother.example ecdsa-sha2-nistp256 " + ecdsa + "\n");
    EXPECT_EQ(host_key_algorithms_for(file(), "h.example"), host_key_algorithms({"ssh-rsa"}));
    EXPECT_EQ(host_key_algorithms_for(file(), "[h.example]:2222"), everything) << "another port";
}

TEST_F(KnownHostsFile, ANewHostIsAppendedOnALineOfItsOwn) {
    // Ends without a line feed. Appending directly would glue the new host name to the end of the
    // RSA key and spoil both lines, so the expected file has a line feed between them.
    const std::string before = "# mine\n@cert-authority *.org ssh-rsa " + rsa + "\nother.example ssh-rsa " + rsa;
    test::write_file(file(), before);
    ASSERT_TRUE(check_and_record_host_key(file(), "h.example", key(ed25519)));
    EXPECT_EQ(test::read_file(file()), before + "\nh.example ssh-ed25519 " + ed25519 + "\n");
}

TEST_F(KnownHostsFile, RefusalsNameWhatWasRecordedAndWhatWasPresentedBeforeTheAlarm) {
    struct Case {
        const char* what;
        std::string recorded;
        std::string presented;
        std::vector<std::string> parts_in_order;
    };
    const std::string name = "[h.example]:2222";
    const std::string path = file().string();
    // The expected text follows the verdict: RSA recorded and ed25519 presented is another type,
    // other_ed25519 recorded is a changed key, and the @revoked line covers this host through its
    // star. In the case with several types the file has ssh-rsa first, but the message lists
    // ecdsa-sha2-nistp256 first. The name in the ssh-keygen command is quoted, since a shell may
    // treat its brackets as a pattern.
    for (const Case& c : {
             Case{"a host that offers none of the recorded types",
                  name + " ssh-rsa " + rsa + "\n",
                  ed25519,
                  {"ssh host key verification failed for " + name + ": it is recorded in " + path +
                       " with a key of type ssh-rsa, and it offers none of that type: it presented an ssh-ed25519 key "
                       "with the fingerprint " +
                       ed25519_fingerprint + ", which does not match the key recorded for it.",
                   "someone may be intercepting the connection", "ssh-keygen -R '" + name + "'"}},
             Case{"several recorded types",
                  name + " ssh-rsa " + rsa + "\n" + name + " ecdsa-sha2-nistp256 " + ecdsa + "\n",
                  ed25519,
                  {"with keys of the types ecdsa-sha2-nistp256, ssh-rsa, and it offers none of those types",
                   ed25519_fingerprint, "intercepting"}},
             Case{"a changed key",
                  name + " ssh-ed25519 " + other_ed25519 + "\n",
                  ed25519,
                  {"ssh host key verification failed for " + name +
                       ": the host key it presented (ssh-ed25519) does not "
                       "match the key recorded for it in " +
                       path,
                   ed25519_fingerprint, "intercepting"}},
             Case{"a revoked key",
                  "@revoked * ssh-ed25519 " + ed25519 + "\n",
                  ed25519,
                  {"ssh host key verification failed for " + name +
                   ": the host key it presented (ssh-ed25519) is "
                   "marked as revoked in " +
                   path}},
         }) {
        SCOPED_TRACE(c.what);
        test::write_file(file(), c.recorded);
        auto checked = check_and_record_host_key(file(), name, key(c.presented));
        ASSERT_FALSE(checked);
        // Each search starts where the last part ended, so the parts must appear in this order
        // without overlapping; a part found only earlier in the text counts as missing.
        std::size_t at = 0;
        for (const std::string& part : c.parts_in_order) {
            const std::size_t found = checked.error().find(part, at);
            ASSERT_NE(found, std::string::npos) << "missing or out of order: " << part << "\nin: " << checked.error();
            at = found + part.size();
        }
        // A refused key must not be recorded, or the next connection would take it as known.
        // Comparing the whole file also shows that the old lines were not removed.
        EXPECT_EQ(test::read_file(file()), c.recorded);
    }
}

TEST_F(KnownHostsFile, AFileThatCannotBeReadOrWrittenFailsInsteadOfTrusting) {
    // A folder at the file's path makes reading fail whatever the user's rights are, which file
    // modes would not do for root.
    fs::create_directories(file());
    auto checked = check_and_record_host_key(file(), "h.example", key(ed25519));
    ASSERT_FALSE(checked);
    EXPECT_THAT(checked.error(), StartsWith("failed to read known hosts file '" + file().string() + "': "));
    fs::remove_all(file().parent_path());

    // With a file where the folder should be, known_hosts cannot exist, yet the error expected is
    // about recording: the check gets past reading, and the failure comes when the new line is to
    // be stored. A key that cannot be recorded is refused, since later connections would have
    // nothing to compare with.
    test::write_file(file().parent_path(), "a file where the folder belongs");
    checked = check_and_record_host_key(file(), "h.example", key(ed25519));
    ASSERT_FALSE(checked);
    EXPECT_THAT(checked.error(), StartsWith("failed to record the ssh host key of h.example in '" + file().string()));
}

}  // namespace
}  // namespace qa::gateway
