#pragma once

#include <QByteArray>

namespace marlet::platform {

// The geocoding service's base address, fixed when the program is built.
const char *geocoderBaseAddress();

// The PEM file of the certificate authorities that TLS trusts instead of the system's store.
// Always empty in the program, whatever the environment says; only the tests' build of this unit
// can name one (see BuildConfigForTests.h).
QByteArray certificateAuthorityFile();

} // namespace marlet::platform
