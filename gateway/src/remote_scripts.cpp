/*
 * Packs a script, its files and its arguments into one quoted `sh` command plus a block of input
 * bytes. The command carries each file's name and size, while the input carries the contents back
 * to back. Both must come from the same file list in the same order, or the sizes no longer match
 * the bytes.
 */
#include "qa/gateway/remote_scripts.hpp"

#include <utility>

#include "qa/gateway/shell_quote.hpp"

namespace qa::gateway {
namespace {

// The wrapper's command line: `sh` whatever the login shell (zsh, the default
// on macOS, ends a line at a pattern that matches nothing), the wrapper's text
// as one single-quoted word, then its arguments.
std::string wrapper_command(std::string_view mode, std::string_view label, std::string_view script,
                            const std::vector<StagedFile>& files, const std::vector<std::string>& arguments) {
    // The word after the wrapper's text becomes $0, so mode is $1, label $2, script $3 and the
    // file count $4. Name and size pairs start at $5; with two files they fill $5 to $8 and the
    // arguments begin at $9.
    std::vector<std::string> words{"sh",
                                   "-c",
                                   std::string(remote_scripts::run_staged()),
                                   "run_staged",
                                   std::string(mode),
                                   std::string(label),
                                   std::string(script),
                                   std::to_string(files.size())};
    for (const auto& file : files) {
        words.push_back(file.name);
        words.push_back(std::to_string(file.bytes.size()));
    }
    words.insert(words.end(), arguments.begin(), arguments.end());
    return shell_quoted_arguments(words);
}

// No separator is added: files of 3 and 5 bytes give 8 bytes of input, and only the sizes in the
// command mark the boundary. An empty file adds nothing here but still has its pair, with size 0.
std::string files_input(const std::vector<StagedFile>& files) {
    std::string input;
    for (const auto& file : files) input += file.bytes;
    return input;
}

}  // namespace

std::string remote_script_command(const RemoteScript& script) {
    return wrapper_command("run", script.label, script.script, script.files, script.arguments);
}

std::string remote_script_input(const RemoteScript& script) { return files_input(script.files); }

// The empty script name still takes up $3, which keeps the file count at $4.
std::string remote_staging_command(std::string_view label, const std::vector<StagedFile>& files) {
    return wrapper_command("keep", label, "", files, {});
}

Result<RemoteCommandCapture> run_remote_script(SshSession& session, const RemoteScript& script) {
    return ssh_exec_capture_with_input(session, remote_script_command(script), remote_script_input(script));
}

Result<RemoteCommandCapture> run_remote_script_streamed(SshSession& session, const RemoteScript& script,
                                                        const RemoteLineHandlers& handlers,
                                                        const RemoteStreamOptions& options) {
    return ssh_exec_streamed_with_input(session, remote_script_command(script), remote_script_input(script), handlers,
                                        options);
}

// The file name is used twice, as the script to run and as the name of the single staged file, so
// the two agree.
RemoteScript embedded_remote_script(std::string_view label, std::string_view file_name, std::string_view text,
                                    std::vector<std::string> arguments) {
    return RemoteScript{std::string(label),
                        std::string(file_name),
                        {{std::string(file_name), std::string(text)}},
                        std::move(arguments)};
}

}  // namespace qa::gateway
