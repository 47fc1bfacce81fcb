# Driving the real window from outside with xdotool, for the scripts that run it on an X display.
# Sourced after the script has defined fail MESSAGE and set work (its scratch folder, where the
# program's standard error goes as marlet.err), home (the program's home folder) and marlet_pid
# (empty until the program runs).

now_ms() { echo $(( $(date +%s%N) / 1000000 )); }

# wait_for MILLISECONDS WHAT COMMAND...: runs COMMAND every 20 ms until it succeeds.
wait_for() {
  local limit=$1 what=$2
  shift 2
  local deadline=$(( $(now_ms) + limit ))
  until "$@"; do
    [ "$(now_ms)" -lt "$deadline" ] || fail "timed out waiting for $what"
    if [ -n "$marlet_pid" ] && ! kill -0 "$marlet_pid" 2>/dev/null; then
      fail "the program ended while waiting for $what"
    fi
    sleep 0.02
  done
}

window_named() { xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1; }
has_window() { [ -n "$(window_named "$1")" ]; }
no_window() { [ -z "$(window_named "$1")" ]; }
# Without a window manager nothing moves the keyboard focus, so every step sets it itself.
focused() { [ "$(xdotool getwindowfocus 2>/dev/null || true)" = "$1" ]; }
focus() {
  xdotool windowfocus "$1" 2>/dev/null || true
  wait_for 3000 "the keyboard focus on window $1" focused "$1"
}
log_has() { grep -qF -- "$1" "$work/marlet.err"; }
file_is() { [ -f "$1" ] && cmp -s "$1" "$2"; }

# start_marlet PROGRAM: starts the program in the background (marlet_pid), with a home of its own
# and nothing of the desktop session, the user's key or a proxy that could change its dialogs, its
# Desktop folder or where its requests go.
start_marlet() {
  mkdir -p "$home/Desktop"
  mkdir -m 700 "$work/runtime"
  env -u QT_QPA_PLATFORM -u QT_QPA_PLATFORMTHEME -u QT_STYLE_OVERRIDE -u XDG_CURRENT_DESKTOP \
    -u DESKTOP_SESSION -u DBUS_SESSION_BUS_ADDRESS -u MARLET_TEST_ON_DISPLAY -u MARLET_GEOCODER_KEY \
    -u http_proxy -u https_proxy -u HTTP_PROXY -u HTTPS_PROXY -u all_proxy -u ALL_PROXY \
    HOME="$home" XDG_RUNTIME_DIR="$work/runtime" XDG_CONFIG_HOME="$home/.config" \
    XDG_DATA_HOME="$home/.local/share" XDG_CACHE_HOME="$home/.cache" \
    "$1" >"$work/marlet.out" 2>"$work/marlet.err" &
  marlet_pid=$!
}
