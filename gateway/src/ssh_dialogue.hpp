// A protocol spoken with a remote command over its standard streams (SCP's
// sink side): shared by the command runner and the download of this library only.
#pragma once

#include <string>
#include <string_view>

#include "qa/gateway/remote_exec.hpp"
#include "qa/result.hpp"

namespace qa::gateway {

// The runner hands the command's standard output over as it arrives, raw,
// and writes back what the dialogue answers; standard error is captured as
// by ssh_exec_capture. The command's input is closed once the dialogue is
// finished, and the run goes on to the command's exit status.
class RemoteDialogue {
public:
    RemoteDialogue() = default;
    RemoteDialogue(const RemoteDialogue&) = delete;
    RemoteDialogue& operator=(const RemoteDialogue&) = delete;
    virtual ~RemoteDialogue() = default;

    // What the command is sent first.
    virtual std::string opening() = 0;
    // Bytes of standard output: what to send back (possibly nothing), or a
    // failure, which gives the run up (and ends the command on the host).
    virtual Result<std::string> take(std::string_view bytes) = 0;
    // Nothing more will be sent: the command's input may be closed.
    virtual bool finished() const = 0;
};

Result<RemoteCommandCapture> ssh_exec_dialogue(SshSession& session, std::string_view command, RemoteDialogue& dialogue);

}  // namespace qa::gateway
