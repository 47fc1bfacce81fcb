# Driving the real window from outside with xdotool, for the scripts that run it on an X display.
# Sourced after the script has defined fail MESSAGE and set work (its scratch folder, where the
# program's standard error goes as marlet.err) and marlet_pid (empty until the program runs).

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
