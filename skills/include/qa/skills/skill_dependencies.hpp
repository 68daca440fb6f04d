// Installing the command-line programs a skill misses with the system's
// package manager, by the installer's rules (the shipped package script,
// install/<system>/install_skill_dependency.sh, and the package_managers.sh it
// sources), on this machine through a login shell or on a remote host over SSH.
#pragma once

#include <filesystem>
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

// The arguments of the package script for the program: its package words
// for brew, apt-get, dnf and yum, pacman, and apk, in this order, from a
// fixed table (never from the name itself); none for a program the table
// does not know.
std::optional<std::vector<std::string>> resolve_unix_dependency_install_command(std::string_view program);

// Installs each missing program that the table knows with the package script
// of `scripts_root` under `/bin/bash -l`, each run ended after
// timings.skill_install_timeout. Answers the programs installed; fails with
// the first failing run ("shell command failed (exit code: N). OUTPUT") or,
// at the end, with "missing requirements: bins: A, B" naming those still
// missing.
Result<std::vector<std::string>> auto_install_local_missing_skill_dependencies(
    const std::filesystem::path& scripts_root, const std::vector<std::string>& missing,
    const Timings& timings = *production_timings());

// The same on the connection's host, one SSH session per program, the script
// and the file it sources sent along in the command line; a run that stays
// silent longer than timings.skill_install_timeout fails. The first failing
// run: "remote dependency install failed for 'NAME'. OUTPUT".
Result<std::vector<std::string>> auto_install_remote_missing_skill_dependencies(
    const std::filesystem::path& scripts_root, const gateway::RemoteQuorvaneConnectionRequest& connection,
    const std::vector<std::string>& missing, const Timings& timings = *production_timings());

}  // namespace qa::skills
