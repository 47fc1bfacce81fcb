# Sourced by the maintainer scripts of marlet-geocoder: runs "systemctl --user ARGS..." in every
# user's service manager that is running now, so a session that is already open picks up the
# installed socket (or lets go of a removed one) without logging in again. New sessions start the
# socket by themselves (sockets.target wants it). Nothing here may fail the package's installation,
# and an installation into another root (DPKG_ROOT) leaves this machine's sessions alone.
each_user_manager() {
  [ -z "${DPKG_ROOT:-}" ] || return 0
  [ -d /run/systemd/system ] || return 0
  command -v systemctl >/dev/null 2>&1 || return 0
  for dir in /run/user/[0-9]*; do
    [ -S "$dir/systemd/private" ] || continue
    user=$(getent passwd "${dir##*/}" | cut -d: -f1) || continue
    [ -n "$user" ] || continue
    systemctl --user --machine="$user@" "$@" >/dev/null 2>&1 || true
  done
}
