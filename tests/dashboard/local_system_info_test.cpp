/*
 * Checks how a snapshot of machine facts becomes the short texts of the system information record,
 * including what appears when facts are missing. The snapshots are built by hand, so the results
 * do not depend on the computer that runs the tests. Most tests pass a table of cases to one
 * shared loop, which starts from a machine with every fact known, lets the case change it,
 * converts it and compares a single text. The size formatting and the JSON form of the record are
 * tested directly, without that loop.
 */
#include "qa/dashboard/local_system_info.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "qa/record_json.hpp"

namespace qa::dashboard {
namespace {

using platform::DiskInfo;
using platform::ProcessorInfo;
using platform::SystemInfoSnapshot;

constexpr std::uint64_t GiB = 1024ULL * 1024 * 1024;
constexpr std::uint64_t TiB = 1024 * GiB;

// The first member is worded as the fault that a failing comparison would reveal, because it is
// printed only then; arrange changes the snapshot in place.
struct Case {
    std::string what_goes_wrong;
    std::function<void(SystemInfoSnapshot&)> arrange;
    std::string expected;
};

// A machine on which every fact is known; each case spoils or changes one.
SystemInfoSnapshot known_machine() {
    SystemInfoSnapshot snapshot;
    snapshot.host_name = "studio";
    snapshot.long_os_version = "Debian GNU/Linux 12 (bookworm)";
    snapshot.os_name = "Debian GNU/Linux";
    // One entry stands for one logical core, so two equal brands read as a single processor with
    // two cores.
    snapshot.processors = {{"AMD EPYC 7B13"}, {"AMD EPYC 7B13"}};
    snapshot.total_memory_bytes = 16 * GiB;
    snapshot.available_memory_bytes = 8 * GiB;
    // Mount point, file system, total bytes, free bytes, in that order.
    snapshot.disks = {{"/", "ext4", 100 * GiB, 40 * GiB}};
    return snapshot;
}

// Field can be any callable that picks one text out of the payload, which lets each test pass a
// lambda.
template <class Field>
void check_cases(const std::vector<Case>& cases, Field field) {
    for (const auto& c : cases) {
        // Taken anew for each case, so what one case spoils cannot reach the next.
        auto snapshot = known_machine();
        c.arrange(snapshot);
        EXPECT_EQ(field(local_system_info_from(snapshot)), c.expected) << c.what_goes_wrong;
    }
}

// The unit is chosen from the byte count before rounding. One byte below 1 TiB is still shown in
// GB, and 1023.999... rounds to "1024.0 GB"; only a full TiB switches to "1.0 TB".
TEST(SizeText, EachSizeChoosesItsOwnUnit) {
    const std::vector<std::pair<std::uint64_t, std::string>> cases{
        {0, "0.0 GB"},          {16 * GiB, "16.0 GB"}, {11 * GiB / 2, "5.5 GB"}, {200 * GiB, "200.0 GB"},
        {TiB - 1, "1024.0 GB"}, {TiB, "1.0 TB"},       {5 * TiB / 2, "2.5 TB"},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(size_text(bytes), text) << bytes << " bytes";
}

// "Unknown" stands for a name that could not be read. A name that was read and is empty is passed
// on as it is.
TEST(LocalSystemInfo, ComputerName) {
    check_cases(
        {
            {"the host name is not passed on", [](auto&) {}, "studio"},
            {"an empty host name turns into Unknown", [](auto& s) { s.host_name = ""; }, ""},
            {"a missing host name does not become Unknown", [](auto& s) { s.host_name.reset(); }, "Unknown"},
        },
        [](const LocalSystemInfoPayload& p) { return p.computer_name; });
}

// The long version comes first, then the plain system name, and "Unknown" only when both are
// missing.
TEST(LocalSystemInfo, OperatingSystem) {
    check_cases(
        {
            {"the long version is not preferred", [](auto&) {}, "Debian GNU/Linux 12 (bookworm)"},
            {"no fallback to the system name", [](auto& s) { s.long_os_version.reset(); }, "Debian GNU/Linux"},
            {"neither fact read is not Unknown",
             [](auto& s) {
                 s.long_os_version.reset();
                 s.os_name.reset();
             },
             "Unknown"},
        },
        [](const LocalSystemInfoPayload& p) { return p.operating_system; });
}

// The brand comes from the first processor alone and the count from the length of the list. With a
// first brand that is blank after trimming, only the count is shown, even if a later entry has a
// name; an empty list gives "Unknown" and not "0 logical cores".
TEST(LocalSystemInfo, Cpu) {
    check_cases(
        {
            {"brand and count are not combined", [](auto&) {}, "AMD EPYC 7B13 (2 logical cores)"},
            {"the brand is not trimmed", [](auto& s) { s.processors = {{"  Apple M2 Pro \n"}}; },
             "Apple M2 Pro (1 logical cores)"},
            {"a blank brand does not give the count form",
             [](auto& s) { s.processors = std::vector<ProcessorInfo>(10, ProcessorInfo{" "}); }, "10 logical cores"},
            {"only the first brand should count",
             [](auto& s) {
                 s.processors = {{""}, {"Other"}};
             },
             "2 logical cores"},
            {"no processors is not Unknown", [](auto& s) { s.processors.clear(); }, "Unknown"},
        },
        [](const LocalSystemInfoPayload& p) { return p.cpu; });
}

// A zero counts as not known. Without the available figure the total still stands alone, but
// without a total the text is "Unknown", even though 8 GiB available remain in the snapshot.
TEST(LocalSystemInfo, Memory) {
    check_cases(
        {
            {"the two-size form is wrong", [](auto& s) { s.available_memory_bytes = 11 * GiB / 2; },
             "16.0 GB total / 5.5 GB available"},
            {"zero available memory does not give the one-size form", [](auto& s) { s.available_memory_bytes = 0; },
             "16.0 GB total"},
            {"zero total memory is not Unknown", [](auto& s) { s.total_memory_bytes = 0; }, "Unknown"},
        },
        [](const LocalSystemInfoPayload& p) { return p.memory; });
}

TEST(LocalSystemInfo, AvailableStorage) {
    check_cases(
        {
            {"a 1 TiB disk does not mix its units",
             [](auto& s) {
                 // Each figure picks its own unit, so free space in GB can stand beside a total in
                 // TB.
                 s.disks = {{"/", "ext4", TiB, 200 * GiB}};
             },
             "200.0 GB free / 1.0 TB total"},
            {"the root disk is not chosen over earlier disks",
             [](auto& s) {
                 // The root is second and has another file system type, so neither the position in
                 // the list nor the type may decide.
                 s.disks = {{"/boot", "ext4", GiB, GiB / 2}, {"/", "overlay", 100 * GiB, 40 * GiB}};
             },
             "40.0 GB free / 100.0 GB total"},
            {R"(a root written as "//./" is not taken for the root)",
             [](auto& s) {
                 // The mount point has to be normalised before it is compared with "/"; otherwise
                 // /data, being first, would be chosen.
                 s.disks = {{"/data", "ext4", 2 * GiB, GiB}, {"//./", "ext4", 100 * GiB, 40 * GiB}};
             },
             "40.0 GB free / 100.0 GB total"},
            {"no root mount does not fall back to the first disk",
             [](auto& s) {
                 // Without a root the first disk is taken, not the largest and not the sum: 1 of 2
                 // GiB is expected, although /srv is bigger.
                 s.disks = {{"/data", "ext4", 2 * GiB, GiB}, {"/srv", "xfs", 4 * GiB, GiB}};
             },
             "1.0 GB free / 2.0 GB total"},
            {"no disk is not Unknown", [](auto& s) { s.disks.clear(); }, "Unknown"},
        },
        [](const LocalSystemInfoPayload& p) { return p.available_storage; });
}

// The payload is filled by position, and the encoded text is compared as a string without being
// parsed first, so a reordered field would show up.
TEST(LocalSystemInfo, EncodesCamelCaseFieldsInDeclarationOrder) {
    LocalSystemInfoPayload payload{"studio", "Debian GNU/Linux 12 (bookworm)", "AMD EPYC 7B13 (2 logical cores)",
                                   "16.0 GB total / 5.5 GB available", "200.0 GB free / 1.0 TB total"};
    EXPECT_EQ(record_json::encode_record(payload),
              R"json({"computerName":"studio","operatingSystem":"Debian GNU/Linux 12 (bookworm)",)json"
              R"json("cpu":"AMD EPYC 7B13 (2 logical cores)","memory":"16.0 GB total / 5.5 GB available",)json"
              R"json("availableStorage":"200.0 GB free / 1.0 TB total"})json");
}

}  // namespace
}  // namespace qa::dashboard
