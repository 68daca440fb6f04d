// Programs that leave this process altogether (a terminal window the user
// keeps open for hours), watched for a moment first.
//
// The program is started by an intermediate child: it forks the program,
// which leads a session of its own, and watches it for the given time. A
// program that ends within it is reaped there and its status reported back;
// one still running is left to init when the intermediate child exits. So
// the caller learns of a program that failed at once (a terminal without a
// display), and no watch, thread or zombie of the program stays with us.
//
// Between fork and exec only async-signal-safe calls are made: everything
// that allocates (the argument and environment vectors, the candidate paths
// of a program looked up on PATH) is prepared before the first fork.
#include <fcntl.h>
#ifdef __linux__
#include <linux/close_range.h>
#endif
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <glib.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include "qa/platform/process.hpp"

namespace qa::platform {
namespace {

// What the intermediate child tells the caller, in one write.
struct StartReport {
    enum Kind : int { Running, Exited, Signalled, NotStarted } kind = NotStarted;
    int value = 0;  // the exit code, the signal or the errno of the failed start
};

// Fds above this are marked close-on-exec one by one where the kernel has no close_range.
constexpr int kHighestFdToClose = 65536;
// How often the intermediate child looks at its program while it watches.
constexpr long kWatchStepNanoseconds = 5'000'000;

// The places execvp would try, in its order: the name itself when it holds a
// slash, else each folder of PATH (an empty entry is the current folder).
std::vector<std::string> candidate_paths(const std::string& program, gchar** envp) {
    if (program.find('/') != std::string::npos) return {program};
    const gchar* path = g_environ_getenv(envp, "PATH");
    const std::string folders = path ? path : "/usr/local/bin:/usr/bin:/bin";
    std::vector<std::string> candidates;
    std::size_t start = 0;
    while (true) {
        const std::size_t colon = folders.find(':', start);
        const std::size_t length = colon == std::string::npos ? std::string::npos : colon - start;
        const std::string folder = folders.substr(start, length);
        candidates.push_back((folder.empty() ? std::string(".") : folder) + "/" + program);
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    return candidates;
}

void write_all(int fd, const void* data, std::size_t size) {
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = ::write(fd, bytes, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
}

// Reads exactly `size` bytes unless the stream ends first; answers how many arrived.
std::size_t read_all(int fd, void* data, std::size_t size) {
    char* bytes = static_cast<char*>(data);
    std::size_t got = 0;
    while (got < size) {
        const ssize_t read = ::read(fd, bytes + got, size - got);
        if (read < 0 && errno == EINTR) continue;
        if (read <= 0) break;
        got += static_cast<std::size_t>(read);
    }
    return got;
}

void close_inherited_descriptors() {
#ifdef CLOSE_RANGE_CLOEXEC
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
#endif
    for (int fd = 3; fd <= kHighestFdToClose; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

long long monotonic_nanoseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec;
}

struct Launch {
    std::vector<char*> argv;
    char** envp;
    std::vector<std::string> candidates;
    std::vector<const char*> candidate_pointers;
    const char* working_dir;
    int null_fd;
};

[[noreturn]] void become_program(const Launch& launch, int exec_error_fd) {
    ::setsid();
    sigset_t none;
    sigemptyset(&none);
    ::pthread_sigmask(SIG_SETMASK, &none, nullptr);
    // An ignored signal survives exec.
    ::signal(SIGPIPE, SIG_DFL);
    ::dup2(launch.null_fd, 0);
    ::dup2(launch.null_fd, 1);
    ::dup2(launch.null_fd, 2);
    close_inherited_descriptors();
    int error = 0;
    if (launch.working_dir && ::chdir(launch.working_dir) != 0) {
        error = errno;
    } else {
        bool denied = false;
        for (const char* candidate : launch.candidate_pointers) {
            ::execve(candidate, launch.argv.data(), launch.envp);
            error = errno;
            if (error == EACCES) denied = true;
            if (error != ENOENT && error != ENOTDIR && error != EACCES && error != ELOOP && error != ENAMETOOLONG)
                break;
        }
        if (denied && error != EACCES && (error == ENOENT || error == ENOTDIR)) error = EACCES;
    }
    write_all(exec_error_fd, &error, sizeof error);
    ::_exit(127);
}

[[noreturn]] void watch_program(const Launch& launch, int report_fd, std::chrono::milliseconds watch) {
    StartReport report;
    int exec_errors[2];
    if (::pipe2(exec_errors, O_CLOEXEC) != 0) {
        report.value = errno;
        write_all(report_fd, &report, sizeof report);
        ::_exit(0);
    }
    const pid_t program = ::fork();
    if (program == 0) {
        ::close(report_fd);
        ::close(exec_errors[0]);
        become_program(launch, exec_errors[1]);
    }
    if (program < 0) {
        report.value = errno;
        write_all(report_fd, &report, sizeof report);
        ::_exit(0);
    }
    ::close(exec_errors[1]);
    // The pipe closes without a word when exec succeeded.
    int exec_error = 0;
    if (read_all(exec_errors[0], &exec_error, sizeof exec_error) == sizeof exec_error) {
        while (::waitpid(program, nullptr, 0) < 0 && errno == EINTR) {
        }
        report.value = exec_error;
        write_all(report_fd, &report, sizeof report);
        ::_exit(0);
    }

    const long long deadline = monotonic_nanoseconds() + static_cast<long long>(watch.count()) * 1'000'000LL;
    report.kind = StartReport::Running;
    while (true) {
        int status = 0;
        if (::waitpid(program, &status, WNOHANG) == program) {
            report.kind = WIFEXITED(status) ? StartReport::Exited : StartReport::Signalled;
            report.value = WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status);
            break;
        }
        const long long left = deadline - monotonic_nanoseconds();
        if (left <= 0) break;
        const timespec step{0, left < kWatchStepNanoseconds ? static_cast<long>(left) : kWatchStepNanoseconds};
        ::nanosleep(&step, nullptr);
    }
    write_all(report_fd, &report, sizeof report);
    ::_exit(0);
}

}  // namespace

Result<IndependentStart> start_independent_process(const ProcessRequest& request, std::chrono::milliseconds watch) {
    if (request.argv.empty() || request.argv.front().empty()) return fail("No program to run.");
    Launch launch{};
    g_auto(GStrv) envp = g_get_environ();
    for (const auto& name : request.unset_env) envp = g_environ_unsetenv(envp, name.c_str());
    for (const auto& [name, value] : request.env) envp = g_environ_setenv(envp, name.c_str(), value.c_str(), TRUE);
    launch.envp = envp;
    for (const auto& arg : request.argv) launch.argv.push_back(const_cast<char*>(arg.c_str()));
    launch.argv.push_back(nullptr);
    launch.candidates = candidate_paths(request.argv.front(), envp);
    for (const auto& candidate : launch.candidates) launch.candidate_pointers.push_back(candidate.c_str());
    launch.working_dir = request.working_dir.empty() ? nullptr : request.working_dir.c_str();

    auto failed = [](const std::string& what, int error) {
        return fail(what + ": " + std::generic_category().message(error));
    };
    launch.null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (launch.null_fd < 0) return failed("failed to open /dev/null", errno);
    int report_pipe[2];
    if (::pipe2(report_pipe, O_CLOEXEC) != 0) {
        const int error = errno;
        ::close(launch.null_fd);
        return failed("failed to create a pipe", error);
    }
    const pid_t intermediate = ::fork();
    if (intermediate == 0) {
        ::close(report_pipe[0]);
        watch_program(launch, report_pipe[1], watch);
    }
    const int fork_error = errno;
    ::close(report_pipe[1]);
    ::close(launch.null_fd);
    if (intermediate < 0) {
        ::close(report_pipe[0]);
        return failed("failed to fork", fork_error);
    }

    StartReport report;
    const bool reported = read_all(report_pipe[0], &report, sizeof report) == sizeof report;
    ::close(report_pipe[0]);
    while (::waitpid(intermediate, nullptr, 0) < 0 && errno == EINTR) {
    }
    if (!reported) return fail("The program could not be started.");
    switch (report.kind) {
        case StartReport::Running: return IndependentStart{};
        case StartReport::Exited: return IndependentStart{.ended = true, .exit_code = report.value};
        case StartReport::Signalled: return IndependentStart{.ended = true, .signal = report.value};
        case StartReport::NotStarted: break;
    }
    return fail("failed to execute '" + request.argv.front() + "': " + std::generic_category().message(report.value));
}

}  // namespace qa::platform
