// The local machine described in five display texts for the setup wizard.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "qa/platform/system_info.hpp"
#include "qa/record.hpp"

namespace qa::dashboard {

struct LocalSystemInfoPayload {
    static constexpr std::string_view record_name = "LocalSystemInfoPayload";

    std::string computer_name;
    std::string operating_system;
    std::string cpu;
    std::string memory;
    std::string available_storage;

    template <class V>
    void visit(V& v) {
        v("computerName", computer_name);
        v("operatingSystem", operating_system);
        v("cpu", cpu);
        v("memory", memory);
        v("availableStorage", available_storage);
    }
};

// "16.0 GB" below 1 TiB, "1.0 TB" from there on; GB and TB are binary units.
std::string size_text(std::uint64_t bytes);

// The system disk: the first disk mounted at "/", else the first disk listed;
// nullptr when there is none. Shared with the system-health figures.
const platform::DiskInfo* system_disk(const std::vector<platform::DiskInfo>& disks);

// Every fact the snapshot lacks becomes "Unknown"; an empty host name stays empty.
LocalSystemInfoPayload local_system_info_from(const platform::SystemInfoSnapshot& snapshot);

// Reads the local machine; never fails.
LocalSystemInfoPayload get_local_system_info();

}  // namespace qa::dashboard
