#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>

namespace marlet::platform {

struct FetchOptions {
    QByteArray baseAddress;   // scheme, host and optional port, no trailing slash
    long connectTimeoutMs = 10'000;
    long totalTimeoutMs = 30'000;
    long maxRedirects = 5;
    std::size_t maxBodyBytes = 8u << 20;

    // The service address compiled into this build, with the standard limits.
    static FetchOptions forService();
};

struct FetchResult {
    bool ok = false;
    QByteArray body;  // the reply body when ok
    QString failure;  // why not, as one short phrase, when not ok
};

// One blocking HTTP GET on the calling thread. Only http and https are spoken, also on redirects.
FetchResult fetchUrl(const QByteArray &url, const FetchOptions &options);

// Once per process, before any thread fetches.
void initialiseNetwork();

} // namespace marlet::platform
