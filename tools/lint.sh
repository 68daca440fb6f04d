#!/usr/bin/env bash
# Runs clang-tidy (checks in the root .clang-tidy) over the project's C++
# sources, in parallel, with the flags of a build's compile_commands.json.
#   tools/lint.sh [BUILD_DIR] [FILE_REGEX...]
# BUILD_DIR defaults to build; FILE_REGEX narrows the sources (default: all of
# ours). Fails when clang-tidy reports anything.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
shift || true
if [[ ! -f $build/compile_commands.json ]]; then
  echo "lint: $build/compile_commands.json is missing (configure the build first)" >&2
  exit 2
fi
for tool in run-clang-tidy clang-tidy; do
  command -v "$tool" >/dev/null 2>&1 || { echo "lint: $tool not found (tools/setup.sh installs it)" >&2; exit 2; }
done

# Our folders only: not the build folders' generated sources, nor the
# libraries' headers, nor the assembly files that embed resources.
ours="^$root/(core|platform|gateway|lifecycle|providers|skills|dashboard|app|tests|tools)/"
if (($#)); then files=("$@"); else files=("$ours.*\.(cpp|cc|c)$"); fi

# The test suites' precompiled header is GCC's: the include goes straight to
# the compiler proper, past the driver that would swap in the .gch beside it.
database=$(mktemp -d)
trap 'rm -rf "$database"' EXIT
sed 's/ -Winvalid-pch//g; s/-include \([^ ]*cmake_pch\.hxx\)/-Xclang -include -Xclang \1/g' \
  "$build/compile_commands.json" >"$database/compile_commands.json"

run-clang-tidy -quiet -p "$database" -j "${JOBS:-$(nproc)}" -header-filter "$ours" "${files[@]}"
