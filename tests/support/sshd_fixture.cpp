/*
 * Runs a real sshd on a loopback port for tests, with a temporary system user, fresh keys and the
 * fake programs on that user's PATH. SshdServer::start checks the prerequisites and setup builds
 * everything, ending in launch, which spawns the daemon and watches its log until it listens. The
 * members record what exists so far, so the destructor can undo a partial setup as well as a full
 * one. Tests then learn what happened from the daemon's log, the fakes' call logs and /proc. The
 * work needs root, and the user's name carries this process's id so that a later run can clear up
 * after a killed one.
 */
#include "support/sshd_fixture.hpp"

#include "support/loopback.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <system_error>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/files.hpp"

extern char** environ;

namespace qa::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* sshd_program = "/usr/sbin/sshd";
// Both prefixes also serve as marks: remove_leftovers touches only users and folders whose names
// start with them.
constexpr const char* folder_prefix = "/tmp/qa-sshd-";
constexpr const char* user_prefix = "qa-ssh-";

// The mode is applied twice because open's mode is narrowed by the umask and ignored for an
// existing file; fchmod then sets it exactly.
bool write_file(const fs::path& path, const std::string& text, mode_t mode) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) return false;
    std::size_t done = 0;
    while (done < text.size()) {
        // A write may take only part of the text, so the loop goes on from `done`, and a signal
        // that interrupts it is no failure.
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ::close(fd);
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    ::fchmod(fd, mode);
    // Some file systems report a failed write only at close, so its result counts too.
    return ::close(fd) == 0;
}

// Answers 0 or an error number, as posix_spawn does, rather than setting errno. The dup2 copies
// lose the close-on-exec flag, so descriptors opened with O_CLOEXEC still reach the program as its
// standard streams.
int spawn_program(const std::vector<std::string>& argv, int stdin_fd, int output_fd, pid_t* pid) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, stdin_fd, 0);
    posix_spawn_file_actions_adddup2(&actions, output_fd, 1);
    posix_spawn_file_actions_adddup2(&actions, output_fd, 2);
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    // posix_spawn takes non-const pointers; these point into `argv`, which must outlive the call.
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    int rc = ::posix_spawn(pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc;
}

// Runs a program to its end with stdin from `input` and stdout/stderr into
// `output` (both optional); answers its exit code, or -1.
int run_program(const std::vector<std::string>& argv, const std::string* input = nullptr,
                std::string* output = nullptr) {
    // Files rather than pipes carry the data, so a program with much output cannot block on a full
    // pipe while this process waits for it. They are unlinked at once and vanish when their last
    // descriptor closes.
    char in_template[] = "/tmp/qa-sshd-in-XXXXXX";
    char out_template[] = "/tmp/qa-sshd-out-XXXXXX";
    int in_fd = ::mkstemp(in_template);
    int out_fd = ::mkstemp(out_template);
    if (in_fd < 0 || out_fd < 0) return -1;
    ::unlink(in_template);
    ::unlink(out_template);
    // Writing leaves the offset at the end of the data. The child shares that offset, so without
    // the rewind it would read an empty input.
    if (input) (void)!::write(in_fd, input->data(), input->size());
    ::lseek(in_fd, 0, SEEK_SET);

    pid_t pid = -1;
    int rc = spawn_program(argv, in_fd, out_fd, &pid);
    int status = 0;
    if (rc == 0) {
        // A signal may interrupt the wait before the child has ended, so EINTR waits again.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    // The child wrote through a copy of out_fd that shares its offset, so reading starts with a
    // rewind. The text is appended; callers that reuse a string clear it first.
    if (output) {
        ::lseek(out_fd, 0, SEEK_SET);
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(out_fd, buffer, sizeof buffer)) > 0) output->append(buffer, static_cast<std::size_t>(n));
    }
    ::close(in_fd);
    ::close(out_fd);
    if (rc != 0) return -1;
    // A program ended by a signal has no exit code and answers -1, like one that could not be
    // started.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string random_text(std::size_t length) {
    // Look-alikes such as l, I, O, 0 and 1 are left out. There is no colon or newline either,
    // which would break the user:password line given to chpasswd. The array's size counts its
    // closing null, hence the - 1 below.
    static constexpr char alphabet[] = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    std::random_device device;
    std::string text;
    for (std::size_t i = 0; i < length; ++i) text.push_back(alphabet[device() % (sizeof alphabet - 1)]);
    return text;
}

// Binding to port 0 makes the kernel choose a free port, which getsockname then reports; 0 means
// failure. The port is released before sshd takes it, so another process can get there first, and
// setup tries again with a new one.
std::uint16_t free_loopback_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in address = loopback_address(0);
    socklen_t length = sizeof address;
    std::uint16_t port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    ::close(fd);
    return port;
}

std::string fixtures_dir() {
#ifdef QA_FIXTURES_DIR
    return QA_FIXTURES_DIR;
#else
    const char* dir = std::getenv("QA_FIXTURES_DIR");
    // An empty answer means that no folder is configured, which start turns into a skip.
    return dir ? dir : "";
#endif
}

// The processes that run as `uid` (sessions a test left behind), by id.
std::vector<pid_t> processes_of(uid_t uid) {
    std::vector<pid_t> pids;
    std::error_code ec;
    // Numeric names in /proc are process ids, and the owner of such a folder tells whom the
    // process runs as. A process that ends during the scan makes stat fail and is left out.
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        struct stat info {};
        if (::stat(entry.path().c_str(), &info) == 0 && info.st_uid == uid) pids.push_back(std::stoi(name));
    }
    return pids;
}

struct ProcessStatus {
    std::string name;
    char state = '?';
};

// The name and state fields of /proc/PID/stat ("1234 (sshd) S ...").
std::optional<ProcessStatus> process_status(pid_t pid) {
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    const auto open = stat.find('(');
    // A program's name may itself hold parentheses, so the last one closes it. In "1234 (sshd) S"
    // the parentheses are at 5 and 10, the name is the 4 characters from 6, and the state is at
    // 12.
    const auto close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 2 >= stat.size()) return std::nullopt;
    return ProcessStatus{stat.substr(open + 1, close - open - 1), stat[close + 2]};
}

void end_processes_of(uid_t uid) {
    // A process can fork between the scan and the kill, so the scan repeats until it finds none.
    // The bound of 20 rounds with 25 ms pauses is about half a second plus the scans.
    for (int round = 0; round < 20; ++round) {
        auto pids = processes_of(uid);
        if (pids.empty()) return;
        for (pid_t pid : pids) ::kill(pid, SIGKILL);
        std::this_thread::sleep_for(25ms);
    }
}

// The user's processes, then what it left in the shared /tmp (remote runs
// stage files there that a test ending mid-run never removes), then the user.
void remove_user(const std::string& name, uid_t uid) {
    end_processes_of(uid);
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/tmp", ec)) {
        // lstat looks at a link itself, so a link is judged by its own owner and not by its
        // target's.
        struct stat status {};
        if (::lstat(entry.path().c_str(), &status) == 0 && status.st_uid == uid) fs::remove_all(entry.path(), ec);
    }
    // userdel's -f removes the account even if the system still counts the user as logged in.
    run_program({"/usr/sbin/userdel", "-f", name});
}

void stop_pid(pid_t pid, bool is_child) {
    // To kill, 0 means the whole process group and -1 every process it may signal, so an unset id
    // must stop here.
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    auto deadline = std::chrono::steady_clock::now() + 3s;
    while (std::chrono::steady_clock::now() < deadline) {
        // A child that has ended remains a zombie until it is reaped, and signal 0 would still
        // find it, so waitpid has to check. A process that is not a child cannot be waited for,
        // and signal 0 is the only probe.
        if (is_child) {
            if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
        } else if (::kill(pid, 0) != 0) {
            return;
        }
        std::this_thread::sleep_for(10ms);
    }
    ::kill(pid, SIGKILL);
    // SIGKILL cannot be caught, so this wait is short; it reaps the child so that no zombie
    // remains.
    if (is_child) ::waitpid(pid, nullptr, 0);
}

struct UserIds {
    uid_t uid;
    gid_t gid;
};

// getpwnam_r: getpwnam's answer lives in one static buffer that another
// fixture starting on another thread overwrites.
std::optional<UserIds> user_ids(const std::string& name) {
    // sysconf may answer -1 when it has no suggestion; the buffer then starts at 16384 bytes and
    // doubles for as long as the record does not fit.
    const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
    passwd record{};
    passwd* entry = nullptr;
    while (::getpwnam_r(name.c_str(), &record, buffer.data(), buffer.size(), &entry) == ERANGE) {
        buffer.resize(buffer.size() * 2);
    }
    // An unknown user is not an error to getpwnam_r: it leaves the entry null.
    if (!entry) return std::nullopt;
    return UserIds{entry->pw_uid, entry->pw_gid};
}

// A run that was killed leaves its user, folder and sshd behind; its user
// name carries the dead process's id, so the next run can tell and tidy up.
void remove_leftovers() {
    std::ifstream passwd_file("/etc/passwd");
    std::string line;
    std::vector<std::pair<std::string, std::string>> stale;  // user, home
    while (std::getline(passwd_file, line)) {
        if (line.rfind(user_prefix, 0) != 0) continue;
        std::vector<std::string> fields;
        std::stringstream split(line);
        std::string field;
        while (std::getline(split, field, ':')) fields.push_back(field);
        // The home folder is the sixth field of a passwd line, fields[5].
        if (fields.size() < 6) continue;
        const std::string& name = fields[0];
        auto pid_end = name.find('-', std::strlen(user_prefix));
        // For "qa-ssh-1234-2" the prefix is 7 characters and the next dash is at 11, so the 4
        // characters from 7 give "1234".
        std::string pid_text = name.substr(std::strlen(user_prefix), pid_end - std::strlen(user_prefix));
        if (pid_text.empty() || pid_text.find_first_not_of("0123456789") != std::string::npos) continue;
        pid_t owner = std::stoi(pid_text);
        // Only ESRCH proves that the owner is gone. A failure such as EPERM means that a process
        // with that id exists, and its user must stay.
        if (owner == ::getpid() || ::kill(owner, 0) == 0 || errno != ESRCH) continue;
        // The home's parent folder is deleted below, so a home outside the fixture's own prefix
        // rules the entry out.
        if (fields[5].rfind(folder_prefix, 0) != 0) continue;
        stale.emplace_back(name, fields[5]);
    }
    // Removal waits until the whole file has been read, because userdel rewrites /etc/passwd.
    for (const auto& [name, home] : stale) {
        fs::path folder = fs::path(home).parent_path();
        std::string pid_text = read_file(folder / "sshd.pid");
        if (!pid_text.empty()) {
            pid_t daemon = std::atoi(pid_text.c_str());
            std::string cmdline = read_file("/proc/" + std::to_string(daemon) + "/cmdline");
            // The id in an old pid file may belong to another process by now. Only one whose
            // command line names this folder's configuration is stopped.
            if (cmdline.find((folder / "sshd_config").string()) != std::string::npos) stop_pid(daemon, false);
        }
        if (auto ids = user_ids(name)) {
            remove_user(name, ids->uid);
        } else {
            run_program({"/usr/sbin/userdel", "-f", name});
        }
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
}

std::optional<SshClientKey> generate_key(const fs::path& path, const std::string& type,
                                         KeyFormat format = KeyFormat::openssh) {
    // ssh-keygen asks before it overwrites a key, so an old pair is removed first;
    // restart_with_new_host_key reuses the same paths.
    std::error_code ec;
    fs::remove(path, ec);
    fs::remove(path.string() + ".pub", ec);
    std::vector<std::string> argv = {"/usr/bin/ssh-keygen", "-q", "-t",         type, "-N", "", "-C",
                                     "qa-sshd-test",        "-f", path.string()};
    // Position 4 is just after the key type, which gives "-t TYPE -m PEM -N" and keeps each option
    // beside its value.
    if (format == KeyFormat::pem) argv.insert(argv.begin() + 4, {"-m", "PEM"});
    if (run_program(argv) != 0) return std::nullopt;
    SshClientKey key;
    key.private_key_path = path;
    key.private_key_text = read_file(path);
    key.public_key_line = read_file(path.string() + ".pub");
    // The line ending is dropped because those who write the line to authorized_keys add their
    // own.
    while (!key.public_key_line.empty() && (key.public_key_line.back() == '\n' || key.public_key_line.back() == '\r')) {
        key.public_key_line.pop_back();
    }
    if (key.private_key_text.empty() || key.public_key_line.empty()) return std::nullopt;
    return key;
}

}  // namespace

// Answers null in two cases that the text in `why_not` tells apart: a missing prerequisite reads
// "SSH test skipped", while a setup that broke halfway reads "could not start the test sshd".
std::unique_ptr<SshdServer> SshdServer::start(std::string* why_not, const SshdOptions& options) {
    auto skip = [&](std::string reason) -> std::unique_ptr<SshdServer> {
        if (why_not) *why_not = "SSH test skipped: " + std::move(reason);
        return nullptr;
    };
    if (::geteuid() != 0) {
        return skip("creating the test user and running sshd needs root (uid " + std::to_string(::geteuid()) +
                    "); CI runs as root");
    }
    for (const char* program :
         {sshd_program, "/usr/sbin/useradd", "/usr/sbin/userdel", "/usr/sbin/chpasswd", "/usr/bin/ssh-keygen"}) {
        if (::access(program, X_OK) != 0) return skip(std::string(program) + " is missing (install openssh-server)");
    }
    if (fixtures_dir().empty()) return skip("QA_FIXTURES_DIR is not set");

    if (options.host_key_types.empty()) return skip("no host key type asked for");
    std::unique_ptr<SshdServer> server(new SshdServer(options));
    std::string reason;
    if (!server->setup(&reason)) {
        // A half-built server tidies up in its destructor.
        server.reset();
        if (why_not) *why_not = "could not start the test sshd: " + reason;
        return nullptr;
    }
    return server;
}

// The order matters: the user must exist before files can be given to it, the keys before the
// configuration names them, and everything before launch. folder_, user_created_ and daemon_pid_
// are set as each thing comes to exist, and the destructor goes by them.
bool SshdServer::setup(std::string* why_not) {
    auto failed = [&](std::string reason) {
        if (why_not) *why_not = std::move(reason);
        return false;
    };
    static std::mutex leftovers_mutex;
    {
        // The tidying runs once per process. A second server that starts meanwhile waits here
        // until it is done.
        std::lock_guard lock(leftovers_mutex);
        static bool done = false;
        if (!done) remove_leftovers();
        done = true;
    }

    std::string folder_template = std::string(folder_prefix) + "XXXXXX";
    if (!::mkdtemp(folder_template.data())) return failed("mkdtemp: " + std::generic_category().message(errno));
    folder_ = folder_template;
    // The test user must be able to walk into its home below this folder.
    ::chmod(folder_.c_str(), 0755);
    home_ = folder_ / "home";

    static std::atomic<int> counter{0};
    // The first server of process 1234 gets "qa-ssh-1234-1". remove_leftovers parses this form, so
    // the two must change together.
    username_ = std::string(user_prefix) + std::to_string(::getpid()) + "-" + std::to_string(++counter);
    std::string output;
    // -M keeps useradd from making the home folder; it is created below and handed to the user
    // once its files are in place.
    if (run_program({"/usr/sbin/useradd", "-M", "-d", home_.string(), "-s", "/bin/bash", username_}, nullptr,
                    &output) != 0) {
        return failed("useradd " + username_ + ": " + output);
    }
    // Set straight after useradd succeeds, so that a failure in any later step still removes the
    // user.
    user_created_ = true;
    auto ids = user_ids(username_);
    if (!ids) return failed("getpwnam " + username_);
    uid_ = ids->uid;
    gid_ = ids->gid;

    password_ = random_text(24);
    // chpasswd reads user:password lines from standard input, so the password does not appear on a
    // command line.
    std::string credentials = username_ + ":" + password_ + "\n";
    output.clear();
    if (run_program({"/usr/sbin/chpasswd"}, &credentials, &output) != 0) return failed("chpasswd: " + output);

    std::error_code ec;
    fs::create_directories(home_ / ".ssh", ec);
    fs::create_directories(fake_log_dir(), ec);
    fs::create_directories(fake_scenario_dir(), ec);
    if (ec) return failed("creating the home folder: " + ec.message());

    auto key = generate_key(folder_ / "client_ed25519", "ed25519");
    if (!key) return failed("ssh-keygen could not make the client key");
    client_key_ = *key;
    if (!write_file(home_ / ".ssh" / "authorized_keys", client_key_.public_key_line + "\n", 0600)) {
        return failed("writing authorized_keys");
    }

    // The fakes are copied so the test user can run them whatever the
    // permissions of the source tree; they stay root-owned and read-only.
    fs::copy(fixtures_dir(), home_ / "fixtures", fs::copy_options::recursive, ec);
    if (ec) return failed("copying " + fixtures_dir() + ": " + ec.message());
    std::string fake_bin = (home_ / "fixtures" / "bin").string();
    if (!options_.fakes_left_out.empty()) {
        // A folder of links to the fakes that stay, in place of bin/ on PATH.
        const fs::path kept = home_ / "fixtures" / "bin-on-path";
        fs::create_directories(kept, ec);
        // The fakes to leave out get no link, so a lookup on this PATH does not find them here,
        // although their files remain in bin/.
        for (const auto& entry : fs::directory_iterator(home_ / "fixtures" / "bin", ec)) {
            const std::string name = entry.path().filename();
            bool left_out = false;
            for (const auto& out : options_.fakes_left_out) left_out = left_out || out == name;
            if (!left_out) fs::create_symlink(entry.path(), kept / name, ec);
        }
        if (ec) return failed("linking the fakes: " + ec.message());
        fake_bin = kept.string();
    }
    // The kept fakes come first, then the user's own bin folder, then the extra fixture folders;
    // an earlier folder wins when a name occurs twice.
    if (options_.local_bin_on_path) fake_bin += ":" + (home_ / ".local" / "bin").string();
    for (const auto& extra : options_.extra_fixture_path) fake_bin += ":" + (home_ / "fixtures" / extra).string();

    // Debian's /etc/profile resets PATH for login shells, so the profile
    // files put the fakes first again; sshd's SetEnv covers `sh -c`.
    std::string path_line = "PATH=\"" + fake_bin + ":$PATH\"; export PATH\n";
    // .bashrc adds the folders only when PATH lacks them, so nested shells do not grow it. The
    // colons around $PATH let the pattern match at either end of the list as well.
    bool files_ok = write_file(home_ / ".profile", path_line, 0644) &&
                    write_file(home_ / ".bash_profile", ". \"$HOME/.profile\"\n", 0644) &&
                    write_file(home_ / ".bashrc",
                               "case \":$PATH:\" in *\":" + fake_bin + ":\"*) ;; *) " + path_line + ";; esac\n", 0644);
    if (!files_ok) return failed("writing the profile files");
    // These were created by root. sshd reads authorized_keys as the user, who could not open a
    // root-owned file of mode 0600, and the fakes need folders they can write to.
    for (const fs::path& path : {home_, home_ / ".ssh", home_ / ".ssh" / "authorized_keys", home_ / ".profile",
                                 home_ / ".bash_profile", home_ / ".bashrc", fake_log_dir(), fake_scenario_dir()}) {
        if (::lchown(path.c_str(), uid_, gid_) != 0) return failed("chown " + path.string());
    }
    ::chmod(home_.c_str(), 0755);
    ::chmod((home_ / ".ssh").c_str(), 0700);

    std::string config;
    config += "ListenAddress 127.0.0.1\n";
    for (const auto& type : options_.host_key_types) {
        const fs::path key = host_key_path(type);
        // Each host key is made before its HostKey line is added, and restart_with_new_host_key
        // later replaces the files at these same paths.
        if (!generate_key(key, type)) return failed("ssh-keygen could not make the " + type + " host key");
        config += "HostKey " + key.string() + "\n";
    }
    config += "PidFile " + (folder_ / "sshd.pid").string() + "\n";
    config += "UsePAM no\n";
    config += "PasswordAuthentication yes\n";
    config += "KbdInteractiveAuthentication no\n";
    config += "PubkeyAuthentication yes\n";
    config += "AuthorizedKeysFile .ssh/authorized_keys\n";
    config += "PermitRootLogin no\n";
    config += "AllowUsers " + username_ + "\n";
    // With this on, sshd rejects keys when the home, .ssh or authorized_keys has a wrong owner or
    // is writable by others, so the modes set above matter for key logins.
    config += "StrictModes yes\n";
    config += "UseDNS no\n";
    config += "PrintMotd no\n";
    config += "PrintLastLog no\n";
    config += "X11Forwarding no\n";
    // sshd starts to drop new connections at 100 that have not logged in yet, at first 30 percent
    // of them, and refuses all at 200. Tests that connect many times at once stay below that.
    config += "MaxStartups 100:30:200\n";
    config += "MaxSessions 100\n";
    config += "PermitUserEnvironment no\n";
    // SetEnv stays one line: the optional variable is appended to it, and the newline comes only
    // after that.
    config += "SetEnv PATH=" + fake_bin + ":/usr/local/bin:/usr/bin:/bin QA_FAKE_LOG_DIR=" + fake_log_dir().string() +
              " QA_FAKE_SCENARIO=" + fake_scenario_dir().string();
    if (!options_.fake_package_bin.empty()) {
        config += " QA_FAKE_PACKAGE_BIN=" + (home_ / options_.fake_package_bin).string();
    }
    config += "\n";
    // launch and executed_commands search this log for messages of the daemon, so a lower level
    // could take away lines they depend on.
    config += "LogLevel DEBUG3\n";
    config += "Subsystem sftp internal-sftp\n";
    if (!write_file(folder_ / "sshd_config", config, 0600)) return failed("writing sshd_config");

    // sshd refuses to start without its privilege separation folder.
    fs::create_directories("/run/sshd", ec);
    ::chmod("/run/sshd", 0755);

    std::string reason;
    // Each attempt picks a new port, since the last one may have been taken before sshd bound it.
    // `reason` keeps the message of the latest failed launch.
    for (int attempt = 0; attempt < 5; ++attempt) {
        port_ = free_loopback_port();
        if (port_ != 0 && launch(&reason)) return true;
    }
    return failed(reason);
}

bool SshdServer::launch(std::string* why_not) {
    // -D keeps sshd in the foreground, so the spawned process is the daemon itself and can be
    // reaped as a child. -e sends its log to standard error, which goes to sshd.log, and -p
    // supplies the port, which the configuration does not name.
    std::vector<std::string> argv = {sshd_program,         "-D", "-e", "-f", (folder_ / "sshd_config").string(), "-p",
                                     std::to_string(port_)};
    // A restart appends to the same log: only what this daemon writes counts.
    const std::size_t log_start = log_size();
    int log_fd = ::open((folder_ / "sshd.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (log_fd < 0 || null_fd < 0) {
        if (why_not) *why_not = "opening sshd.log";
        return false;
    }
    int rc = spawn_program(argv, null_fd, log_fd, &daemon_pid_);
    ::close(log_fd);
    ::close(null_fd);
    if (rc != 0) {
        daemon_pid_ = -1;
        if (why_not) *why_not = "posix_spawn sshd: " + std::generic_category().message(rc);
        return false;
    }
    // A loaded machine can take seconds to start a daemon.
    auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (::waitpid(daemon_pid_, &status, WNOHANG) == daemon_pid_) {
            // The process is already reaped and its id may be used again, so it is forgotten
            // before the destructor could signal it.
            daemon_pid_ = -1;
            if (why_not) *why_not = "sshd exited at start: " + log_text();
            return false;
        }
        // sshd logs this once it listens. No probe connection: the daemon
        // would log it a moment later, and tests that check the log for
        // "no connection was made" would see it.
        if (log_text().find("Server listening on", log_start) != std::string::npos) return true;
        std::this_thread::sleep_for(10ms);
    }
    if (why_not) *why_not = "sshd did not start listening: " + log_text();
    // A daemon that never listened is ended here, so a further launch does not lose track of it.
    stop_daemon();
    return false;
}

void SshdServer::stop_daemon() {
    // Repeated calls do no harm, because stop_pid ignores the -1 left by the first.
    stop_pid(daemon_pid_, true);
    daemon_pid_ = -1;
}

// The daemon goes first so that no new session can start, then the user with its processes, and
// the folder last. That folder belongs to root, so remove_user's sweep of /tmp leaves it for this
// step.
SshdServer::~SshdServer() {
    stop_daemon();
    if (user_created_) remove_user(username_, uid_);
    if (!folder_.empty()) {
        std::error_code ec;
        fs::remove_all(folder_, ec);
    }
}

// The port stays the same, so a client meets a different key at an address it already knows. The
// daemon is down while the key files change.
bool SshdServer::restart_with_new_host_key(std::string* why_not) {
    stop_daemon();
    for (const auto& type : options_.host_key_types) {
        if (!generate_key(host_key_path(type), type)) {
            if (why_not) *why_not = "ssh-keygen could not make the " + type + " host key";
            return false;
        }
    }
    // The port cannot be swapped for another here, so a launch that fails is repeated after 50 ms,
    // up to 50 times.
    for (int attempt = 0; attempt < 50; ++attempt) {
        if (launch(why_not)) return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

fs::path SshdServer::host_key_path(const std::string& type) const { return folder_ / ("host_" + type + "_key"); }

// Gives the algorithm and the key without the comment that ends a .pub line. If the file cannot be
// read, the answer is a single space.
std::string SshdServer::host_public_key(const std::string& type) const {
    std::string line = read_file(host_key_path(type).string() + ".pub");
    std::istringstream words(line);
    std::string algorithm, blob;
    words >> algorithm >> blob;
    return algorithm + " " + blob;
}

std::optional<SshClientKey> SshdServer::add_client_key(const std::string& type, KeyFormat format) {
    // The counter keeps file names apart when a test adds several keys of one type, so an earlier
    // pair is not overwritten.
    auto key = generate_key(folder_ / ("client_" + type + "_" + std::to_string(++key_counter_)), type, format);
    if (!key) return std::nullopt;
    // Appending keeps the earlier keys valid and leaves the file's owner and mode alone. sshd
    // reads the file at each login, so no restart is needed.
    std::ofstream out(home_ / ".ssh" / "authorized_keys", std::ios::app);
    out << key->public_key_line << "\n";
    if (!out.flush()) return std::nullopt;
    return key;
}

std::string SshdServer::log_text() const { return read_file(folder_ / "sshd.log"); }

std::size_t SshdServer::log_size() const {
    std::error_code ec;
    auto size = fs::file_size(folder_ / "sshd.log", ec);
    // Without a log, as before the first launch, the size is 0 and a search starts at the
    // beginning.
    return ec ? 0 : static_cast<std::size_t>(size);
}

// Pass a log_size() taken earlier to get only the commands logged after that moment.
std::vector<std::string> SshdServer::executed_commands(std::size_t log_offset) const {
    static const std::string entering = "entering command ";
    // As sshd logs it, its backslash doubled.
    static const std::string group_report = "printf '__QUORVANE_ASSISTANT_GROUP__ %s\\\\n' \"$$\"; ";
    const std::string log = log_text();
    std::vector<std::string> commands;
    for (std::size_t at = log.find(entering, log_offset); at != std::string::npos; at = log.find(entering, at)) {
        at += entering.size();
        // A line "entering command ls" yields "ls". If the last line has no ending yet, the rest
        // of the log is taken.
        std::string command = log.substr(at, log.find_first_of("\r\n", at) - at);
        // The leading printf that reports the process group is cut off, so the tests compare just
        // the command that follows it.
        if (command.rfind(group_report, 0) == 0) command.erase(0, group_report.size());
        commands.push_back(std::move(command));
    }
    return commands;
}

bool SshdServer::write_user_file(const fs::path& relative, const std::string& text, unsigned mode) const {
    fs::path folder = home_;
    std::error_code ec;
    // For "a/b/c.txt" this visits home/a and then home/a/b. Existing folders keep their owner and
    // mode; new ones go to the user with mode 0700, since root creates them.
    for (const auto& part : relative.parent_path()) {
        folder /= part;
        if (fs::exists(folder, ec)) continue;
        if (!fs::create_directory(folder, ec) || ::lchown(folder.c_str(), uid_, gid_) != 0) return false;
        ::chmod(folder.c_str(), 0700);
    }
    fs::path path = home_ / relative;
    return write_file(path, text, mode) && ::lchown(path.c_str(), uid_, gid_) == 0;
}

std::optional<std::string> SshdServer::read_user_file(const fs::path& relative) const {
    std::error_code ec;
    // read_file gives an empty text for a missing file too, so the check here is what tells
    // missing from empty.
    if (!fs::exists(home_ / relative, ec)) return std::nullopt;
    return read_file(home_ / relative);
}

bool SshdServer::set_rules(const std::string& program, const std::string& rules_json) const {
    return write_user_file(fs::path("scenario") / (program + ".json"), rules_json, 0644);
}

std::vector<std::vector<std::string>> SshdServer::calls(const std::string& program) const {
    std::vector<std::vector<std::string>> out;
    std::istringstream log(read_file(fake_log_dir() / (program + ".log")));
    for (std::string line; std::getline(log, line);) {
        if (line.empty()) continue;
        // With exceptions off, a line that is not valid JSON, such as one still being written,
        // gives a value that is no array and is skipped.
        auto call = nlohmann::json::parse(line, nullptr, false);
        if (call.is_array()) out.push_back(call.get<std::vector<std::string>>());
    }
    return out;
}

std::vector<std::string> SshdServer::user_processes() const {
    std::vector<std::string> out;
    for (pid_t pid : processes_of(uid_)) {
        auto status = process_status(pid);
        // Left out are processes that have just ended, the connection's own sshd processes and
        // zombies, so what remains is what the commands left running.
        if (!status || status->name == "sshd" || status->state == 'Z') continue;
        out.push_back(std::to_string(pid) + " " + status->name);
    }
    return out;
}

// After login sshd serves a connection from a process that runs as the user, so the owner and the
// name together pick out the sessions and not the root-owned listener.
std::vector<pid_t> SshdServer::session_processes() const {
    std::vector<pid_t> out;
    for (pid_t pid : processes_of(uid_)) {
        auto status = process_status(pid);
        if (status && status->name == "sshd") out.push_back(pid);
    }
    return out;
}

FrozenSessions::FrozenSessions(const SshdServer& server) : pids_(server.session_processes()) {
    // SIGSTOP cannot be caught, so the sessions fall silent while their connections stay open.
    // Sessions that start later are not affected.
    for (pid_t pid : pids_) ::kill(pid, SIGSTOP);
}

FrozenSessions::~FrozenSessions() {
    // Wakes the same processes that were listed at construction; a stopped session would otherwise
    // hang its client.
    for (pid_t pid : pids_) ::kill(pid, SIGCONT);
}

void SshdServer::reset_fakes() const {
    // The processes end first, so that no running fake writes a call into the emptied log folder.
    // This also ends the user's sshd sessions, so open connections drop.
    end_processes_of(uid_);
    std::error_code ec;
    for (const fs::path& folder : {fake_log_dir(), fake_scenario_dir()}) {
        // Only the contents go; the folders stay, with the owner that setup gave them.
        for (const auto& entry : fs::directory_iterator(folder, ec)) fs::remove_all(entry.path(), ec);
    }
}

// The first call decides for the whole process: a failure is remembered too, and later callers get
// null and the same reason without another attempt. The server remains owned here, so callers must
// not delete the pointer.
SshdServer* shared_sshd(std::string* why_not) {
    static std::mutex mutex;
    static std::unique_ptr<SshdServer> server;
    static bool tried = false;
    static std::string reason;
    std::lock_guard lock(mutex);
    if (!tried) {
        tried = true;
        server = SshdServer::start(&reason);
    }
    if (!server && why_not) *why_not = reason;
    return server.get();
}

}  // namespace qa::test
