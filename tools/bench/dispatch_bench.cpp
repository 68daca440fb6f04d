// The dispatcher's own cost per call, apart from any operation: finding the
// row, reading and decoding the request, answering; and the round trip
// through the worker pool for an asynchronous command. The baseline is a bare
// parse of the same arguments, so the ratio shows what the command layer adds.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "qa/app/dispatch.hpp"

namespace {

class CountingResponder : public qa::Responder {
public:
    void resolve(std::string body) override { settle(body.size()); }
    void reject(std::string value) override { settle(value.size()); }
    void wait() {
        std::unique_lock lock(mutex_);
        done_.wait(lock, [this] { return answered_; });
        answered_ = false;
    }

private:
    void settle(std::size_t bytes) {
        std::lock_guard lock(mutex_);
        answered_ = true;
        benchmark::DoNotOptimize(bytes);
        done_.notify_one();
    }
    std::mutex mutex_;
    std::condition_variable done_;
    bool answered_ = false;
};

// A whole connection record, decoded as every remote installation's is; the
// operation answers it at once (a Windows host is refused before any job
// starts), so no iteration connects anywhere: what is measured is the command
// layer, not a network.
const std::string remote_install =
    R"({"request":{"targetOs":"windows","host":"127.0.0.1","port":22,"username":"deploy","authMethod":"password","password":"secret"}})";

void dispatch(benchmark::State& state, const char* command, const std::string& arguments) {
    auto responder = std::make_shared<CountingResponder>();
    for (auto _ : state) {
        bool found = qa::app::dispatch_command(
            qa::Invocation{command, qa::JsonArguments{arguments}, responder, qa::AppHandle{}});
        if (found) responder->wait();
    }
}

void BM_ParseArgumentsBaseline(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(remote_install));
}
void BM_UnknownCommand(benchmark::State& state) { dispatch(state, "no_such_command", "{}"); }
void BM_SyncDecodeFailure(benchmark::State& state) { dispatch(state, "start_install", "{}"); }
void BM_SyncDecodeAndAnswer(benchmark::State& state) { dispatch(state, "start_remote_install", remote_install); }
void BM_AsyncThroughWorkerPool(benchmark::State& state) {
    // With no data folder in the handle the listing answers at once, touching
    // no folder (QUORVANE_ASSISTANT_BACKUPS_IN_DATA_DIR, set in main): what is
    // measured is the pool's round trip.
    dispatch(state, "list_quorvane_backups", R"({"request":{"backupScope":{"instanceId":"a"}}})");
}

BENCHMARK(BM_ParseArgumentsBaseline);
BENCHMARK(BM_UnknownCommand);
BENCHMARK(BM_SyncDecodeFailure);
BENCHMARK(BM_SyncDecodeAndAnswer);
BENCHMARK(BM_AsyncThroughWorkerPool)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    // Set here, while no thread runs: a pool thread of an earlier benchmark
    // may read the environment while setenv rewrites it.
    ::setenv("QUORVANE_ASSISTANT_BACKUPS_IN_DATA_DIR", "1", 1);  // NOLINT(concurrency-mt-unsafe): see above
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
