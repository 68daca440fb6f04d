#include "qa/gateway/expect_scripts.hpp"

#include <cstdio>

#include "qa/gateway/secret_files.hpp"

namespace qa::gateway {
namespace fs = std::filesystem;

namespace {

// The password is read with the system encoding, which is also the one
// `send` writes to the spawned terminal with, so its bytes reach `ssh` as
// they are in the file under any locale.
std::string script_head(const std::vector<std::string>& arguments, const fs::path& password_file) {
    std::string words;
    for (const auto& argument : arguments) {
        if (!words.empty()) words.push_back(' ');
        words += tcl_word(argument);
    }
    return "#!/usr/bin/expect -f\n"
           "set timeout -1\n"
           "match_max 100000\n"
           "proc ssh_exit_status {} {\n"
           "  set status [wait]\n"
           "  if {[lindex $status 2] != 0 || [llength $status] > 4} {\n"
           "    return 255\n"
           "  }\n"
           "  return [lindex $status 3]\n"
           "}\n"
           "set passwordFile " +
           tcl_word(password_file.string()) +
           "\n"
           "set passwordChannel [open $passwordFile r]\n"
           "set password [string trim [read $passwordChannel]]\n"
           "close $passwordChannel\n"
           "file delete -- $passwordFile [info script]\n"
           "spawn -noecho {*}[list " +
           words + "]\n";
}

// Only `ssh` itself talks before the password has been typed, so only then is
// a host-key question or a password prompt the login's. The prompt must end
// the output so far: `ssh` waits there, while a line of a server banner that
// merely mentions a password goes on.
constexpr const char* login_prompts =
    "  -re {Are you sure you want to continue connecting \\(yes/no(/\\[fingerprint\\])?\\)\\?} {\n"
    "    send -- \"yes\\r\"\n"
    "    exp_continue\n"
    "  }\n"
    "  -re {(?i)(password|passphrase)[^\\r\\n]*:[ \\t]*$} {\n"
    "    send -- \"$password\\r\"\n"
    "  }\n";

// After the login the terminal belongs to the person. `interact` needs one:
// without a terminal on our input its end of input would also close our
// output, so the output is then passed on until `ssh` ends.
constexpr const char* terminal_tail =
    "  -re {等待连接结果|使用微信扫描以下二维码|如果二维码未能成功展示|Quorvane 20[0-9]{2}\\.} {}\n"
    "  eof {\n"
    "    exit [ssh_exit_status]\n"
    "  }\n"
    "}\n"
    "unset password\n"
    "if {![catch {fconfigure stdin -mode}]} {\n"
    "  interact\n"
    "}\n"
    "catch {expect eof}\n"
    "exit [ssh_exit_status]\n";

constexpr const char* inline_tail =
    "  eof {\n"
    "    exit [ssh_exit_status]\n"
    "  }\n"
    "}\n"
    "unset password\n"
    "catch {expect eof}\n"
    "exit [ssh_exit_status]\n";

}  // namespace

std::string tcl_brace_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '\\' || c == '{' || c == '}') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

std::string tcl_word(std::string_view text) {
    if (text.empty()) return "{}";
    std::string out;
    out.reserve(text.size() + 8);
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '\n': out += "\\n"; continue;
            case '\r': out += "\\r"; continue;
            case '\t': out += "\\t"; continue;
            case '\\':
            case '$':
            case '[':
            case ']':
            case '{':
            case '}':
            case '"':
            case ';':
            case '#':
            case ' ':
                out.push_back('\\');
                out.push_back(c);
                continue;
            default: break;
        }
        if (byte < 0x20 || byte == 0x7F) {
            // Always three octal digits, so a digit after it is not taken in.
            char escape[5];
            std::snprintf(escape, sizeof escape, "\\%03o", byte);
            out += escape;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

Result<fs::path> write_temp_expect_script_for_remote_ssh(const std::vector<std::string>& arguments,
                                                         const fs::path& password_file) {
    std::string script = script_head(arguments, password_file) + "expect {\n" + login_prompts + terminal_tail;
    return write_temp_secret_file("remote-ssh", ".expect", script);
}

Result<fs::path> write_temp_inline_expect_script_for_remote_ssh(const std::vector<std::string>& arguments,
                                                                const fs::path& password_file) {
    std::string script = script_head(arguments, password_file) + "expect {\n" + login_prompts + inline_tail;
    return write_temp_secret_file("remote-ssh-inline", ".expect", script);
}

}  // namespace qa::gateway
