#!/usr/bin/env bash
# The container recipe without a container runtime: the build stage's packages are the ones this
# build needs, its build step runs here as it runs in the image (a small dump of the tests' own
# for the index), the runtime stage's packages hold every library the staged programs load, and
# the image's entry point answers from the staged files.
# Usage: container_test.sh SOURCE_DIR DUMP WORK_DIR
set -euo pipefail
src=$(realpath "$1") dump=$(realpath "$2") work=$(realpath -m "$3")
recipe=$src/packaging/Containerfile

fail() { echo "FAIL: $*" >&2; exit 1; }

# The recipe's stages: the packages each installs, the build step, the entry point.
stage_packages() { # N: the packages of the Nth apt-get install
  sed -n '/apt-get install/{s/.*--no-install-recommends //; s/ *\\$//; s/ *&&.*//; p}' "$recipe" | sed -n "${1}p"
}
build_packages=$(stage_packages 1)
runtime_packages=$(stage_packages 2)
[ -n "$build_packages" ] && [ -n "$runtime_packages" ] || fail "the recipe's two stages do not both install packages"
[ "$(grep -c '^FROM debian:12' "$recipe")" = 2 ] || fail "the recipe's stages are not both on Debian 12"
step=$(sed -n 's|^RUN packaging/container-build.sh ||p' "$recipe")
[ "$step" = "/src /build /stage" ] || fail "the recipe's build step is not 'packaging/container-build.sh /src /build /stage'"
entry=$(sed -n 's/^ENTRYPOINT \[\(.*\)\]$/\1/p' "$recipe" | tr -d '"' | sed 's/, */ /g')
read -r -a command <<<"$entry"
[ "${command[0]}" = /usr/bin/marlet-geocoder ] || fail "the entry point is ${command[0]}"

# Every package the build stage installs is here (so this build is the image's), and nothing of Qt,
# curl's library or the desktop is among them.
for p in $build_packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || fail "the build stage's $p is not installed here"
done
if printf '%s\n' $build_packages | grep -Eq '^(qt6|libqt|libcurl|libx11|libgl)'; then
  fail "the build stage installs the desktop: $build_packages"
fi

rm -rf "$work"
mkdir -p "$work/cache"
# The image's build context is the repository alone: no data beside it, no cache of a user's. A
# copy of the repository's files in a folder of its own stands in for it.
context=$(mktemp -d)
trap 'rm -rf "$context"' EXIT
mkdir "$context/src"
git -C "$src" ls-files -z --cached --others --exclude-standard | tar -C "$src" --null -T - -cf - \
  | tar -C "$context/src" -xf -
(cd "$context/src" && MARLET_GEONAMES_DUMP=$dump XDG_CACHE_HOME=$work/cache \
  packaging/container-build.sh "$context/src" "$work/build" "$work/stage") \
  >"$work/build.log" 2>&1 || { tail -n 30 "$work/build.log" >&2; fail "the build step failed"; }
for f in usr/bin/marlet-geocoder usr/bin/marlet-geocoder-index usr/share/marlet/postal-codes.index; do
  [ -f "$work/stage/$f" ] || fail "the build step did not stage /$f"
done
[ ! -e "$work/stage/usr/bin/marlet" ] || fail "the image would hold the window"

# What the runtime stage copies from the build stage is there, and it installs, for every library
# the programs it copies load, the package that holds it.
copied=$(sed -n 's|^COPY --from=build /stage\(/[^ ]*\) .*|\1|p' "$recipe")
[ -n "$copied" ] || fail "the runtime stage copies nothing from the build stage"
for path in $copied; do
  [ -e "$work/stage$path" ] || fail "the runtime stage copies $path, which the build step did not stage"
done
printf '%s\n' $copied | grep -qx /usr/bin/marlet-geocoder || fail "the runtime stage does not copy the service"
for program in $(printf '%s\n' $copied | grep '^/usr/bin/' | sed "s|^|$work/stage|"); do
  for library in $(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
    case "$library" in libc.so.*|libm.so.*|ld-linux*|libgcc_s.so.*) continue ;; esac  # in the base image
    owner=$(dpkg -S "*/$library" 2>/dev/null | head -n 1 | cut -d: -f1)
    [ -n "$owner" ] || fail "no package here holds $library, which $(basename "$program") loads"
    printf '%s\n' $runtime_packages | grep -qx "$owner" \
      || fail "$(basename "$program") loads $library from $owner, which the runtime stage does not install"
  done
done

# The entry point, from the staged files, on a loopback port of the test's own.
args=("${command[@]:1}")
for i in "${!args[@]}"; do
  [ "${args[$i]}" = --listen ] && args[$((i + 1))]=127.0.0.1:0
done
"$work/stage/usr/bin/marlet-geocoder" "${args[@]}" >"$work/service.log" 2>&1 &
service=$!
trap 'kill "$service" 2>/dev/null || true; rm -rf "$context"' EXIT
port=
for _ in $(seq 500); do
  port=$(sed -n 's|.*listening on http://127\.0\.0\.1:\([0-9][0-9]*\).*|\1|p' "$work/service.log")
  [ -n "$port" ] && break
  kill -0 "$service" 2>/dev/null || fail "the staged service did not start: $(cat "$work/service.log")"
  sleep 0.01
done
[ -n "$port" ] || fail "the staged service did not say where it listens"
reply=$(curl -s --noproxy '*' --max-time 10 "http://127.0.0.1:$port/maps/api/geocode/json?latlng=64.1466,-21.9426")
printf '%s' "$reply" | grep -q '"status" *: *"OK"' || fail "the staged service's answer: $reply"
echo "container recipe: build stage's packages here, build step run, runtime libraries covered, entry point answers"
