// qa-contract-replay FOLDER
//
// Reads every call that the front end's browser tests made on their fake
// bridge (FOLDER/*.jsonl, one {"command": ..., "args": "<JSON text>"} a line,
// the arguments as the real bridge script sends them) and decodes each
// distinct one with the real dispatcher's decoding, running nothing. A call
// of a command that the native side does not have, or whose request it would
// refuse, is a slip between the two sides: it is printed and the exit status
// is 1. A folder with no calls fails as well, so a recording that stopped
// working cannot pass unnoticed. Exit status 2: bad usage or unreadable input.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "qa/app/request_decoding.hpp"

namespace {

struct Call {
    std::string command;
    std::string args;
    bool operator<(const Call& other) const { return std::tie(command, args) < std::tie(other.command, other.args); }
};

// The same arguments written with other spacing or key order are one shape.
std::string canonical(const nlohmann::json& value) { return value.dump(); }

}  // namespace

int main(int argc, char** argv) try {
    if (argc != 2) {
        std::cerr << "usage: qa-contract-replay FOLDER\n";
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error)) {
        std::cerr << "qa-contract-replay: " << folder << " is not a folder of recorded calls\n";
        return 2;
    }

    std::set<Call> calls;
    std::size_t lines = 0;
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().extension() == ".jsonl") files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
        std::ifstream input(file);
        std::string line;
        while (std::getline(input, line)) {
            if (line.empty()) continue;
            ++lines;
            auto record = nlohmann::json::parse(line, nullptr, false);
            if (record.is_discarded() || !record.is_object() || !record.contains("command") ||
                !record["command"].is_string() || !record.contains("args") || !record["args"].is_string()) {
                std::cerr << "qa-contract-replay: " << file << ": not a recorded call: " << line << "\n";
                return 2;
            }
            auto args = nlohmann::json::parse(record["args"].get<std::string>(), nullptr, false);
            if (args.is_discarded()) {
                std::cerr << "qa-contract-replay: " << file << ": arguments are not JSON: " << line << "\n";
                return 2;
            }
            calls.insert({record["command"].get<std::string>(), canonical(args)});
        }
    }
    if (calls.empty()) {
        std::cerr << "qa-contract-replay: no recorded calls in " << folder
                  << " (did the browser tests run with QA_CONTRACT_CALLS_DIR set?)\n";
        return 1;
    }

    std::map<std::string, int> shapes_per_command;
    int failures = 0;
    for (const auto& call : calls) {
        ++shapes_per_command[call.command];
        auto decoded = qa::app::decode_command_request(call.command, qa::JsonArguments{call.args});
        if (!decoded) {
            std::cout << "NOT A COMMAND  " << call.command << " " << call.args << "\n";
            ++failures;
        } else if (!*decoded) {
            std::cout << "REFUSED        " << call.command << " " << call.args << "\n               "
                      << decoded->error() << "\n";
            ++failures;
        }
    }
    std::cout << "contract replay: " << calls.size() << " distinct requests of " << shapes_per_command.size()
              << " commands (" << lines << " calls recorded)";
    if (failures > 0) {
        std::cout << ", " << failures << " refused by the native side\n";
        return 1;
    }
    std::cout << ", every one decoded by the native side\n";
    for (const auto& [command, count] : shapes_per_command) std::cout << "  " << command << ": " << count << "\n";
    return 0;
} catch (const std::exception& error) {
    // A folder that cannot be read, or a recording that is no JSON, ends the
    // replay with its reason rather than with std::terminate.
    std::cerr << "qa-contract-replay: " << error.what() << "\n";
    return 2;
}
