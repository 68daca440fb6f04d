// The expect scripts that type a configured SSH password into a local `ssh`:
// one for a terminal window (it hands the terminal to the person once the
// login is done) and one for a hidden login process (it only passes the
// output on). Both read the password from a file and delete that file, and
// themselves, before they start `ssh`; both type the password once, at the
// login's password prompt, and never at a prompt that comes later (a wrong
// password, or a program on the host asking for one of its own).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "qa/result.hpp"

namespace qa::gateway {

// Backslashes before every backslash, then every open brace, then every close
// brace. Inside a brace word Tcl keeps those backslashes, so this does not
// carry a text through Tcl unchanged; our scripts quote with tcl_word.
std::string tcl_brace_escape(std::string_view text);

// The text as one Tcl word that reads back as exactly these bytes: every
// character that Tcl would substitute, split or group on gets a backslash,
// line ends and other control characters become escapes, "" becomes {}.
std::string tcl_word(std::string_view text);

// The terminal window's script for `arguments` (the `ssh` argument vector,
// program name first) and `password_file`, written as a secret file labelled
// "remote-ssh" with the extension ".expect". Answers its path.
Result<std::filesystem::path> write_temp_expect_script_for_remote_ssh(const std::vector<std::string>& arguments,
                                                                      const std::filesystem::path& password_file);

// The hidden login process's script, labelled "remote-ssh-inline".
Result<std::filesystem::path> write_temp_inline_expect_script_for_remote_ssh(
    const std::vector<std::string>& arguments, const std::filesystem::path& password_file);

}  // namespace qa::gateway
