/*
 * Checks how facts about the machine are read by putting made-up system files below a temporary
 * folder that takes the place of "/". A test writes the files it needs, calls read_system_info or
 * read_disks with that folder and compares the result; a file it does not write counts as missing,
 * which is how fallbacks are reached. Disk sizes are real even there, since they are measured on
 * the folders themselves, so they are only checked for plausible bounds. The arithmetic of the CPU
 * share is tested on plain numbers, and the last test reads the machine it runs on, where only the
 * presence of facts can be expected.
 */
#include "qa/platform/system_info.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace qa::platform {
namespace {

namespace fs = std::filesystem;

// The second model name has extra blanks on both sides, so equal brands show that they are
// trimmed. Tabs and trailing blanks are part of the input, and reformatting this text would change
// the test.
constexpr std::string_view two_processors = R"(processor	: 0
vendor_id	: GenuineIntel
model name	: Intel(R) Xeon(R) CPU @ 2.20GHz
cpu MHz		: 2200.000

processor	: 1
vendor_id	: GenuineIntel
model name	:   Intel(R) Xeon(R) CPU @ 2.20GHz  
cpu MHz		: 2200.000
)";

// MemAvailable is 5632 MiB, while free memory, buffers and cache add up to 3584 MiB, so taking the
// wrong source shows. The unit written as kB is 1024 bytes.
constexpr std::string_view meminfo = R"(MemTotal:       16777216 kB
MemFree:         1048576 kB
MemAvailable:    5767168 kB
Buffers:          524288 kB
Cached:          2097152 kB
)";

// A container's view: the root is an overlay, next to pseudo file systems.
constexpr std::string_view container_mounts = R"(overlay / overlay rw,relatime,lowerdir=/l,upperdir=/u 0 0
proc /proc proc rw,nosuid,nodev,noexec,relatime 0 0
tmpfs /dev tmpfs rw,nosuid,size=65536k,mode=755 0 0
sysfs /sys sysfs ro,nosuid,nodev,noexec,relatime 0 0
cgroup /sys/fs/cgroup cgroup2 ro,nosuid,nodev,noexec,relatime 0 0
/dev/vdb /data ext4 rw,relatime 0 0
/dev/vdc /gone ext4 rw,relatime 0 0
/dev/vdd /my\040files ext4 rw,relatime 0 0
overlay /var/lib/docker/merged overlay rw,relatime 0 0
/dev/vde /hidden ext4 rw,relatime 0 0
tmpfs /hidden tmpfs rw,relatime 0 0
)";

// A folder that stands for "/" and disappears with the test.
class FakeRoot : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X's, so it needs a string of its own that can be
        // changed.
        std::string pattern = (fs::temp_directory_path() / "qa-system-info-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root = pattern;
    }
    void TearDown() override { fs::remove_all(root); }

    // The path must not begin with a slash: joining an absolute path drops root, and the write
    // would go to the real system. An existing file is replaced, so one test can write several
    // versions in turn.
    void write(const std::string& relative, std::string_view text) {
        const auto path = root / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }

    fs::path root;
};

TEST_F(FakeRoot, ReadsEveryFactFromItsFile) {
    write("proc/sys/kernel/hostname", "studio\n");
    write("etc/os-release",
          "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n");
    write("proc/cpuinfo", two_processors);
    write("proc/meminfo", meminfo);
    write("proc/self/mounts", "/dev/vda / ext4 rw,relatime 0 0\n");

    const auto snapshot = read_system_info(root);

    EXPECT_EQ(snapshot.host_name, "studio");
    EXPECT_EQ(snapshot.long_os_version, "Debian GNU/Linux 12 (bookworm)");
    EXPECT_EQ(snapshot.os_name, "Debian GNU/Linux");
    ASSERT_EQ(snapshot.processors.size(), 2u);
    EXPECT_EQ(snapshot.processors[0].brand, "Intel(R) Xeon(R) CPU @ 2.20GHz");
    EXPECT_EQ(snapshot.processors[1].brand, "Intel(R) Xeon(R) CPU @ 2.20GHz");
    EXPECT_EQ(snapshot.total_memory_bytes, 16ULL << 30);
    EXPECT_EQ(snapshot.available_memory_bytes, 5632ULL << 20);
    ASSERT_EQ(snapshot.disks.size(), 1u);
    EXPECT_EQ(snapshot.disks[0].mount_point, "/");
    // Measured on the file system that holds the temporary folder, so no exact size can be
    // expected.
    EXPECT_GT(snapshot.disks[0].total_bytes, 0u);
    EXPECT_LE(snapshot.disks[0].available_bytes, snapshot.disks[0].total_bytes);
}

TEST_F(FakeRoot, MissingFilesLeaveFactsAbsent) {
    const auto snapshot = read_system_info(root);

    EXPECT_FALSE(snapshot.host_name) << "a fixture root without the file must not fall back to this machine's name";
    EXPECT_FALSE(snapshot.long_os_version);
    EXPECT_FALSE(snapshot.os_name);
    EXPECT_TRUE(snapshot.processors.empty());
    // Memory is a plain number with zero for unknown, whereas the names and the CPU share are
    // optional and stay empty.
    EXPECT_EQ(snapshot.total_memory_bytes, 0u);
    EXPECT_EQ(snapshot.available_memory_bytes, 0u);
    EXPECT_TRUE(snapshot.disks.empty());
    EXPECT_FALSE(snapshot.cpu_usage_percent);
}

TEST_F(FakeRoot, HostName) {
    struct Case {
        // Names the fault that a failing case points to, not the behaviour it expects.
        std::string what_goes_wrong;
        std::string file;
        std::string expected;
    };
    // A file with only a line feed gives a name that is present and empty; that differs from a
    // missing file, which gives no name.
    const std::vector<Case> cases{
        {"the line feed stays in the name", "studio\n", "studio"},
        {"an empty name is taken for a missing one", "\n", ""},
    };
    for (const auto& c : cases) {
        write("proc/sys/kernel/hostname", c.file);
        EXPECT_EQ(read_system_info(root).host_name, c.expected) << c.what_goes_wrong;
    }
}

TEST_F(FakeRoot, OsRelease) {
    struct Case {
        std::string what_goes_wrong;
        std::string file;
        std::optional<std::string> long_version;
        std::optional<std::string> name;
    };
    // The escapes follow shell rules: \" becomes a quote and \$ a dollar sign, giving My "best"
    // $OS. A key may be indented and followed by blanks, as NAME is in the fifth case. An empty
    // PRETTY_NAME counts as absent, unlike an empty host name, so that a caller can turn to the
    // name instead.
    const std::vector<Case> cases{
        {"double quotes are kept", "PRETTY_NAME=\"Fedora Linux 40 (Workstation Edition)\"\nNAME=\"Fedora Linux\"\n",
         "Fedora Linux 40 (Workstation Edition)", "Fedora Linux"},
        {"single quotes are kept", "PRETTY_NAME='Alpine Linux v3.20'\nNAME='Alpine Linux'\n", "Alpine Linux v3.20",
         "Alpine Linux"},
        {"an unquoted value is lost", "NAME=Arch\nPRETTY_NAME=Arch Linux\n", "Arch Linux", "Arch"},
        {"escapes inside double quotes are not undone", "PRETTY_NAME=\"My \\\"best\\\" \\$OS\"\n", "My \"best\" $OS",
         std::nullopt},
        {"comments and blank lines are read as keys", "# PRETTY_NAME=\"commented\"\n\n  NAME=\"Debian\"  \n",
         std::nullopt, "Debian"},
        {"an empty PRETTY_NAME hides the name fallback", "PRETTY_NAME=\"\"\nNAME=\"Debian\"\n", std::nullopt, "Debian"},
    };
    for (const auto& c : cases) {
        write("etc/os-release", c.file);
        const auto snapshot = read_system_info(root);
        EXPECT_EQ(snapshot.long_os_version, c.long_version) << c.what_goes_wrong;
        EXPECT_EQ(snapshot.os_name, c.name) << c.what_goes_wrong;
    }
}

TEST_F(FakeRoot, OsReleaseFallsBackToUsrLib) {
    // etc/os-release is not written here, so the second place is read.
    write("usr/lib/os-release", "PRETTY_NAME=\"Ubuntu 24.04 LTS\"\n");
    EXPECT_EQ(read_system_info(root).long_os_version, "Ubuntu 24.04 LTS");
}

TEST_F(FakeRoot, ProcessorsWithoutModelNameKeepAnEmptyBrand) {
    // Each "processor" line makes an entry, whether or not a model name follows, so the count
    // stays right.
    write("proc/cpuinfo", "processor\t: 0\nBogoMIPS\t: 50.00\n\nprocessor\t: 1\nBogoMIPS\t: 50.00\n");
    const auto snapshot = read_system_info(root);
    ASSERT_EQ(snapshot.processors.size(), 2u);
    EXPECT_EQ(snapshot.processors[0].brand, "");
}

TEST_F(FakeRoot, ProcessorsAreCountedFromStatWhenCpuinfoListsNone) {
    write("proc/cpuinfo", "vendor_id\t: IBM/S390\n");
    // Only the numbered lines cpu0 and cpu1 count; taking the total in the line "cpu" for a
    // processor would give three.
    write("proc/stat", "cpu  10 0 10 80 0 0 0 0 0 0\ncpu0 5 0 5 40 0 0 0 0 0 0\ncpu1 5 0 5 40 0 0 0 0 0 0\nintr 1\n");
    EXPECT_EQ(read_system_info(root).processors.size(), 2u);
}

TEST_F(FakeRoot, AvailableMemoryWithoutMemAvailableIsFreePlusCache) {
    write("proc/meminfo", "MemTotal: 4096 kB\nMemFree: 1024 kB\nBuffers: 512 kB\nCached: 256 kB\n");
    const auto snapshot = read_system_info(root);
    EXPECT_EQ(snapshot.total_memory_bytes, 4096u * 1024);
    // 1024 + 512 + 256 = 1792 kB, or 1835008 bytes.
    EXPECT_EQ(snapshot.available_memory_bytes, (1024u + 512 + 256) * 1024);
}

TEST_F(FakeRoot, DisksKeepTheOverlayRootAndSkipPseudoFileSystems) {
    write("proc/self/mounts", container_mounts);
    // The folders of the pseudo file systems exist as well, so these mounts are left out for their
    // type and not for want of a folder. The same goes for the second overlay, since an overlay is
    // kept only as the root. "my files" is written in the mounts file with \040, the octal code of
    // a space.
    for (const auto* folder : {"proc", "dev", "sys/fs/cgroup", "data", "my files", "var/lib/docker/merged", "hidden"})
        fs::create_directories(root / folder);

    std::vector<std::string> mount_points;
    for (const auto& disk : read_disks(root)) {
        mount_points.push_back(disk.mount_point);
        EXPECT_GT(disk.total_bytes, 0u) << disk.mount_point;
    }

    // "/gone" has no folder to measure; "/hidden" is covered by a later tmpfs.
    EXPECT_EQ(mount_points, (std::vector<std::string>{"/", "/data", "/my files"}));
}

TEST_F(FakeRoot, CpuUsageSinceBootWhenNoTickPassed) {
    // The file does not change between two readings, so no tick passes and the counts since boot
    // are used. They add up to 1000, of which 700 idle and 100 waiting for input or output are not
    // busy: 200 of 1000 is 20 percent.
    write("proc/stat", "cpu  100 0 100 700 100 0 0 0 0 0\ncpu0 100 0 100 700 100 0 0 0 0 0\n");
    const auto snapshot = read_system_info(root);
    ASSERT_TRUE(snapshot.cpu_usage_percent);
    EXPECT_DOUBLE_EQ(*snapshot.cpu_usage_percent, 20.0);
}

TEST(CpuUsagePercent, BusyShareOfTheTicksBetweenReadings) {
    struct Case {
        std::string what_goes_wrong;
        // Each pair is the busy ticks, then all ticks.
        CpuTimes earlier, later;
        double expected;
    };
    // In the first case 150 - 100 = 50 busy ticks out of 1100 - 1000 = 100 give 50 percent. In the
    // third the busy count fell by 100, and the share is held at 0 instead of becoming -100.
    const std::vector<Case> cases{
        {"the share is not taken between the readings", {100, 1000}, {150, 1100}, 50.0},
        {"no tick passed divides by zero", {100, 1000}, {100, 1000}, 0.0},
        {"counters that went back give a negative share", {500, 1000}, {400, 1100}, 0.0},
        {"a fully busy interval is not 100", {0, 0}, {300, 300}, 100.0},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(cpu_usage_percent(c.earlier, c.later), c.expected) << c.what_goes_wrong;
}

TEST(RealMachine, FindsProcessorsMemoryAndADisk) {
    // Without an argument the real root is read.
    const auto snapshot = read_system_info();

    EXPECT_FALSE(snapshot.processors.empty());
    EXPECT_GT(snapshot.total_memory_bytes, 0u);
    EXPECT_FALSE(snapshot.disks.empty());

    // Names and usage depend on the machine, so they are printed for a person to look at and not
    // checked; -1 stands for a usage that could not be read.
    std::cout << "host name: " << snapshot.host_name.value_or("<none>") << "\n"
              << "long os version: " << snapshot.long_os_version.value_or("<none>") << "\n"
              << "os name: " << snapshot.os_name.value_or("<none>") << "\n"
              << "processors: " << snapshot.processors.size() << " x \""
              << (snapshot.processors.empty() ? "" : snapshot.processors.front().brand) << "\"\n"
              << "memory: " << snapshot.total_memory_bytes << " total, " << snapshot.available_memory_bytes
              << " available\n"
              << "cpu usage: " << snapshot.cpu_usage_percent.value_or(-1) << "%\n";
    for (const auto& disk : snapshot.disks)
        std::cout << "disk: " << disk.mount_point << " (" << disk.file_system << ") " << disk.available_bytes << " of "
                  << disk.total_bytes << " available\n";
}

}  // namespace
}  // namespace qa::platform
