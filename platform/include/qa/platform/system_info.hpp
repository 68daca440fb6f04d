// The system-information reader: what the dashboard knows about the local
// machine. One call reads everything into a plain snapshot; the callers turn
// it into texts (local system information) or percentages (system health).
//
// Every reader takes the folder that stands for "/" so that tests can lay out
// fixture files (proc/cpuinfo, etc/os-release, proc/self/mounts, ...) in a
// temporary folder. Nothing here fails: a fact that cannot be read stays
// absent, empty or zero.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qa::platform {

struct ProcessorInfo {
    // The "model name" of /proc/cpuinfo as written there; empty where the
    // kernel gives none (most ARM machines).
    std::string brand;
};

struct DiskInfo {
    // As the machine sees it, never prefixed with the reader's root folder.
    std::string mount_point;
    std::string file_system;
    std::uint64_t total_bytes = 0;
    // Space an unprivileged user may still fill (statvfs f_bavail).
    std::uint64_t available_bytes = 0;
};

struct SystemInfoSnapshot {
    // Absent when it cannot be read; an empty name is passed on as empty.
    std::optional<std::string> host_name;
    // PRETTY_NAME of os-release, e.g. "Debian GNU/Linux 12 (bookworm)".
    std::optional<std::string> long_os_version;
    // NAME of os-release, e.g. "Debian GNU/Linux".
    std::optional<std::string> os_name;
    // One entry per logical processor, in the kernel's order.
    std::vector<ProcessorInfo> processors;
    std::uint64_t total_memory_bytes = 0;
    std::uint64_t available_memory_bytes = 0;
    // Mounted disk file systems in mount order; the root "/" is always among
    // them when it can be measured, whatever its type (overlay in a container).
    std::vector<DiskInfo> disks;
    // Overall processor use in percent (0 to 100) between the first and the
    // last reading of /proc/stat during the call; the average since boot when
    // no clock tick passed in between. Absent when /proc/stat cannot be read.
    std::optional<double> cpu_usage_percent;
};

// Cumulative processor time of all processors, in clock ticks.
struct CpuTimes {
    std::uint64_t busy = 0;
    std::uint64_t total = 0;
};

inline const std::filesystem::path system_root{"/"};

SystemInfoSnapshot read_system_info(const std::filesystem::path& root = system_root);

// The parts of the snapshot on their own, for callers that need only one kind
// of fact or sample the processor times with a pause of their own.
std::vector<DiskInfo> read_disks(const std::filesystem::path& root = system_root);
std::optional<CpuTimes> read_cpu_times(const std::filesystem::path& root = system_root);

// Busy share of the ticks between two readings, in percent (0 to 100); 0 when
// no tick passed.
double cpu_usage_percent(const CpuTimes& earlier, const CpuTimes& later);

}  // namespace qa::platform
