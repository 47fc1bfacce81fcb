#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// The user's key for the geocoding service: where it is kept, how it is read, and where it may go.
namespace marlet::text {

// The key file: $XDG_CONFIG_HOME/marlet/key when that variable holds an absolute path, else
// HOME/.config/marlet/key.
QString keyFilePath(const QString &configHome, const QString &home);

// The key a variable's value or a file's text holds: its first line without the whitespace around
// it. Empty means no key.
QByteArray keyFromText(QByteArrayView text);

// Whether a key file's mode keeps it from everybody but its owner (no group or other bits), as ssh
// asks of a private key.
bool keyFileIsPrivate(unsigned mode);

// Whether a request that carries the key may go to this URL: over HTTPS to any host, over plain
// HTTP only to a loopback host (127.0.0.0/8, [::1], localhost).
bool keyMayTravel(QByteArrayView url);

// Whether a request for `first` that carries the key may send it to `current` (itself, or where a
// redirect leads) once connected to `peerAddress`: the key never leaves HTTPS once on it, and goes
// over plain HTTP only to a loopback host, reached on a loopback address (not through a proxy
// elsewhere).
bool keyMaySend(QByteArrayView first, QByteArrayView current, QByteArrayView peerAddress);

// Whether a URL goes over HTTP or HTTPS to a loopback host (127.0.0.0/8, [::1], localhost).
bool isLoopbackUrl(QByteArrayView url);

// Whether an IP address in text form is a loopback address: 127.0.0.0/8, ::1, or ::ffff:127.x.x.x.
bool isLoopbackAddress(QByteArrayView address);

// The text with every appearance of the key, as it is or percent-escaped (hex digits in either
// case), replaced by "[key]". An empty key leaves the text as it is.
QString withoutKey(const QString &text, QByteArrayView key);

} // namespace marlet::text
