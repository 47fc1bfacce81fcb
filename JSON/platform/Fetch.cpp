#include "platform/Fetch.h"

#include "platform/BuildConfig.h"

#include <curl/curl.h>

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

// One easy handle per worker thread keeps its connection alive across the lookups of a batch.
struct Handle {
    CURL *curl = curl_easy_init();
    ~Handle() { curl_easy_cleanup(curl); }
};

} // namespace

FetchResult fetchUrl(const QByteArray &url, const FetchOptions &options)
{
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
    if (curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https") != CURLE_OK
        || curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") != CURLE_OK) {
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

    const CURLcode code = curl_easy_perform(curl);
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

} // namespace marlet::platform
