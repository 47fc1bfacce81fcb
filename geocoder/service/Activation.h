#pragma once
// A listening socket handed over at start, by the contract of systemd's socket activation (which
// other launchers follow too): LISTEN_PID names this process and LISTEN_FDS counts the sockets
// passed from descriptor 3 on. A plain process contract, read without libsystemd.

#include "Expected.h"

#include <optional>

namespace geocoder::service {

// The descriptor of the one socket handed to this process, nothing when none is (no LISTEN_PID,
// or one naming another process), or why the hand-over cannot be used. Clears the variables, so
// that nothing started later takes them for its own.
Expected<std::optional<int>> handedSocket();

} // namespace geocoder::service
