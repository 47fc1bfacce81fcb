/*
 * Fixes at compile time where lookups go and which certificate authorities TLS trusts; defining
 * MARLET_TEST_BUILD_CONFIG swaps the constant empty authority path for a settable one.
 */
#include "platform/BuildConfig.h"

#ifndef MARLET_GEOCODER_URL
#error "MARLET_GEOCODER_URL must be defined by the build"
#endif

const char *marlet::platform::geocoderBaseAddress()
{
    return MARLET_GEOCODER_URL;
}

#ifdef MARLET_TEST_BUILD_CONFIG

#include "platform/BuildConfigForTests.h"

#include <mutex>

namespace {
// Guards authorityFile, which worker threads may read while a test sets it.
std::mutex authorityMutex;
QByteArray authorityFile;
} // namespace

void marlet::platform::setCertificateAuthorityFileForTests(const QByteArray &pemFile)
{
    const std::lock_guard lock(authorityMutex);
    authorityFile = pemFile;
}

QByteArray marlet::platform::certificateAuthorityFile()
{
    const std::lock_guard lock(authorityMutex);
    return authorityFile;
}

#else

// The program trusts the system's store and nothing else.
QByteArray marlet::platform::certificateAuthorityFile()
{
    return QByteArray();
}

#endif
