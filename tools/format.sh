#!/usr/bin/env bash
# Formats the project's C++ sources with clang-format and the root .clang-format.
#   tools/format.sh           rewrite the files that differ
#   tools/format.sh --check   change nothing; list the files that differ and fail
# CLANG_FORMAT names another clang-format; the style is tuned for Debian 12's
# (version 14), and another version may lay out a few lines differently.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

mode=rewrite
case ${1:-} in
  "") ;;
  --check) mode=check ;;
  *) echo "usage: tools/format.sh [--check]" >&2; exit 2 ;;
esac

clang_format=${CLANG_FORMAT:-clang-format}
if ! command -v "$clang_format" >/dev/null 2>&1; then
  echo "format: $clang_format not found (tools/setup.sh installs it)" >&2
  exit 2
fi

# The project's own C++ folders; the front end, its node_modules and the build
# folders hold none of ours.
folders=(core platform gateway lifecycle providers skills dashboard app tests tools)
mapfile -d '' files < <(find "${folders[@]}" -type f \
  \( -name '*.cpp' -o -name '*.hpp' -o -name '*.h' -o -name '*.c' -o -name '*.cc' \) -print0 | sort -z)

jobs=$(nproc)
if [[ $mode == rewrite ]]; then
  printf '%s\0' "${files[@]}" | xargs -0 -n 20 -P "$jobs" "$clang_format" -i --style=file
  exit 0
fi

# The check formats copies and compares them: one clang-format per batch of
# files (each start costs a good part of a second), and a failing clang-format
# fails the check rather than passing it.
copies=$(mktemp -d)
trap 'rm -rf "$copies"' EXIT
mkdir "$copies/before" "$copies/after"
printf '%s\0' "${files[@]}" | xargs -0 cp --parents -t "$copies/before"
cp -r "$copies/before/." "$copies/after"
cp .clang-format "$copies/after/"
(cd "$copies/after" && printf '%s\0' "${files[@]}" | xargs -0 -n 20 -P "$jobs" "$clang_format" -i --style=file)
rm "$copies/after/.clang-format"
if ! report=$(cd "$copies" && diff -r before after); then
  printf '%s\n' "$report" | awk '
    /^diff -r / { file = substr($3, 8); files[++count] = file }
    /^</ { removed[file]++ }
    /^>/ { added[file]++ }
    END { for (i = 1; i <= count; i++) printf "%s: -%d +%d lines\n", files[i], removed[files[i]], added[files[i]] }'
  echo "format: $(printf '%s\n' "$report" | grep -c '^diff -r ') of ${#files[@]} files differ from .clang-format" \
    "($("$clang_format" --version)); \`make format\` rewrites them" >&2
  exit 1
fi
echo "format: ${#files[@]} files match .clang-format"
