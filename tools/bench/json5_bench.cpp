// Throughput of our JSON5 reader against nlohmann-json's strict reader, in
// MB/s (the "MB" rate column), on one realistic configuration document of
// about 1 MB: once written as hand-edited JSON5 (comments, unquoted keys,
// single quotes, trailing commas) and once as the plain pretty JSON that the
// store writes. The ratios printed at the end are what to watch.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <iomanip>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "qa/gateway/json5.hpp"

namespace {

using nlohmann::json;

// Renders one generated document as two texts and times two parsers on them. The first call of
// texts() builds the document, writes both forms and reads the JSON5 one back; the benchmarks and
// main then share that result. Because main asks for the texts before it starts the benchmarks,
// none of this preparation is timed. Each benchmark leaves its rate in the "MB" counter,
// RateKeeper stores it under the benchmark's name, and main divides the stored rates.
constexpr std::size_t kDocumentBytes = 1024 * 1024;

json provider(int index) {
    json models = json::array();
    for (int m = 0; m < 12; ++m) {
        // A braced list whose elements are all pairs starting with a string becomes an object; the
        // two bare strings under "input" do not fit that, so they stay an array.
        models.push_back({
            {"id", "model-" + std::to_string(index) + "-" + std::to_string(m)},
            {"name", "Model " + std::to_string(m) + " (Provider " + std::to_string(index) + ")"},
            {"contextWindow", 128000 + m * 1024},
            {"maxTokens", 8192},
            {"reasoning", m % 3 == 0},
            {"input", {"text", "image"}},
            {"cost", {{"input", 0.15 * (m + 1)}, {"output", 0.6 * (m + 1)}, {"cacheRead", 0.075}}},
        });
    }
    return {
        {"baseUrl", "https://api.provider-" + std::to_string(index) + ".example.com/v1"},
        {"apiKey", "${PROVIDER_" + std::to_string(index) + "_API_KEY}"},
        {"api", "openai-completions"},
        {"headers", {{"User-Agent", "quorvane/1.0"}, {"X-Region", "eu-west-1"}}},
        {"models", models},
    };
}

json configuration_document() {
    json document = {
        {"gateway",
         {{"mode", "local"}, {"bind", "loopback"}, {"port", 18789}, {"auth", {{"token", "0123456789abcdef"}}}}},
        {"agents",
         {{"defaults", {{"model", {{"primary", "provider-0/model-0-0"}}}, {"workspace", "~/quorvane/workspace"}}}}},
        {"tools", {{"web", {{"search", {{"provider", "brave"}, {"apiKey", "BSA-example"}, {"maxResults", 5}}}}}}},
    };
    // The size is that of the pretty form, dumped anew each round, so the loop stops at the first
    // round that reaches 1,048,576 bytes and the document may run somewhat over.
    for (int i = 0; document.dump(2).size() < kDocumentBytes; ++i) {
        const std::string id = "provider-" + std::to_string(i);
        // Indexing a missing key inserts null, which turns into an object when indexed in turn, so
        // "models" and "providers" need no set-up.
        document["models"]["providers"][id] = provider(i);
        // For i = 3 the key is "provider-3/model-3-0", the first model that provider(3) lists.
        document["agents"]["defaults"]["models"][id + "/model-" + std::to_string(i) + "-0"] = {
            {"alias", "p" + std::to_string(i)}};
        document["channels"]["channel_" + std::to_string(i)] = {
            {"enabled", i % 2 == 0},
            {"botToken", "123456:ABC-DEF" + std::to_string(i)},
            {"dmPolicy", "pairing"},
            {"allowFrom", {"+15550000" + std::to_string(i), "user_" + std::to_string(i)}}};
        document["skills"]["entries"]["skill_" + std::to_string(i)] = {
            {"enabled", true}, {"env", {{"SKILL_HOME", "/opt/skills/" + std::to_string(i)}}}};
    }
    return document;
}

// Accepts ASCII names only, a narrower set than JSON5 allows; whatever fails is quoted, which is
// valid too. "channel_7" stays bare, while "provider-7" is quoted for its hyphen.
bool is_identifier(const std::string& key) {
    if (key.empty() || (key[0] >= '0' && key[0] <= '9')) return false;
    for (char c : key) {
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$')) {
            return false;
        }
    }
    return true;
}

std::string single_quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        // Double quotes need no escape inside single quotes. These two suffice for the printable
        // ASCII that the document is made of.
        if (c == '\'' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out + "'";
}

// The document as a person might keep it in JSON5.
void write_json5(const json& value, const std::string& indent, std::string& out) {
    // The caller has already placed the cursor, so a value is appended without leading indent or
    // final newline; inner serves the lines nested within it.
    const std::string inner = indent + "  ";
    if (value.is_object()) {
        // The newline has to end the line comment, or the first key would become part of it.
        out += "{ // " + std::to_string(value.size()) + " entries\n";
        for (const auto& [key, member] : value.items()) {
            out += inner + (is_identifier(key) ? key : single_quoted(key)) + ": ";
            write_json5(member, inner, out);
            // Written after the last member as well, which JSON5 permits and strict JSON does not.
            out += ",\n";
        }
        out += indent + "}";
    } else if (value.is_array()) {
        out += "[";
        for (const auto& element : value) {
            write_json5(element, inner, out);
            out += ", ";
        }
        out += "]";
    } else if (value.is_string()) {
        out += single_quoted(value.get<std::string>());
    } else if (value.is_number_integer() && value.get<std::int64_t>() > 1000) {
        // Integers above 1000 go out in hexadecimal: port 18789 becomes 0x4965, while maxResults 5
        // falls through to decimal. The branch admits positive values only, so the unsigned cast
        // keeps them, and the longest result, 18 characters plus the terminator, fits.
        char hex[32];
        std::snprintf(hex, sizeof hex, "0x%llX", static_cast<unsigned long long>(value.get<std::int64_t>()));
        out += hex;
    } else {
        // Doubles are dumped with enough digits to read back as the same value, which the exact
        // comparison in texts() relies on.
        out += value.dump();
    }
}

struct Texts {
    std::string json5;
    std::string plain;
};

const Texts& texts() {
    // A function-local static is initialised once, on the first call, and lives until exit, so the
    // returned reference stays valid.
    static const Texts texts = [] {
        const json document = configuration_document();
        Texts made;
        made.json5 = "/* Quorvane gateway configuration, edited by hand. */\n";
        write_json5(document, "", made.json5);
        made.json5 += "\n";
        made.plain = document.dump(2) + "\n";
        auto check = qa::gateway::parse_json5(made.json5);
        // Numbers compare by value, so an integer matches whether it is held as signed or
        // unsigned. A failed parse is tested first, as there is then no value to compare.
        if (!check || *check != document) {
            std::fprintf(stderr, "the JSON5 text does not read back: %s\n",
                         check ? "different value" : check.error().c_str());
            std::exit(1);  // NOLINT(concurrency-mt-unsafe): made once, before any benchmark runs
        }
        return made;
    }();
    return texts;
}

// Must run after the timing loop, when iterations() holds the final count. kIsRate divides by the
// elapsed time: 100 passes over 1,050,000 bytes make 105 MB, so 2 seconds give 52.5.
void report(benchmark::State& state, const std::string& input) {
    auto bytes = static_cast<double>(input.size()) * static_cast<double>(state.iterations());
    state.counters["MB"] = benchmark::Counter(bytes / 1e6, benchmark::Counter::kIsRate);
}

void BM_Json5ReaderOnJson5Text(benchmark::State& state) {
    // DoNotOptimize keeps the unused result from being optimised away. The parsed value is
    // destroyed within the iteration, so its release is timed as well.
    for (auto _ : state) benchmark::DoNotOptimize(qa::gateway::parse_json5(texts().json5));
    report(state, texts().json5);
}

// Reads the same bytes as the nlohmann benchmark, so their ratio compares the parsers alone.
void BM_Json5ReaderOnPlainJson(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(qa::gateway::parse_json5(texts().plain));
    report(state, texts().plain);
}

void BM_NlohmannOnPlainJson(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(json::parse(texts().plain));
    report(state, texts().plain);
}

// The function names registered here are the keys main looks up. Options that add a suffix to the
// name, such as arguments, would make that lookup miss.
BENCHMARK(BM_NlohmannOnPlainJson)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Json5ReaderOnPlainJson)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Json5ReaderOnJson5Text)->Unit(benchmark::kMillisecond);

// Keeps each benchmark's MB/s so that the ratios of this one run can be printed.
class RateKeeper : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            auto rate = run.counters.find("MB");
            // Skips aggregate rows such as means and medians, and runs that failed. When a name is
            // reported again, the later rate replaces the earlier one.
            if (run.run_type == Run::RT_Iteration && !run.error_occurred && rate != run.counters.end()) {
                rates[run.benchmark_name()] = rate->second.value;
            }
        }
    }
    std::map<std::string, double> rates;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Initialize has removed the flags it knows, so whatever remains is a mistake and stops the
    // program before the document is built.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // Through std::cout, where the reporter writes too, so the lines keep their order.
    std::cout << std::fixed << std::setprecision(2) << "document: " << static_cast<double>(texts().json5.size()) / 1e6
              << " MB as JSON5, " << static_cast<double>(texts().plain.size()) / 1e6 << " MB as plain JSON"
              << std::endl;
    RateKeeper reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const auto rate = [&](const char* name) {
        auto found = reporter.rates.find(name);
        // A benchmark left out by a filter or failed has no entry and counts as 0.
        return found == reporter.rates.end() ? 0.0 : found->second;
    };
    const double nlohmann = rate("BM_NlohmannOnPlainJson");
    // Without a baseline rate there is nothing to divide by, so no ratio is printed.
    if (nlohmann > 0) {
        std::cout << "JSON5 reader on plain JSON / nlohmann-json on plain JSON: "
                  << rate("BM_Json5ReaderOnPlainJson") / nlohmann << "\n"
                  << "JSON5 reader on JSON5 text / nlohmann-json on plain JSON: "
                  << rate("BM_Json5ReaderOnJson5Text") / nlohmann << std::endl;
    }
    return 0;
}
