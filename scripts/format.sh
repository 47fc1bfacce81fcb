#!/usr/bin/env bash
# The C++ files of the tree (JSON, tests, bench, fuzz, geocoder) against the repository's
# .clang-format, with clang-format 14.
#   scripts/format.sh           formats them in place
#   scripts/format.sh --check   changes nothing; fails with the list of files that do not match
set -euo pipefail
cd "$(dirname "$0")/.."

formatter=${CLANG_FORMAT:-clang-format-14}
command -v "$formatter" >/dev/null || { echo "format: $formatter is missing (scripts/deps.sh format)" >&2; exit 2; }
check=0
[ "${1:-}" = "--check" ] && check=1

mapfile -d '' files < <(find JSON tests bench fuzz geocoder -type f \( -name '*.cpp' -o -name '*.h' \) -print0 \
                          2>/dev/null | sort -z)

if [ $check -eq 0 ]; then
  printf '%s\0' "${files[@]}" | xargs -0 -n 16 -P "$(nproc)" "$formatter" -i --style=file
  exit 0
fi

# Each file whose formatted text differs from it, one a line.
mismatched=$(printf '%s\0' "${files[@]}" | xargs -0 -n 1 -P "$(nproc)" sh -c \
  '"$0" --style=file "$1" | cmp -s - "$1" || echo "$1"' "$formatter" | sort)
if [ -n "$mismatched" ]; then
  echo "These files do not match .clang-format (make format fixes them):"
  echo "$mismatched" | sed 's/^/  /'
  exit 1
fi
echo "format: ${#files[@]} files match .clang-format"
