/*
 * Turns one reading of the machine into the display texts of the system information.
 * get_local_system_info takes the reading, and local_system_info_from formats it without going
 * back to the system, so the same snapshot gives the same texts. A value the reading lacks becomes
 * "Unknown" or is left out of its line.
 */
#include "qa/dashboard/local_system_info.hpp"

#include <charconv>

#include "qa/text.hpp"

namespace qa::dashboard {
namespace {

constexpr std::string_view unknown = "Unknown";

// Paths are equal by their components, so "//" and "/./" are the root as well.
bool is_root_path(std::string_view path) {
    if (!path.starts_with('/')) return false;
    while (!path.empty()) {
        const auto end = path.find('/');
        const auto component = path.substr(0, end);
        if (!component.empty() && component != ".") return false;
        // Without this break, npos + 1 would wrap to 0, nothing would be removed and "/." would
        // loop for ever.
        if (end == std::string_view::npos) break;
        path.remove_prefix(end + 1);
    }
    return true;
}

std::string cpu_text(const std::vector<platform::ProcessorInfo>& processors) {
    if (processors.empty()) return std::string(unknown);
    const auto brand = trim_white_space(processors.front().brand);
    const auto count = std::to_string(processors.size());
    if (brand.empty()) return count + " logical cores";
    return std::string(brand) + " (" + count + " logical cores)";
}

std::string memory_text(std::uint64_t total, std::uint64_t available) {
    // Zero is taken as not known: without a total the whole line is given up, without an available
    // figure just its second half.
    if (total == 0) return std::string(unknown);
    if (available == 0) return size_text(total) + " total";
    return size_text(total) + " total / " + size_text(available) + " available";
}

}  // namespace

std::string size_text(std::uint64_t bytes) {
    constexpr double gib = 1024.0 * 1024.0 * 1024.0;
    constexpr std::uint64_t tib = 1024ULL * 1024 * 1024 * 1024;
    // Units are powers of 1024: 512 MiB gives "0.5 GB" and 1536 GiB gives "1.5 TB".
    const bool terabytes = bytes >= tib;
    const double value = static_cast<double>(bytes) / (terabytes ? gib * 1024.0 : gib);
    // Not printf: once GTK has taken on the user's locale, it would write
    // "23,5" under a locale whose decimal mark is a comma.
    char digits[32];
    // The largest 64-bit count gives "16777216.0 TB", so 32 characters are enough for the digits
    // and no error is checked.
    const auto written = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, 1);
    return std::string(digits, written.ptr) + (terabytes ? " TB" : " GB");
}

// The pointer is into `disks` and lasts as long as that vector is unchanged. Without a root mount
// the first disk stands in; an empty list gives null.
const platform::DiskInfo* system_disk(const std::vector<platform::DiskInfo>& disks) {
    for (const auto& disk : disks) {
        if (is_root_path(disk.mount_point)) return &disk;
    }
    return disks.empty() ? nullptr : &disks.front();
}

LocalSystemInfoPayload local_system_info_from(const platform::SystemInfoSnapshot& snapshot) {
    LocalSystemInfoPayload payload;
    payload.computer_name = snapshot.host_name.value_or(std::string(unknown));
    payload.operating_system =
        snapshot.long_os_version ? *snapshot.long_os_version : snapshot.os_name.value_or(std::string(unknown));
    payload.cpu = cpu_text(snapshot.processors);
    payload.memory = memory_text(snapshot.total_memory_bytes, snapshot.available_memory_bytes);
    if (const auto* disk = system_disk(snapshot.disks)) {
        payload.available_storage =
            size_text(disk->available_bytes) + " free / " + size_text(disk->total_bytes) + " total";
    } else {
        payload.available_storage = std::string(unknown);
    }
    return payload;
}

LocalSystemInfoPayload get_local_system_info() {
    // One reading is enough: a second one would only settle the processor
    // load, which this answer does not show.
    return local_system_info_from(platform::read_system_info());
}

}  // namespace qa::dashboard
