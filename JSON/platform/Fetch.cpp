#include "platform/Fetch.h"

#include "platform/BuildConfig.h"
#include "text/ServiceKey.h"

#include <curl/curl.h>

#if LIBCURL_VERSION_NUM < 0x075000
#error "libcurl 7.80 or later is needed: the key's check before each request is a pre-request callback"
#endif

#include <mutex>

namespace marlet::platform {

FetchOptions FetchOptions::forService()
{
    FetchOptions options;
    options.baseAddress = QByteArray(geocoderBaseAddress());
    while (options.baseAddress.endsWith('/'))
        options.baseAddress.chop(1);
    return options;
}

void initialiseNetwork()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

namespace {

struct Body {
    QByteArray bytes;
    std::size_t limit = 0;
    bool overLimit = false;
};

size_t collect(char *data, size_t size, size_t count, void *user)
{
    auto *body = static_cast<Body *>(user);
    const size_t n = size * count;
    if (static_cast<size_t>(body->bytes.size()) + n > body->limit) {
        body->overLimit = true;
        return 0; // makes libcurl stop with a write error
    }
    body->bytes.append(data, static_cast<qsizetype>(n));
    return n;
}

// Before every request on a connection, the first and each redirect's: the key goes only where it
// may (text::keyMaySend), judged by the URL libcurl is about to ask for and the address it is
// connected to.
struct KeyGuard {
    CURL *curl = nullptr;
    const QByteArray *first = nullptr;
    bool refused = false;
};

int beforeRequest(void *user, char *peerAddress, char *, int, int)
{
    auto *guard = static_cast<KeyGuard *>(user);
    char *current = nullptr;
    curl_easy_getinfo(guard->curl, CURLINFO_EFFECTIVE_URL, &current);
    if (current && peerAddress && text::keyMaySend(*guard->first, current, peerAddress))
        return CURL_PREREQFUNC_OK;
    guard->refused = true;
    return CURL_PREREQFUNC_ABORT;
}

bool isTlsFailure(CURLcode code)
{
    switch (code) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
    case CURLE_USE_SSL_FAILED:
        return true;
    default:
        return false;
    }
}

QString keyOnlyOverHttps()
{
    return QStringLiteral("the key is only sent over HTTPS");
}

// One easy handle per worker thread keeps its connection alive across the lookups of a batch.
struct Handle {
    CURL *curl = curl_easy_init();
    ~Handle() { curl_easy_cleanup(curl); }
};

FetchResult perform(const QByteArray &url, const FetchOptions &options)
{
    if (static_cast<std::size_t>(url.size()) > options.maxUrlBytes)
        return {false, {}, QStringLiteral("request too long")};
    initialiseNetwork();
    thread_local Handle handle;
    CURL *curl = handle.curl;
    FetchResult result;
    if (!curl) {
        result.failure = QStringLiteral("network unavailable");
        return result;
    }
    curl_easy_reset(curl);

    Body body;
    body.limit = options.maxBodyBytes;
    char errorText[CURL_ERROR_SIZE] = {};
    // A libcurl that cannot limit the schemes would follow a redirect anywhere: refuse to fetch.
    if (curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https") != CURLE_OK ||
        curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") != CURLE_OK) {
        result.failure = QStringLiteral("network unavailable");
        return result;
    }
    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, options.maxRedirects);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, options.connectTimeoutMs);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, options.totalTimeoutMs);
    // A body announced as too large is refused before any of it is read.
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.maxBodyBytes));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "Marlet/1.0");
    // TLS: the peer's certificate and its host name are always checked, against the system's
    // store unless a test build names its own authority.
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    const QByteArray authority = certificateAuthorityFile();
    if (!authority.isEmpty()) {
        curl_easy_setopt(curl, CURLOPT_CAINFO, authority.constData());
        curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
    }
    KeyGuard guard{curl, &url};
    if (!options.key.isEmpty()) {
        if (curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, beforeRequest) != CURLE_OK ||
            curl_easy_setopt(curl, CURLOPT_PREREQDATA, &guard) != CURLE_OK) {
            result.failure = keyOnlyOverHttps();
            return result;
        }
    }

    const CURLcode code = curl_easy_perform(curl);
    if (guard.refused) {
        result.failure = keyOnlyOverHttps();
        return result;
    }
    if (body.overLimit || code == CURLE_FILESIZE_EXCEEDED) {
        result.failure = QStringLiteral("reply larger than %1 MiB").arg(options.maxBodyBytes >> 20);
        return result;
    }
    if (code == CURLE_OPERATION_TIMEDOUT) {
        result.failure = QStringLiteral("timed out");
        return result;
    }
    if (code != CURLE_OK) {
        result.failure = QString::fromUtf8(errorText[0] ? errorText : curl_easy_strerror(code));
        if (isTlsFailure(code))
            result.failure.prepend(QStringLiteral("TLS: "));
        return result;
    }
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (status != 200) {
        result.failure = QStringLiteral("HTTP %1").arg(status);
        return result;
    }
    result.ok = true;
    result.body = std::move(body.bytes);
    return result;
}

} // namespace

FetchResult fetchUrl(const QByteArray &url, const FetchOptions &options)
{
    const bool keyed = !options.key.isEmpty();
    if (keyed && !text::keyMayTravel(url)) {
        FetchResult refused;
        refused.failure = keyOnlyOverHttps();
        return refused;
    }
    // libcurl's texts can quote what it was asked for, the key included: the lookup's line, where
    // a failure goes, takes it out.
    return perform(url, options);
}

} // namespace marlet::platform
