#pragma once

#include <QByteArray>

namespace marlet::platform {

// Only in the tests' build of BuildConfig.cpp, for a TLS service of the tests' own: every fetch
// from now on trusts the authorities in this PEM file alone; empty goes back to the system's store.
void setCertificateAuthorityFileForTests(const QByteArray &pemFile);

} // namespace marlet::platform
