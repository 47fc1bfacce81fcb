#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>

namespace marlet::platform {

struct FetchOptions {
    QByteArray baseAddress; // scheme, host and optional port, no trailing slash
    // The user's key for the service, which the request URL carries; empty when there is none.
    // A fetch never sends it in the clear (see fetchUrl). A failure reason may quote the URL, and
    // with it the key: whoever shows one takes the key out (geocode::lookUpLine does).
    QByteArray key;
    long connectTimeoutMs = 10'000;
    long totalTimeoutMs = 30'000;
    long maxRedirects = 5;
    std::size_t maxBodyBytes = 8u << 20;
    // Longer requests are not sent: services and the proxies before them refuse far shorter ones.
    std::size_t maxUrlBytes = 8u << 10;

    // The service address compiled into this build, with the standard limits.
    static FetchOptions forService();
};

struct FetchResult {
    bool ok = false;
    QByteArray body; // the reply body when ok
    QString failure; // why not, as one short phrase, when not ok
};

// One blocking HTTP GET on the calling thread. Only http and https are spoken, also on redirects;
// HTTPS always verifies the certificate and the host name. With a key, the URL goes out only over
// HTTPS or to a loopback host over plain HTTP, and a redirect never takes it from HTTPS to plain
// HTTP: otherwise the fetch fails with "the key is only sent over HTTPS".
FetchResult fetchUrl(const QByteArray &url, const FetchOptions &options);

// Once per process, before any thread fetches.
void initialiseNetwork();

} // namespace marlet::platform
