#include "qa/app/start.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "qa/app/dispatch.hpp"
#include "qa/gateway/secret_files.hpp"
#include "qa/timings.hpp"
#include "start_internal.hpp"

namespace qa::app {

namespace {

constexpr std::size_t context_stack_size = 8 * 1024 * 1024;

[[noreturn]] void fatal(const std::string& message) {
    std::fprintf(stderr, "thread 'main' panicked: %s\n", message.c_str());
    std::fflush(stderr);
    std::_Exit(101);
}

struct ContextJob {
    ContextBuilder build;
    platform::ApplicationContext context;
    bool built = false;
};

void* build_context_on_thread(void* argument) {
    auto* job = static_cast<ContextJob*>(argument);
    try {
        job->context = job->build();
        job->built = true;
    } catch (...) {
        job->built = false;
    }
    return nullptr;
}

}  // namespace

platform::ApplicationContext build_context_on_large_stack(ContextBuilder build) {
    ContextJob job{build, {}, false};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, context_stack_size);
    pthread_t thread;
    const int error = pthread_create(&thread, &attributes, &build_context_on_thread, &job);
    pthread_attr_destroy(&attributes);
    if (error != 0) {
        fatal(std::string("unable to create thread with 8MiB stack: ") + std::generic_category().message(error));
    }
    pthread_setname_np(thread, "app-context");
    pthread_join(thread, nullptr);
    if (!job.built) {
        std::fputs("error: the generated application context panicked during creation\n", stderr);
        std::fflush(stderr);
        std::_Exit(101);
    }
    return std::move(job.context);
}

void sweep_secret_files_in_background(std::chrono::milliseconds age) {
    // The temp folder may be slow (a network home, thousands of entries); the
    // window does not wait for it, and a thread that cannot start costs only
    // the sweep.
    try {
        std::thread([age] { gateway::sweep_stale_secret_files(age); }).detach();
    } catch (const std::system_error&) {
    }
}

void run_with(ContextBuilder build, InvocationHandler handler) {
    // Secret files that a login of an earlier run never consumed: its
    // terminal did not run the line, or the application ended first.
    sweep_secret_files_in_background(production_timings()->stale_secret_file_age);
    platform::Application application;
    application.with_link_opener().invoke_handler(std::move(handler), &command_not_found_text);
    const auto context = build_context_on_large_stack(build);
    if (auto outcome = application.run(context); !outcome) {
        fatal("error while running quorvane-assistant application: " + outcome.error());
    }
}

void run() { run_with(&build_application_context, &dispatch_command); }

}  // namespace qa::app
