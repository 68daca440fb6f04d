// Caps the address space of this process at what it uses now plus
// `headroom`, so that a test shows some work fits in a bounded amount of
// memory: an allocation past the cap fails with std::bad_alloc instead of
// growing the process. For death-test children only: the cap stays.
#pragma once

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstddef>
#include <fstream>

namespace qa::test {

inline bool cap_address_space(std::size_t headroom) {
    // Each thread would reserve an allocation arena of 64 MiB of address
    // space; with one arena for all, the headroom is what allocations get.
    // NOLINTNEXTLINE(concurrency-mt-unsafe): a death test's child calls this before it starts any thread.
    mallopt(M_ARENA_MAX, 1);
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0;
    if (!(statm >> pages)) return false;
    const auto page_size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const rlimit cap{pages * page_size + headroom, pages * page_size + headroom};
    return setrlimit(RLIMIT_AS, &cap) == 0;
}

}  // namespace qa::test
