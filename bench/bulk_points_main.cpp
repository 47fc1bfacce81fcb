// Random land points for the bulk lookup's benchmark:
//   marlet_bench_bulk_points INDEX ROWS OUT [SEED]
// writes OUT as CSV with a header, id,lat,lon, ROWS points drawn evenly over the sphere and kept
// where the index answers (land that some postal code covers). Most draws fall in the sea, so
// the draws run on every core, each thread making a stretch of the ids.
#include "PostalIndex.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

int main(int argc, char **argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s INDEX ROWS OUT [SEED]\n", argv[0]);
        return 2;
    }
    std::string error;
    const auto index = geocoder::PostalIndex::open(argv[1], &error);
    if (!index) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    const unsigned long long rows = std::strtoull(argv[2], nullptr, 10);
    const unsigned long long seed = argc > 4 ? std::strtoull(argv[4], nullptr, 10) : 20261221;
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    std::vector<std::string> parts(threads);
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            std::mt19937_64 random(seed + t);
            std::uniform_real_distribution<double> unit(0.0, 1.0);
            const unsigned long long first = rows * t / threads + 1, end = rows * (t + 1) / threads + 1;
            std::string &text = parts[t];
            char line[64];
            for (unsigned long long id = first; id < end;) {
                const double latitude = std::asin(2 * unit(random) - 1) * 180 / M_PI;
                const double longitude = 360 * unit(random) - 180;
                if (index->answer(latitude, longitude, 1).empty())
                    continue;
                text.append(line, std::size_t(std::snprintf(line, sizeof line, "%llu,%.6f,%.6f\n", id++,
                                                            latitude, longitude)));
            }
        });
    }
    for (std::thread &worker : workers)
        worker.join();
    FILE *out = std::fopen(argv[3], "w");
    if (!out) {
        std::perror(argv[3]);
        return 1;
    }
    std::fputs("id,lat,lon\n", out);
    for (const std::string &part : parts)
        std::fwrite(part.data(), 1, part.size(), out);
    if (std::fclose(out) != 0) {
        std::perror(argv[3]);
        return 1;
    }
    return 0;
}
