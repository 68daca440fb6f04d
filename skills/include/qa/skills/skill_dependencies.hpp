// Installing the command-line programs a skill misses with the system's
// package manager (brew, apt-get, dnf, yum, pacman or apk, the first found),
// on this machine through a login shell or on a remote host over SSH.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qa/gateway/remote_connection.hpp"
#include "qa/result.hpp"
#include "qa/timings.hpp"

namespace qa::skills {

// The programs named by the texts of category bins or anyBins (category
// trimmed, any case), in order, each trimmed, blank ones and repeats (ASCII
// case ignored, the first form kept) left out.
std::vector<std::string> parse_missing_bin_names(const std::vector<std::string>& missing);

// The shell line that installs the program's package with the first package
// manager found (through `sudo -n` where sudo exists, brew without it), or
// none for a program the table does not know. The package words come from a
// fixed table, never from the name itself.
std::optional<std::string> resolve_unix_dependency_install_command(std::string_view program);

// Installs each missing program that the table knows, through `sh -lc`, each
// line ended after timings.skill_install_timeout. Answers the programs
// installed; fails with the first failing line ("shell command failed (exit
// code: N). OUTPUT") or, at the end, with "missing requirements: bins: A, B"
// naming those still missing.
Result<std::vector<std::string>> auto_install_local_missing_skill_dependencies(
    const std::vector<std::string>& missing, const Timings& timings = *production_timings());

// The same on the connection's host, one SSH session per program; a line that
// stays silent longer than timings.skill_install_timeout fails. The first
// failing line: "remote dependency install failed for 'NAME'. OUTPUT".
Result<std::vector<std::string>> auto_install_remote_missing_skill_dependencies(
    const gateway::RemoteQuorvaneConnectionRequest& connection, const std::vector<std::string>& missing,
    const Timings& timings = *production_timings());

}  // namespace qa::skills
