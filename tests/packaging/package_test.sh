#!/usr/bin/env bash
# The Debian packages as a user gets them: what each holds, what each depends on, installed into a
# scratch root with dpkg, the service started from its unit's own command line with the socket
# handed over as systemd hands it, a real answer, and nothing left once both are purged.
# Usage: package_test.sh PACKAGE_DIR WORK_DIR
set -euo pipefail
packages=$(realpath "$1") work=$(realpath -m "$2")
here=$(cd "$(dirname "$0")" && pwd)

fail() { echo "FAIL: $*" >&2; exit 1; }

geocoder_deb=$(ls "$packages"/marlet-geocoder_*.deb)
marlet_deb=$(ls "$packages"/marlet_*.deb)

# What each package holds, exactly: no test programs, no headers, nothing from the build tree.
contents() { dpkg-deb --contents "$1" | awk '{ print $6 }' | sed 's|^\./|/|; s|/$||' | grep -v '^$' | sort; }
expect_contents() {
  local deb=$1 expected found
  expected=$(sort)
  found=$(contents "$deb" | grep -v -x -F -f <(printf '%s\n' "$expected" | sed -n 's|^DIR ||p') || true)
  expected=$(printf '%s\n' "$expected" | grep -v '^DIR ' || true)
  [ "$found" = "$expected" ] || fail "$(basename "$deb") holds:
$found
expected:
$expected"
}
# Folders that a package may hold without naming them.
dirs() { printf 'DIR %s\n' "$@"; }
{ dirs /usr /usr/bin /usr/lib /usr/lib/systemd /usr/lib/systemd/user /usr/lib/systemd/user/sockets.target.wants \
    /usr/share /usr/share/doc /usr/share/doc/marlet-geocoder /usr/share/marlet
  cat <<'EOF2'
/usr/bin/marlet-geocoder
/usr/bin/marlet-geocoder-index
/usr/lib/systemd/user/marlet-geocoder.service
/usr/lib/systemd/user/marlet-geocoder.socket
/usr/lib/systemd/user/sockets.target.wants/marlet-geocoder.socket
/usr/share/doc/marlet-geocoder/changelog.gz
/usr/share/doc/marlet-geocoder/copyright
/usr/share/marlet/postal-codes.index
EOF2
} | expect_contents "$geocoder_deb"
{ dirs /usr /usr/bin /usr/share /usr/share/applications /usr/share/doc /usr/share/doc/marlet /usr/share/icons \
    /usr/share/icons/hicolor /usr/share/icons/hicolor/256x256 /usr/share/icons/hicolor/256x256/apps \
    /usr/share/icons/hicolor/scalable /usr/share/icons/hicolor/scalable/apps
  cat <<'EOF2'
/usr/bin/marlet
/usr/share/applications/marlet.desktop
/usr/share/doc/marlet/changelog.gz
/usr/share/doc/marlet/copyright
/usr/share/icons/hicolor/256x256/apps/marlet.png
/usr/share/icons/hicolor/scalable/apps/marlet.svg
EOF2
} | expect_contents "$marlet_deb"

# Dependencies: the window needs the service of the same version; the service needs no desktop.
field() { dpkg-deb --field "$1" "$2"; }
version=$(field "$geocoder_deb" Version)
field "$marlet_deb" Depends | tr ',' '\n' | grep -qx " *marlet-geocoder (= $version)" \
  || fail "marlet does not depend on marlet-geocoder (= $version): $(field "$marlet_deb" Depends)"
field "$marlet_deb" Depends | grep -q 'libqt6widgets6' || fail "marlet's dependencies are not from its program"
if field "$geocoder_deb" Depends | grep -Eq 'qt|curl|libx|libgl'; then
  fail "marlet-geocoder depends on the desktop: $(field "$geocoder_deb" Depends)"
fi
for deb in "$geocoder_deb" "$marlet_deb"; do
  dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/doc/"$(field "$deb" Package)"/copyright \
    | grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
    || fail "$(basename "$deb") has no machine-readable copyright file"
done
# The index's paragraph credits its data as the service does.
dpkg-deb --fsys-tarfile "$geocoder_deb" | tar -xO ./usr/share/doc/marlet-geocoder/copyright \
  | sed -n '/^Files: usr\/share\/marlet\/postal-codes.index/,/^$/p' | grep -q 'GeoNames (geonames.org), CC BY 4.0' \
  || fail "marlet-geocoder's copyright file does not credit GeoNames for the index"

# Installed into a scratch root, as dpkg installs on a system (dependencies are the system's: not
# here). Maintainer scripts run outside the root and leave this machine's sessions alone.
rm -rf "$work"
root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status"
as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(fakeroot)
dpkg_root() {
  "${as_root[@]}" dpkg --root="$root" --force-depends --force-script-chrootless --force-not-root \
    --log=/dev/null "$@" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log" >&2; fail "dpkg $*"; }
}
dpkg_root -i "$geocoder_deb" "$marlet_deb"
for f in usr/bin/marlet usr/bin/marlet-geocoder usr/share/marlet/postal-codes.index \
  usr/lib/systemd/user/marlet-geocoder.socket usr/share/applications/marlet.desktop; do
  [ -e "$root/$f" ] || fail "not installed: /$f"
done

# The socket unit listens on the local service's address, which the window was built against.
grep -qx 'ListenStream=127.0.0.1:27850' "$root/usr/lib/systemd/user/marlet-geocoder.socket" \
  || fail "the socket unit does not listen on 127.0.0.1:27850"
[ "$(readlink "$root/usr/lib/systemd/user/sockets.target.wants/marlet-geocoder.socket")" = ../marlet-geocoder.socket ] \
  || fail "sessions do not start the socket"
grep -aq 'http://127.0.0.1:27850' "$root/usr/bin/marlet" || fail "the packaged marlet is not built against the local service"

# The unit's command line, its program taken from the scratch root, started as the socket unit
# starts it.
exec_line=$(sed -n 's/^ExecStart=//p' "$root/usr/lib/systemd/user/marlet-geocoder.service")
[ -n "$exec_line" ] || fail "the service unit has no ExecStart"
read -r -a command <<<"$exec_line"
case "${command[0]}" in
  /usr/bin/marlet-geocoder) command[0]=$root/usr/bin/marlet-geocoder ;;
  *) fail "ExecStart starts ${command[0]}, not the installed /usr/bin/marlet-geocoder" ;;
esac
python3 "$here/with_socket.py" "$work/port" "${command[@]}" >"$work/service.log" 2>&1 &
service=$!
trap 'kill "$service" 2>/dev/null || true' EXIT
for _ in $(seq 500); do
  [ -s "$work/port" ] && break
  sleep 0.01
done
[ -s "$work/port" ] || fail "the socket was not handed over"
port=$(cat "$work/port")
# Reykjavik's centre: the shipped index answers 101.
reply=$(curl -s --noproxy '*' --max-time 10 "http://127.0.0.1:$port/maps/api/geocode/json?latlng=64.1466,-21.9426") \
  || fail "the installed service did not answer on the handed socket: $(cat "$work/service.log")"
printf '%s' "$reply" | python3 -c '
import json, sys
reply = json.load(sys.stdin)
assert reply["status"] == "OK", reply
first = reply["results"][0]["address_components"][0]
assert first["types"] == ["postal_code"] and first["long_name"] == "101", first
' || fail "unexpected answer: $reply"
kill "$service"
wait "$service" 2>/dev/null || true
trap - EXIT

# Purged, both leave nothing behind but dpkg's own records.
dpkg_root --purge marlet marlet-geocoder
left=$(cd "$root" && find . -path ./var/lib/dpkg -prune -o -print | grep -v -x -e . -e ./var -e ./var/lib || true)
[ -z "$left" ] || fail "left behind after purge:
$left"
echo "packages checked, installed, answered (101 for Reykjavik) and purged clean"
