#include "qa/platform/system_info.hpp"

#include <sys/statvfs.h>
#include <sys/utsname.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string_view>

#include "qa/streamed_lines.hpp"
#include "qa/text.hpp"

namespace qa::platform {
namespace {

namespace fs = std::filesystem;

// Under the reader's root folder; an absolute path would otherwise replace it.
fs::path under_root(const fs::path& root, std::string_view path) { return root / fs::path(path).relative_path(); }

// Files under /proc report a size of 0, so they are read to their end rather
// than by their size.
std::optional<std::string> read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) return std::nullopt;
    return text;
}

template <class Each>
void for_each_line(std::string_view text, Each each) {
    for (const std::string& line : output_lines(text)) each(std::string_view(line));
}

std::optional<std::uint64_t> leading_number(std::string_view text) {
    text = trim_white_space(text);
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end == text.data()) return std::nullopt;
    return value;
}

std::optional<std::string> read_host_name(const fs::path& root) {
    if (auto text = read_text(under_root(root, "/proc/sys/kernel/hostname"))) {
        while (!text->empty() && (text->back() == '\n' || text->back() == '\r')) text->pop_back();
        return text;
    }
    // Without /proc the kernel still knows its name; a fixture root that lacks
    // the file means the name is unknown.
    if (root != system_root) return std::nullopt;
    utsname names{};
    if (uname(&names) != 0) return std::nullopt;
    return std::string(names.nodename);
}

// os-release values follow shell quoting: double quotes allow backslash
// escapes of $ " \ `, single quotes take everything literally.
std::string os_release_value(std::string_view raw) {
    raw = trim_white_space(raw);
    std::string value;
    if (raw.size() >= 2 && raw.front() == '\'' && raw.back() == '\'') {
        return std::string(raw.substr(1, raw.size() - 2));
    }
    bool quoted = raw.size() >= 2 && raw.front() == '"' && raw.back() == '"';
    if (quoted) raw = raw.substr(1, raw.size() - 2);
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\\' && i + 1 < raw.size()) {
            const char next = raw[i + 1];
            if (!quoted || next == '$' || next == '"' || next == '\\' || next == '`') {
                value.push_back(next);
                ++i;
                continue;
            }
        }
        value.push_back(raw[i]);
    }
    return value;
}

void read_os_release(const fs::path& root, SystemInfoSnapshot& snapshot) {
    auto text = read_text(under_root(root, "/etc/os-release"));
    if (!text) text = read_text(under_root(root, "/usr/lib/os-release"));
    if (!text) return;
    for_each_line(*text, [&](std::string_view line) {
        line = trim_white_space(line);
        if (line.empty() || line.front() == '#') return;
        const auto equals = line.find('=');
        if (equals == std::string_view::npos) return;
        const auto key = trim_white_space(line.substr(0, equals));
        auto value = os_release_value(line.substr(equals + 1));
        // An empty value says nothing, so the caller's fallback to the next
        // fact still applies.
        if (value.empty()) return;
        if (key == "PRETTY_NAME") snapshot.long_os_version = std::move(value);
        else if (key == "NAME") snapshot.os_name = std::move(value);
    });
}

std::vector<ProcessorInfo> read_processors(const fs::path& root) {
    std::vector<ProcessorInfo> processors;
    if (auto text = read_text(under_root(root, "/proc/cpuinfo"))) {
        for_each_line(*text, [&](std::string_view line) {
            const auto colon = line.find(':');
            if (colon == std::string_view::npos) return;
            const auto key = trim_white_space(line.substr(0, colon));
            if (key == "processor") processors.emplace_back();
            else if (key == "model name" && !processors.empty())
                processors.back().brand = std::string(trim_white_space(line.substr(colon + 1)));
        });
    }
    if (!processors.empty()) return processors;
    // Some architectures write no "processor" lines; /proc/stat still has one
    // "cpuN" line per logical processor.
    if (auto text = read_text(under_root(root, "/proc/stat"))) {
        for_each_line(*text, [&](std::string_view line) {
            if (line.size() > 3 && line.starts_with("cpu") && line[3] >= '0' && line[3] <= '9')
                processors.emplace_back();
        });
    }
    return processors;
}

void read_memory(const fs::path& root, SystemInfoSnapshot& snapshot) {
    const auto text = read_text(under_root(root, "/proc/meminfo"));
    if (!text) return;
    std::optional<std::uint64_t> total, available, free, buffers, cached;
    for_each_line(*text, [&](std::string_view line) {
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) return;
        const auto key = line.substr(0, colon);
        auto value = leading_number(line.substr(colon + 1));
        if (value && line.ends_with("kB")) *value *= 1024;
        if (key == "MemTotal") total = value;
        else if (key == "MemAvailable") available = value;
        else if (key == "MemFree") free = value;
        else if (key == "Buffers") buffers = value;
        else if (key == "Cached") cached = value;
    });
    snapshot.total_memory_bytes = total.value_or(0);
    // Kernels before 3.14 have no MemAvailable; free plus page cache is the
    // usual estimate there.
    snapshot.available_memory_bytes =
        available ? *available : free.value_or(0) + buffers.value_or(0) + cached.value_or(0);
}

// /proc/self/mounts writes blanks, tabs, newlines and backslashes in paths as
// three-digit octal escapes.
std::string unescaped_mount_field(std::string_view field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            const auto digits = field.substr(i + 1, 3);
            if (std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '7'; })) {
                out.push_back(static_cast<char>((digits[0] - '0') * 64 + (digits[1] - '0') * 8 + (digits[2] - '0')));
                i += 3;
                continue;
            }
        }
        out.push_back(field[i]);
    }
    return out;
}

// File systems that hold no user data. squashfs and iso9660 are included
// because they are always full (snap packages, installation media) and would
// only mislead as "the first disk".
bool is_pseudo_file_system(std::string_view type) {
    static constexpr std::string_view pseudo[]{
        "aufs",       "autofs",      "binfmt_misc", "bpf",       "cgroup",   "cgroup2",
        "configfs",   "debugfs",     "devpts",      "devtmpfs",  "efivarfs", "fuse.gvfsd-fuse",
        "fuse.lxcfs", "fuse.portal", "fusectl",     "hugetlbfs", "iso9660",  "mqueue",
        "nfsd",       "nsfs",        "overlay",     "proc",      "pstore",   "ramfs",
        "rootfs",     "rpc_pipefs",  "securityfs",  "selinuxfs", "squashfs", "sysfs",
        "tmpfs",      "tracefs",
    };
    return std::ranges::find(pseudo, type) != std::end(pseudo);
}

struct MountEntry {
    std::string mount_point;
    std::string file_system;
};

// Only the last mount on a mount point is visible, and statvfs measures that one.
std::vector<MountEntry> visible_mounts(std::string_view text) {
    std::vector<MountEntry> mounts;
    for_each_line(text, [&](std::string_view line) {
        std::istringstream fields{std::string(line)};
        std::string device, mount_point, type;
        if (!(fields >> device >> mount_point >> type)) return;
        MountEntry entry{unescaped_mount_field(mount_point), unescaped_mount_field(type)};
        std::erase_if(mounts, [&](const MountEntry& m) { return m.mount_point == entry.mount_point; });
        mounts.push_back(std::move(entry));
    });
    return mounts;
}

std::optional<CpuTimes> cpu_times_of(std::string_view stat) {
    std::optional<CpuTimes> times;
    for_each_line(stat, [&](std::string_view line) {
        if (times || !line.starts_with("cpu ")) return;
        std::istringstream fields{std::string(line.substr(4))};
        // user nice system idle iowait irq softirq steal; guest time is already
        // counted in user and nice.
        std::array<std::uint64_t, 8> ticks{};
        std::size_t count = 0;
        while (count < ticks.size() && fields >> ticks[count]) ++count;
        if (count < 4) return;
        CpuTimes result;
        for (std::size_t i = 0; i < count; ++i) result.total += ticks[i];
        const auto idle = ticks[3] + ticks[4];
        result.busy = result.total - idle;
        times = result;
    });
    return times;
}

}  // namespace

std::optional<CpuTimes> read_cpu_times(const fs::path& root) {
    const auto text = read_text(under_root(root, "/proc/stat"));
    if (!text) return std::nullopt;
    return cpu_times_of(*text);
}

double cpu_usage_percent(const CpuTimes& earlier, const CpuTimes& later) {
    if (later.total <= earlier.total) return 0.0;
    const double total = static_cast<double>(later.total - earlier.total);
    const double busy = later.busy > earlier.busy ? static_cast<double>(later.busy - earlier.busy) : 0.0;
    return std::clamp(busy / total * 100.0, 0.0, 100.0);
}

std::vector<DiskInfo> read_disks(const fs::path& root) {
    std::vector<DiskInfo> disks;
    const auto text = read_text(under_root(root, "/proc/self/mounts"));
    if (!text) return disks;
    for (auto& mount : visible_mounts(*text)) {
        const bool is_root = mount.mount_point == "/";
        // A container's root is an overlay, yet it is the disk the user means.
        if (!is_root && is_pseudo_file_system(mount.file_system)) continue;
        struct statvfs figures {};
        if (statvfs(under_root(root, mount.mount_point).c_str(), &figures) != 0) continue;
        const std::uint64_t block = figures.f_frsize ? figures.f_frsize : figures.f_bsize;
        DiskInfo disk{std::move(mount.mount_point), std::move(mount.file_system),
                      static_cast<std::uint64_t>(figures.f_blocks) * block,
                      static_cast<std::uint64_t>(figures.f_bavail) * block};
        // File systems of no size are pseudo ones missing from the list above.
        if (!is_root && disk.total_bytes == 0) continue;
        disks.push_back(std::move(disk));
    }
    return disks;
}

SystemInfoSnapshot read_system_info(const fs::path& root) {
    SystemInfoSnapshot snapshot;
    const auto first_times = read_cpu_times(root);
    snapshot.host_name = read_host_name(root);
    read_os_release(root, snapshot);
    snapshot.processors = read_processors(root);
    read_memory(root, snapshot);
    snapshot.disks = read_disks(root);
    if (first_times) {
        const auto last_times = read_cpu_times(root).value_or(*first_times);
        snapshot.cpu_usage_percent = last_times.total > first_times->total ? cpu_usage_percent(*first_times, last_times)
                                                                           : cpu_usage_percent(CpuTimes{}, last_times);
    }
    return snapshot;
}

}  // namespace qa::platform
