#!/bin/sh
# Installs the build into staging folders, once with DESTDIR and a /usr prefix as a package would,
# once with --prefix as a user would, and checks what lands where.
# Usage: install_test.sh CMAKE BUILD_DIR STAGE_DIR WITH_PNG(0|1)
set -eu
cmake=$1 build=$2 stage=$3 with_png=$4

fail() { echo "FAIL: $*"; exit 1; }

# The files a desktop needs, and nothing else: no test programs, no objects, no headers.
expected="bin/marlet
bin/marlet-geocoder
bin/marlet-geocoder-index
share/applications/marlet.desktop
share/icons/hicolor/scalable/apps/marlet.svg"
[ "$with_png" = 1 ] && expected="$expected
share/icons/hicolor/256x256/apps/marlet.png"
expected=$(printf '%s\n' "$expected" | sort)

check_tree() {
  root=$1
  found=$(cd "$root" && find . -type f | sed 's|^\./||' | sort)
  [ "$found" = "$expected" ] || fail "installed into $root:
$found
expected:
$expected"

  [ -x "$root/bin/marlet" ] || fail "bin/marlet is not executable"
  head -c 4 "$root/bin/marlet" | grep -q 'ELF' || fail "bin/marlet is not a program"
  # The installed programs need nothing from the build tree.
  for program in marlet marlet-geocoder marlet-geocoder-index; do
    if ldd "$root/bin/$program" | grep -q 'not found'; then
      fail "bin/$program misses libraries: $(ldd "$root/bin/$program" | grep 'not found')"
    fi
    if readelf -d "$root/bin/$program" | grep -E 'R(UN)?PATH' | grep -qF "$build"; then
      fail "bin/$program still looks for libraries in the build tree"
    fi
  done
  for f in share/applications/marlet.desktop share/icons/hicolor/scalable/apps/marlet.svg; do
    [ "$(stat -c %a "$root/$f")" = 644 ] || fail "$f is not readable by everyone (mode $(stat -c %a "$root/$f"))"
  done

  entry="$root/share/applications/marlet.desktop"
  desktop-file-validate "$entry" || fail "desktop-file-validate rejects the entry"
  key() { sed -n "s/^$1=//p" "$entry"; }
  [ "$(key Type)" = Application ] || fail "Type is '$(key Type)'"
  [ "$(key Name)" = Marlet ] || fail "Name is '$(key Name)'"
  # Exec names the installed program; Icon names the installed icon, by theme name.
  exec_cmd=$(key Exec | cut -d' ' -f1)
  [ -x "$root/bin/$exec_cmd" ] || fail "Exec=$exec_cmd is not the installed program"
  icon=$(key Icon)
  [ -f "$root/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "Icon=$icon has no installed icon"

  svg="$root/share/icons/hicolor/scalable/apps/marlet.svg"
  grep -q '<svg' "$svg" || fail "the icon is not SVG"
  if [ "$with_png" = 1 ]; then
    png="$root/share/icons/hicolor/256x256/apps/marlet.png"
    # The PNG signature, then the IHDR chunk: width and height as 32-bit big-endian numbers.
    [ "$(head -c 8 "$png" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] || fail "marlet.png is not a PNG"
    [ "$(dd if="$png" bs=1 skip=16 count=8 2>/dev/null | od -An -tx1 | tr -d ' \n')" = 0000010000000100 ] \
      || fail "marlet.png is not 256x256"
  fi
}

rm -rf "$stage"
mkdir -p "$stage"

DESTDIR="$stage/package" "$cmake" --install "$build" --prefix /usr >"$stage/package.log" \
  || { cat "$stage/package.log"; fail "cmake --install with DESTDIR failed"; }
check_tree "$stage/package/usr"
[ "$(cd "$stage/package" && ls)" = usr ] || fail "DESTDIR install wrote outside its prefix"

"$cmake" --install "$build" --prefix "$stage/home/.local" >"$stage/user.log" \
  || { cat "$stage/user.log"; fail "cmake --install --prefix failed"; }
check_tree "$stage/home/.local"

echo "installed and checked: $(echo "$expected" | tr '\n' ' ')"
