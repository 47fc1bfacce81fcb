#!/bin/sh
# Installs the build into a staging prefix beside a file of someone else's, uninstalls it the way
# make uninstall does, and checks that every installed file is gone and the other file is not.
# Usage: uninstall_test.sh CMAKE BUILD_DIR STAGE_DIR
set -eu
cmake=$1 build=$2 stage=$3

fail() { echo "FAIL: $*"; exit 1; }

rm -rf "$stage"
mkdir -p "$stage/prefix/bin" "$stage/prefix/share/applications"
echo other >"$stage/prefix/bin/other-program"
echo other >"$stage/prefix/share/applications/other.desktop"
"$cmake" --install "$build" --prefix "$stage/prefix" >"$stage/install.log" \
  || { cat "$stage/install.log"; fail "cmake --install failed"; }
installed=$(find "$stage/prefix" -type f | wc -l)
[ "$installed" -gt 2 ] || fail "nothing was installed"

"$cmake" --build "$build" --target uninstall >"$stage/uninstall.log" \
  || { cat "$stage/uninstall.log"; fail "the uninstall target failed"; }
left=$(cd "$stage/prefix" && find . -type f | sort)
[ "$left" = "./bin/other-program
./share/applications/other.desktop" ] || fail "after uninstalling, the prefix holds:
$left"
[ ! -e "$build/install_manifest.txt" ] || fail "the install manifest is still there"
# Once uninstalled there is nothing left to uninstall, and it says so.
if "$cmake" --build "$build" --target uninstall >"$stage/again.log" 2>&1; then
  fail "a second uninstall succeeded"
fi
grep -q "no install manifest" "$stage/again.log" || { cat "$stage/again.log"; fail "a second uninstall did not say why"; }
echo "installed $((installed - 2)) files and removed them all"
