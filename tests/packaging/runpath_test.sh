#!/bin/sh
# No program or library of the build, in the build tree or installed, has an empty or relative
# RUNPATH (or RPATH) entry: the loader would search the current folder, or one relative to it, so
# a library planted there would run in the program.
# Usage: runpath_test.sh CMAKE BUILD_DIR STAGE_DIR PROGRAM...   (PROGRAM: names that must be seen)
set -eu
cmake=$1 build=$2 stage=$3
shift 3

fail() { echo "FAIL: $*"; exit 1; }

# Prints each ELF executable or shared library under $1 whose search path is unsafe, with it.
check_tree() {
  find "$1" -path "$stage" -prune -o -type f \( -perm -u+x -o -name '*.so' -o -name '*.so.*' \) -print | sort | while IFS= read -r f; do
    [ "$(head -c 4 "$f" | od -An -c | tr -d ' \n')" = '177ELF' ] || continue
    echo "$f" >>"$stage/seen"
    readelf -d "$f" 2>/dev/null | sed -n 's/.*Library r\(un\)\{0,1\}path: \[\(.*\)\]$/\2/p' | while IFS= read -r path; do
      # Every entry, empty ones included: "a::b" has three.
      printf '%s\n' "$path" | awk -F: '{ for (i = 1; i <= NF; i++) print $i } END { if (NF == 0) print "" }' \
        | while IFS= read -r entry; do
            case "$entry" in
              /*) ;;
              *) echo "$f: search path [$path] has the entry '$entry'" ;;
            esac
          done
    done
  done
}

rm -rf "$stage"
mkdir -p "$stage"
"$cmake" --install "$build" --prefix "$stage/usr" >"$stage/install.log" \
  || { cat "$stage/install.log"; fail "cmake --install failed"; }

bad=$({ check_tree "$build"; check_tree "$stage/usr"; } | sort -u)
[ -z "$bad" ] || fail "unsafe library search paths:
$bad"
# The check saw the programs it is about, in both trees.
for program in "$@"; do
  grep -q "^$build/.*/$program\$" "$stage/seen" || fail "no $program in the build tree"
  grep -q "^$stage/usr/bin/$program\$" "$stage/seen" || fail "no installed $program"
done
echo "checked $(wc -l <"$stage/seen") programs and libraries: no empty or relative search path"
