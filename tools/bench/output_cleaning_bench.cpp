// Throughput of the output cleaning that every gateway answer passes through,
// in MB/s (the "MB" rate column), beside a plain copy of the same bytes: the ratio is what to watch.
#include <benchmark/benchmark.h>

#include <string>

#include "qa/gateway/output.hpp"

namespace {

constexpr std::size_t kSampleBytes = 4 * 1024 * 1024;

std::string repeated(const std::string& piece) {
    std::string text;
    text.reserve(kSampleBytes + piece.size());
    while (text.size() < kSampleBytes) text += piece;
    return text;
}

// What the tool prints: log lines, a JSON reply, the odd indented line.
const std::string& plain_log() {
    static const std::string text = repeated(
        "[gateway] listening on 127.0.0.1:18789 (pid 4242)\n"
        "  {\"result\":{\"ok\":true,\"channels\":[\"weixin\",\"telegram\"],\"uptimeMs\":123456}}\n"
        "[plugins] weixin: Registered channel provider\n");
    return text;
}

// What installers print: colours, carriage-return progress, CRLF ends.
const std::string& terminal_output() {
    static const std::string text = repeated(
        "\x1b[1;32m✔\x1b[0m Installing dependencies\r\n"
        "downloading 10%\rdownloading 45%\rdownloading 100%\r\n"
        "\x1b[33mwarn\x1b[39m deprecated package \x1b[2m(ignored)\x1b[22m   \r\n");
    return text;
}

// Non-ASCII text and stray invalid bytes, which leave the ASCII fast path.
const std::string& mixed_text() {
    static const std::string text = repeated(
        "网关已启动，监听端口 18789\n"
        "Ünïcödé lïnë wïth \xc2\xa0non-breaking\xc2\xa0spaces\u3000\n"
        "broken \xff\xfe bytes \xe2\x82 here\n");
    return text;
}

void report(benchmark::State& state, const std::string& input) {
    auto bytes = static_cast<double>(input.size()) * static_cast<double>(state.iterations());
    state.counters["MB"] = benchmark::Counter(bytes / 1e6, benchmark::Counter::kIsRate);
}

void clean(benchmark::State& state, const std::string& input) {
    for (auto _ : state) benchmark::DoNotOptimize(qa::gateway::clean_quorvane_output_text(input));
    report(state, input);
}

void copy(benchmark::State& state, const std::string& input) {
    for (auto _ : state) {
        std::string copied(input);
        benchmark::DoNotOptimize(copied.data());
    }
    report(state, input);
}

void BM_CleanPlainLog(benchmark::State& state) { clean(state, plain_log()); }
void BM_CleanTerminalOutput(benchmark::State& state) { clean(state, terminal_output()); }
void BM_CleanMixedText(benchmark::State& state) { clean(state, mixed_text()); }
void BM_CopyBaseline(benchmark::State& state) { copy(state, plain_log()); }
void BM_Utf8WithReplacementsMixedText(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(qa::gateway::utf8_with_replacements(mixed_text()));
    report(state, mixed_text());
}

BENCHMARK(BM_CopyBaseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CleanPlainLog)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CleanTerminalOutput)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CleanMixedText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Utf8WithReplacementsMixedText)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
