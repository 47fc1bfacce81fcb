// The paced floor: marlet_bench_paced_floor PORT INPUT
// A plain loop over the pairs of INPUT: the same 400 ms std::this_thread::sleep_for as the batch,
// then one libcurl GET of the pair's request on one easy handle, the body collected. Nothing else.
// Prints how far each sleep overshot, as "key value" lines; the service times the gaps.
#include "BenchSupport.h"

#include <curl/curl.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using namespace marlet::bench;

namespace {

size_t collect(char *data, size_t size, size_t count, void *user)
{
    static_cast<std::string *>(user)->append(data, size * count);
    return size * count;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stdout, "usage: %s PORT INPUT\n", argv[0]);
        return 2;
    }
    const std::string base = std::string("http://127.0.0.1:") + argv[1];
    std::vector<std::string> pairs;
    std::ifstream input(argv[2]);
    for (std::string line; std::getline(input, line);)
        if (!line.empty())
            pairs.push_back(line);

    curl_global_init(CURL_GLOBAL_DEFAULT);
    CURL *curl = curl_easy_init();
    std::string body;
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    std::vector<double> overshoot;
    long failures = 0;
    for (const std::string &pair : pairs) {
        const std::int64_t before = monotonicNs();
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        overshoot.push_back(msBetween(before, monotonicNs()) - 400.0);
        const std::string url = base + requestPath(pair);
        body.clear();
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        long status = 0;
        if (curl_easy_perform(curl) != CURLE_OK ||
            (curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status), status != 200))
            ++failures;
    }
    curl_easy_cleanup(curl);
    report("sleep_overshoot_median_ms", median(overshoot));
    report("sleep_overshoot_max_ms", percentile(overshoot, 1.0));
    report("failures", static_cast<double>(failures));
    return 0;
}
