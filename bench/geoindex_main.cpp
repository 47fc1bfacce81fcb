// The postal-code index's benchmarks:
//   marlet_bench_geoindex [--dump PATH] [--queries N]
// 1. the index build from the full dump by marlet-geocoder-index on one core, and the index's size;
// 2. opening the index and the first answer, in this process;
// 3. nearest-search latency and rate on one thread, next to nanoflann over the same points.
// Prints plain lines; nothing here is a pass or fail: the goals are printed beside the figures.
#include "ChildRun.h"
#include "DumpReader.h"
#include "Geometry.h"
#include "PostalIndex.h"

#include <nanoflann.hpp>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

using bench::Clock;
using bench::msSince;
using bench::residentKb;

// The index tool as a child pinned to CPU 0, as `taskset -c 0` would.
bench::ChildRun buildIndex(const std::string &dump, const std::string &index)
{
    // taskset sets the CPU and then becomes the tool in the same process, so the child's figures
    // are those of the tool.
    return bench::runChild({"taskset", "-c", "0", MARLET_INDEX_TOOL, "-q", dump, "-o", index});
}

// In the unit of the values passed in; measure() passes microseconds.
struct Percentiles {
    double mean, p50, p99, max;
};

// Sorts its own copy, which must not be empty. For 200000 values the indexes are 100000 and
// 198000; for an even count p50 is the upper of the two middle values, not their mean.
Percentiles percentiles(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    double sum = 0;
    for (double x : v)
        sum += x;
    return {sum / double(v.size()), v[v.size() / 2], v[std::min(v.size() - 1, v.size() * 99 / 100)],
            v.back()};
}

// nanoflann's adaptor over the same unit vectors.
struct Cloud {
    // A point's position here is the index that a search reports.
    std::vector<std::array<float, 3>> pts;
    std::size_t kdtree_get_point_count() const { return pts.size(); }
    float kdtree_get_pt(std::size_t i, std::size_t d) const { return pts[i][d]; }
    // Returning false makes nanoflann work out the bounding box from the points itself.
    template <class B> bool kdtree_get_bbox(B &) const { return false; }
};
using NanoTree =
    nanoflann::KDTreeSingleIndexAdaptor<nanoflann::L2_Simple_Adaptor<float, Cloud>, Cloud, 3, std::uint32_t>;

} // namespace

int main(int argc, char **argv)
{
    std::string dump = MARLET_SOURCE_DIR "/../shared/data/geonames-postal/allCountries.txt.gz";
    // Read before the arguments, so --dump wins over the variable.
    if (const char *env = std::getenv("MARLET_GEONAMES_DUMP"); env && *env)
        dump = env;
    std::size_t queries = 200000;
    // An unknown word, or an option without its value, ends the run with status 2 before anything
    // is built.
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--dump" && i + 1 < argc)
            dump = argv[++i];
        else if (a == "--queries" && i + 1 < argc)
            queries = std::strtoul(argv[++i], nullptr, 10);
        else {
            std::fprintf(stderr, "usage: marlet_bench_geoindex [--dump PATH] [--queries N]\n");
            return 2;
        }
    }
    if (::access(dump.c_str(), R_OK) != 0) {
        std::printf("\nPostal-code index: skipped, no GeoNames dump at %s (set MARLET_GEONAMES_DUMP)\n",
                    dump.c_str());
        return 0;
    }
    char folder[] = "/tmp/marlet-bench-geoindex-XXXXXX";
    if (!::mkdtemp(folder)) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string index = std::string(folder) + "/postal-codes.idx";

    std::printf("\nPostal-code index (the GeoNames dump, %.1f MB compressed)\n", [&] {
        struct stat st {};
        ::stat(dump.c_str(), &st);
        return double(st.st_size) / 1e6;
    }());

    // 1. Build.
    const bench::ChildRun build = buildIndex(dump, index);
    struct stat st {};
    // A build that reports success but leaves no file counts as failed too. The size read here is
    // printed again beside the memory figure.
    if (build.status != 0 || ::stat(index.c_str(), &st) != 0) {
        std::printf("   the index build failed (status %d)\n", build.status);
        return 1;
    }
    std::printf("\n1. Index build: marlet-geocoder-index on one core (taskset -c 0)\n");
    std::printf("%-36s %9.2f s    goal <= 15 s\n", "wall", build.wallS);
    std::printf("%-36s %9.2f s\n", "CPU", build.cpuS);
    std::printf("%-36s %9.1f MB\n", "peak memory of the build", build.peakMb);
    std::printf("%-36s %9.1f MB\n", "index file", double(st.st_size) / 1e6);

    // 2. Open and first answer (the file is in the page cache after the build).
    const long rssBefore = residentKb();
    // Started after the memory reading, so that reading is not timed; both figures below count
    // from here.
    const auto opening = Clock::now();
    std::string error;
    const auto postal = geocoder::PostalIndex::open(index, &error);
    if (!postal) {
        std::printf("   cannot open the index: %s\n", error.c_str());
        return 1;
    }
    const double openMs = msSince(opening);
    const auto first = postal->nearest(48.85837, 2.29448, 5);
    const double firstMs = msSince(opening);
    // Read before the third part fills its own large arrays, which would otherwise count as the
    // index's memory.
    const long rssAfter = residentKb();
    std::printf("\n2. Open and first answer, in process (index in the page cache)\n");
    std::printf("%-36s %9.3f ms\n", "open (map and check)", openMs);
    std::printf("%-36s %9.3f ms   goal for the service's start to first answer <= 150 ms\n",
                "open to first answer", firstMs);
    std::printf("%-36s %9.1f MB   (index %.1f MB; goal for the service <= 2x)\n", "resident memory added",
                double(rssAfter - rssBefore) / 1024, double(st.st_size) / 1e6);
    if (first.empty())
        std::printf("   note: the first query found nothing\n");

    // 3. Search. Queries near codes (a dump coordinate moved by up to 2 km) and anywhere on the globe.
    Cloud cloud;
    std::vector<std::pair<double, double>> coords;
    geocoder::readDump(
        dump,
        [&](std::string_view line) {
            geocoder::DumpLine d;
            if (geocoder::readLine(line, &d) != geocoder::LineVerdict::Kept)
                return;
            // Repeats stay in, so a coordinate shared by many codes is drawn as a query more
            // often. The stored integers are degrees times 10^7: 488583700 becomes 48.85837.
            coords.emplace_back(d.latitudeE7 / 1e7, d.longitudeE7 / 1e7);
        },
        &error);
    // nanoflann gets the distinct coordinates, as the index's tree has them.
    std::vector<std::pair<double, double>> distinct = coords;
    // unique drops only equal neighbours, hence the sort. Exact comparison works because equal
    // integers divided by 1e7 give equal doubles.
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    for (const auto &[lat, lng] : distinct) {
        // On the unit sphere the straight-line distance grows with the distance over the ground,
        // so the nearest vector is the nearest place, with no seam at 180 degrees or at the poles.
        const auto v = geocoder::unitVector(lat, lng);
        cloud.pts.push_back({float(v[0]), float(v[1]), float(v[2])});
    }
    // The fixed seed gives the same queries on each run with the same dump and count, and both
    // searches below are asked the same two lists.
    std::mt19937_64 rng(42);
    std::uniform_real_distribution<double> unit(0, 1);
    std::vector<std::pair<double, double>> nearCodes, anywhere;
    for (std::size_t i = 0; i < queries; ++i) {
        const auto &c = coords[std::size_t(unit(rng) * double(coords.size())) % coords.size()];
        // 0.018 degrees of latitude is about 2 km. A degree of longitude shrinks with the cosine,
        // so at 60 degrees north the step doubles to 0.036 to cover the same ground. The floor of
        // 0.05 limits the stretch near the poles to 20 times.
        const double dLat = (unit(rng) * 2 - 1) * 0.018;
        const double dLng = dLat / std::max(0.05, std::cos(c.first * geocoder::kPi / 180));
        // Moving a point can carry it over an edge: latitude stops at the pole, while longitude
        // goes round, 180.01 becoming -179.99.
        nearCodes.emplace_back(std::clamp(c.first + dLat, -90.0, 90.0),
                               std::remainder(c.second + dLng * (unit(rng) * 2 - 1), 360.0));
        anywhere.emplace_back(std::asin(2 * unit(rng) - 1) * 180 / geocoder::kPi, unit(rng) * 360 - 180);
    }
    std::printf("\n3. Nearest search, one thread, %zu queries each (times per query)\n", queries);
    std::printf("%-36s %10s %10s %10s %10s %12s\n", "", "mean", "p50", "p99", "max", "queries/s");
    // Runs the queries once in order, timing each call and the whole loop. query returns whether
    // it found something, and the sum of those gives the answered share.
    auto measure = [&](const char *name, const std::vector<std::pair<double, double>> &qs, auto &&query) {
        std::vector<double> us;
        // Room is made beforehand, since a growing vector would add its copying to the total time.
        us.reserve(qs.size());
        std::size_t found = 0;
        const auto all = Clock::now();
        for (const auto &[lat, lng] : qs) {
            const auto t = Clock::now();
            found += query(lat, lng);
            us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t).count());
        }
        // The total also covers the clock readings and the storing of times, so the rate comes out
        // lower than the mean alone would suggest.
        const double total = msSince(all) / 1000;
        const Percentiles p = percentiles(us);
        std::printf("%-36s %7.2f us %7.2f us %7.2f us %7.1f us %12.0f   (%.0f%% answered)\n", name, p.mean,
                    p.p50, p.p99, p.max, double(qs.size()) / total,
                    100.0 * double(found) / double(qs.size()));
    };
    // The run with one code is the one to set beside nanoflann, which is asked for a single
    // neighbour.
    for (std::size_t limit : {1, 5}) {
        const std::string near = "near codes, " + std::to_string(limit) + " code" + (limit > 1 ? "s" : "");
        const std::string any = "anywhere, " + std::to_string(limit) + " code" + (limit > 1 ? "s" : "");
        auto q = [&](double lat, double lng) { return !postal->nearest(lat, lng, limit).empty(); };
        measure(near.c_str(), nearCodes, q);
        measure(any.c_str(), anywhere, q);
    }

    // The alternative: nanoflann's k-d tree, which lives on the heap and is built at every start.
    const auto building = Clock::now();
    // The tree refers to cloud instead of copying it, so the points must be complete before this
    // and stay unchanged while it is searched. A leaf holds up to 10 points.
    NanoTree tree(3, cloud, nanoflann::KDTreeSingleIndexAdaptorParams(10));
    tree.buildIndex();
    const double nanoBuildMs = msSince(building);
    // The conversion to a unit vector is timed as part of the query. With no distance limit a
    // point in mid-ocean finds a neighbour too, so the answered share here says nothing about
    // coverage.
    auto nano = [&](double lat, double lng) {
        const auto v = geocoder::unitVector(lat, lng);
        const float q[3] = {float(v[0]), float(v[1]), float(v[2])};
        std::uint32_t idx;
        float d2;
        return tree.knnSearch(q, 1, &idx, &d2) == 1;
    };
    // The version number keeps its minor and patch parts in four bits each: 0x123 would print as
    // 1.2.3.
    std::printf("for comparison: nanoflann %d.%d.%d over the %zu distinct coordinates, the nearest one alone "
                "(no codes,\n"
                "no distance rule, no reply), its tree built at start in %.0f ms:\n",
                NANOFLANN_VERSION >> 8, (NANOFLANN_VERSION >> 4) & 0xf, NANOFLANN_VERSION & 0xf,
                cloud.pts.size(), nanoBuildMs);
    measure("nanoflann near codes", nearCodes, nano);
    measure("nanoflann anywhere", anywhere, nano);

    // The file goes first, as rmdir refuses a folder that still holds something.
    std::remove(index.c_str());
    ::rmdir(folder);
    return 0;
}
