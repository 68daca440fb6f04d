#include "qa/user_folders.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

namespace qa {
namespace fs = std::filesystem;

namespace {

std::optional<fs::path> absolute_path(std::optional<std::string_view> text) {
    if (!text || text->empty()) return std::nullopt;
    fs::path path(*text);
    if (!path.is_absolute()) return std::nullopt;
    return path;
}

// getpwuid_r: getpwuid's answer lives in one static buffer that a call on any
// other thread (GLib's own among them) overwrites. An entry longer than the
// suggested buffer (a long GECOS field, a directory service) asks again with more.
std::optional<fs::path> password_database_home(uid_t user) {
    const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
    passwd record{};
    passwd* entry = nullptr;
    int error = 0;
    while ((error = ::getpwuid_r(user, &record, buffer.data(), buffer.size(), &entry)) == ERANGE &&
           buffer.size() < (std::size_t{1} << 24)) {
        buffer.resize(buffer.size() * 2);
    }
    if (error != 0 || entry == nullptr || entry->pw_dir == nullptr) return std::nullopt;
    return absolute_path(std::string_view(entry->pw_dir));
}

std::string system_text(int error) { return std::generic_category().message(error); }

struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

// One folder whose parent exists: made 0700, or found; never through a link.
Result<void> make_one_private_folder(const fs::path& folder) {
    const bool made = ::mkdir(folder.c_str(), 0700) == 0;
    if (!made && errno != EEXIST) return fail(system_text(errno));
    Descriptor opened;
    // O_NOFOLLOW: a link put in the folder's place between the mkdir and
    // this open is refused here, not followed by the mode change below.
    opened.fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (opened.fd < 0) {
        const int error = errno;
        struct stat link {};
        if (::lstat(folder.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return fail(system_text(error));
        // A link the user made (a `~/.quorvane` kept in a dotfiles checkout)
        // is theirs to follow; one another user planted, or one that leads
        // nowhere yet, is refused.
        if (link.st_uid != ::geteuid()) return fail(std::string(link_in_folder_place_text));
        opened.fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (opened.fd < 0) return fail(std::string(link_in_folder_place_text));
    }
    struct stat info {};
    if (::fstat(opened.fd, &info) != 0) return fail(system_text(errno));
    // Another user's folder (root working in a user's home) keeps the mode
    // its owner chose. Of ours, a new one gets back what the umask took; a
    // found one loses what others may do, and keeps what its owner may not
    // (a folder the user made read-only stays so).
    if (info.st_uid != ::geteuid()) return {};
    const mode_t wanted = made ? 0700 : (info.st_mode & 0700);
    if ((info.st_mode & 07777) != wanted && ::fchmod(opened.fd, wanted) != 0) return fail(system_text(errno));
    return {};
}

}  // namespace

std::optional<fs::path> home_from_environment() {
    const char* home = std::getenv("HOME");  // NOLINT(concurrency-mt-unsafe): no thread sets the environment
    return absolute_path(home ? std::optional<std::string_view>(home) : std::nullopt);
}

Result<fs::path> home_folder_of(std::optional<std::string_view> home_variable, uid_t user) {
    if (auto home = absolute_path(home_variable)) return *home;
    if (auto home = password_database_home(user)) return *home;
    return fail(std::string(no_home_folder_text));
}

Result<fs::path> home_folder() {
    const char* home = std::getenv("HOME");  // NOLINT(concurrency-mt-unsafe): no thread sets the environment
    return home_folder_of(home ? std::optional<std::string_view>(home) : std::nullopt, ::getuid());
}

Result<void> make_private_folder(const fs::path& folder) {
    if (folder.empty()) return {};
    std::vector<fs::path> missing;
    for (fs::path at = folder.parent_path(); !at.empty(); at = at.parent_path()) {
        struct stat info {};
        if (::stat(at.c_str(), &info) == 0) {
            if (!S_ISDIR(info.st_mode)) return fail(system_text(ENOTDIR));
            break;
        }
        if (errno != ENOENT) return fail(system_text(errno));
        missing.push_back(at);
        if (!at.has_relative_path() || at.parent_path() == at) break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        // Another writer may make the same folder at the same moment.
        if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) return fail(system_text(errno));
    }
    return make_one_private_folder(folder);
}

}  // namespace qa
