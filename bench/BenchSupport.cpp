/*
 * Gives benchmarks their clock, memory readings, statistics, result lines and a plain libcurl
 * baseline to time requests with. The baseline builds a repeatable coordinate pair for each index,
 * puts it into a request path, and returns one time per request, which the percentile code can
 * then summarise. The functions that change the environment or Qt's message handler act on the
 * whole process.
 */
#include "BenchSupport.h"

#include <QDir>
#include <QString>
#include <QtGlobal>

#include <curl/curl.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace marlet::bench {

std::int64_t monotonicNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// Gives -1 when the file cannot be opened or has no such field.
long procStatusKb(const char *field)
{
    std::FILE *status = std::fopen("/proc/self/status", "r");
    if (!status)
        return -1;
    char line[256];
    long value = -1;
    const std::size_t length = std::strlen(field);
    while (std::fgets(line, sizeof line, status)) {
        // The colon must follow directly, so a field name that is only the start of a longer one
        // does not match.
        if (std::strncmp(line, field, length) == 0 && line[length] == ':') {
            // strtol skips the padding before the number and stops at the unit after it.
            value = std::strtol(line + length + 1, nullptr, 10);
            break;
        }
    }
    std::fclose(status);
    return value;
}

void report(const char *key, double value)
{
    std::printf("%s %.6f\n", key, value);
    std::fflush(stdout);
}

void report(const char *key, const std::string &value)
{
    std::string oneLine;
    // A line break in the value is written as the two characters \n, so each result stays on one
    // line.
    for (const char c : value)
        oneLine += c == '\n' ? std::string("\\n") : std::string(1, c);
    std::printf("%s %s\n", key, oneLine.c_str());
    std::fflush(stdout);
}

double median(std::vector<double> values)
{
    // With an even count this is the lower middle value, not a mean: four values give rank 2,
    // index 1.
    return percentile(std::move(values), 0.5);
}

double percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    // Nearest rank: the smallest value with at least `fraction` of the values at or below it.
    const double rank = std::ceil(fraction * static_cast<double>(values.size()));
    // Ranks start at 1 and indexes at 0: ten values at 0.95 give rank 10, index 9. A fraction of 0
    // is raised to rank 1, so the subtraction cannot wrap around.
    const auto index = static_cast<std::size_t>(std::max(1.0, rank)) - 1;
    return values[std::min(index, values.size() - 1)];
}

std::string pairText(long i)
{
    // A permutation of a grid of points, so neighbouring lines differ in every digit.
    const long spread = (i * 7919L) % 1'000'003L;
    // For i = 1, spread is 7919, which gives latitude -52.081 and longitude 75.489, so the text is
    // "-52.0810,75.4890".
    const double latitude = -60.0 + static_cast<double>(spread % 120'000L) / 1000.0;
    const double longitude = -170.0 + static_cast<double>((spread * 31L) % 340'000L) / 1000.0;
    char text[64];
    std::snprintf(text, sizeof text, "%.4f,%.4f", latitude, longitude);
    return text;
}

std::string requestPath(const std::string &pair)
{
    return "/maps/api/geocode/json?latlng=" + pair + "&sensor=true";
}

void silenceQtMessages()
{
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
}

namespace {

size_t collect(char *data, size_t size, size_t count, void *user)
{
    auto *body = static_cast<std::string *>(user);
    body->append(data, size * count);
    // Any other count would make libcurl abort the transfer with a write error.
    return size * count;
}

CURL *newHandle(std::string &body)
{
    CURL *curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    // The handle keeps this pointer, so the string must outlive every transfer made with it.
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    return curl;
}

} // namespace

std::vector<double> plainGets(const std::string &baseAddress, long count, bool reuseHandle, long &failures)
{
    std::vector<double> times;
    times.reserve(static_cast<std::size_t>(count));
    failures = 0;
    std::string body;
    CURL *kept = reuseHandle ? newHandle(body) : nullptr;
    for (long i = 0; i < count; ++i) {
        const std::string url = baseAddress + requestPath(pairText(i));
        const std::int64_t start = monotonicNs();
        // A fresh handle is made inside the timed span and cleaned up before it ends, so its
        // set-up, connection and teardown count. A kept handle is made before the loop, and
        // libcurl can reuse its connection.
        CURL *curl = kept ? kept : newHandle(body);
        body.clear();
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        long status = 0;
        if (curl_easy_perform(curl) != CURLE_OK)
            ++failures;
        else if (curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status), status != 200)
            ++failures;
        if (!kept)
            curl_easy_cleanup(curl);
        times.push_back(msBetween(start, monotonicNs()));
    }
    if (kept)
        curl_easy_cleanup(kept);
    return times;
}

void dropProxyVariables()
{
    for (const char *name :
         {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        unsetenv(name);
}

void useOwnHome(const std::string &home)
{
    QDir().mkpath(QString::fromStdString(home + "/Desktop"));
    setenv("HOME", home.c_str(), 1);
    // Programs that follow the XDG rules take this variable ahead of HOME, so an inherited value
    // would still lead to the old configuration.
    setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
}

} // namespace marlet::bench
