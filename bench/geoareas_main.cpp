// The postal areas' benchmarks:
//   marlet_bench_geoareas [--points N]
// 1. the index build from the full dump and the four countries' areas on one core, its size;
// 2. opening that index and the first answer, in this process, and the memory it takes;
// 3. accuracy per covered country: points drawn inside the areas (a code at random, then a point
//    at random inside its area), the first result with the areas and with the nearest centre
//    alone (the same dump without areas);
// 4. the answer's latency on one thread, inside areas and anywhere on land.
// The data: the GeoNames dump and ../shared/data/postal-areas beside the repository (or
// MARLET_GEONAMES_DUMP and MARLET_POSTAL_AREAS); without them it says so and stops.
#include "AreaReader.h"
#include "ChildRun.h"
#include "PostalIndex.h"

#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

using bench::Clock;
using bench::msSince;
using bench::residentKb;

// Scores postal-code lookups with and without area outlines, and times the build, the opening and
// the answers. main first checks that the input is readable, then has the index tool build two
// indexes from the same dump, one with areas and one without. It opens the first under a clock and
// asks both about random points that inside() has placed in a known code's area. The points drawn
// for accuracy are kept and asked again for latency, so the third part must run before the fourth.
struct Area {
    std::string code;
    geocoder::Ring bounds; // west, south, east, north as two points
    std::vector<geocoder::Ring> rings;
};

// Even-odd test: counts the edges crossed by a ray running east from the point, over all rings
// together, so a hole needs no mark. With a square from 0 to 10 and a hole from 4 to 6, the point
// (2, 5) crosses at 4, 6 and 10 and is inside; (5, 5) crosses at 6 and 10 and is outside.
bool inside(const Area &a, double x, double y)
{
    bool in = false;
    for (const auto &r : a.rings)
        for (std::size_t i = 0; i + 1 < r.size(); ++i) {
            // Only neighbours are joined, so a ring must repeat its first point at the end. A
            // level edge fails the first test below, which keeps the division from meeting y2 - y1
            // = 0.
            const double x1 = r[i].first, y1 = r[i].second, x2 = r[i + 1].first, y2 = r[i + 1].second;
            if ((y1 > y) != (y2 > y) && x < x1 + (y - y1) * (x2 - x1) / (y2 - y1))
                in = !in;
        }
    return in;
}

// Takes a copy because it sorts; v must hold at least one value. With 6000 values, p = 0.5 reads
// index 3000, and p = 1.0 gives 6000, which is cut to 5999, the maximum.
double percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, std::size_t(double(v.size()) * p))];
}

} // namespace

int main(int argc, char **argv)
{
    std::size_t points = 2000;
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]) == "--points" && i + 1 < argc)
            points = std::strtoul(argv[++i], nullptr, 10);
    std::string dump = MARLET_SOURCE_DIR "/../shared/data/geonames-postal/allCountries.txt.gz";
    // A variable that is set but empty leaves the default path in place.
    if (const char *env = std::getenv("MARLET_GEONAMES_DUMP"); env && *env)
        dump = env;
    std::string areas = MARLET_SOURCE_DIR "/../shared/data/postal-areas";
    if (const char *env = std::getenv("MARLET_POSTAL_AREAS"); env && *env)
        areas = env;
    // The order matters: files is filled in step with this list, and the accuracy part pairs
    // countries[c] with files[c].
    const std::vector<std::string> countries = {"US", "AU", "FR", "GB"};
    std::vector<std::string> files;
    for (const std::string &c : countries)
        files.push_back(areas + "/" + c + "/" + c + "-postal-areas.geojsonl.gz");
    // Missing data counts as a skipped benchmark, hence the exit status 0.
    for (const std::string &f : files)
        if (::access(f.c_str(), R_OK) != 0 || ::access(dump.c_str(), R_OK) != 0) {
            std::printf("\nPostal areas: skipped, no dump at %s or no area file %s\n", dump.c_str(),
                        f.c_str());
            return 0;
        }
    // mkdtemp writes the final name over the X's, so this must be a writable array.
    char folder[] = "/tmp/marlet-bench-geoareas-XXXXXX";
    if (!::mkdtemp(folder))
        return 1;
    const std::string withAreas = std::string(folder) + "/areas.idx",
                      plain = std::string(folder) + "/plain.idx";

    std::vector<std::string> args = {"taskset", "-c", "0", MARLET_INDEX_TOOL, "-q", dump};
    for (const std::string &f : files) {
        args.push_back("--areas");
        args.push_back(f);
    }
    args.push_back("-o");
    args.push_back(withAreas);
    // Only this build is pinned and has its figures printed. The plain one below runs just for its
    // file, and not at all if this one fails.
    const bench::ChildRun build = bench::runChild(args);
    if (build.status != 0 || bench::runChild({MARLET_INDEX_TOOL, "-q", dump, "-o", plain}).status != 0) {
        std::printf("   the index build failed (status %d)\n", build.status);
        return 1;
    }
    struct stat st {
    }, plainSt{};
    ::stat(withAreas.c_str(), &st);
    ::stat(plain.c_str(), &plainSt);
    std::printf(
        "\nPostal areas (US, AU, FR, GB) in the index\n\n1. Index build on one core (taskset -c 0)\n");
    std::printf("%-40s %9.2f s    goal <= 60 s\n", "wall", build.wallS);
    std::printf("%-40s %9.2f s\n", "CPU", build.cpuS);
    std::printf("%-40s %9.1f MB\n", "peak memory of the build", build.peakMb);
    std::printf("%-40s %9.1f MB   (without areas %.1f MB)\n", "index file", double(st.st_size) / 1e6,
                double(plainSt.st_size) / 1e6);

    const long rssBefore = residentKb();
    const auto opening = Clock::now();
    std::string error;
    const auto index = geocoder::PostalIndex::open(withAreas, &error);
    if (!index) {
        std::printf("   cannot open the index: %s\n", error.c_str());
        return 1;
    }
    const double openMs = msSince(opening);
    index->answer(48.85837, 2.29448, 3);
    // Counted from the same start as openMs, so it includes the opening.
    const double firstMs = msSince(opening);
    std::printf(
        "\n2. Open (read into memory and check) and first answer, in process, file in the page cache\n");
    std::printf("%-40s %9.1f ms\n", "open", openMs);
    std::printf("%-40s %9.1f ms   goal for the service's start to first answer <= 150 ms\n",
                "open to first answer", firstMs);
    std::printf("%-40s %9.1f MB\n", "resident memory added", double(residentKb() - rssBefore) / 1024);
    // Opened only now, after the memory figure is printed, so that this second index does not
    // count in it.
    const auto without = geocoder::PostalIndex::open(plain, &error);
    if (!without)
        return 1;

    std::printf("\n3. Accuracy: %zu points a country, each inside the area of a code drawn at random\n",
                points);
    std::printf("%-8s %12s %12s %12s %14s\n", "country", "areas", "first 3", "before", "before, first 3");
    // One generator with a fixed seed feeds the accuracy part and then the land points, so another
    // --points value also changes the later draws.
    std::mt19937_64 rng(2026);
    std::uniform_real_distribution<double> unit(0, 1);
    std::vector<std::pair<double, double>> inAreas;
    for (std::size_t c = 0; c < countries.size(); ++c) {
        std::vector<Area> read;
        geocoder::AreaSource source;
        source.path = files[c];
        const auto n = geocoder::readAreas(source, [&](geocoder::AreaFeature &&f) {
            Area a{f.code, {}, std::move(f.rings)};
            // Starts beyond any coordinate, so the first point replaces all four limits.
            double w = 1e9, s = 1e9, e = -1e9, nn = -1e9;
            for (const auto &r : a.rings)
                for (const auto &[x, y] : r) {
                    w = std::min(w, x), e = std::max(e, x), s = std::min(s, y), nn = std::max(nn, y);
                }
            a.bounds = {{w, s}, {e, nn}};
            read.push_back(std::move(a));
        });
        // An empty list must not go on: the draw below takes a remainder by read.size().
        if (!n || read.empty())
            continue;
        int right = 0, right3 = 0, before = 0, before3 = 0, drawn = 0;
        // Only a point that is really asked raises drawn, so a skipped area is replaced by another
        // draw and the countries are scored over equally many points.
        while (std::size_t(drawn) < points) {
            const Area &a = read[std::size_t(unit(rng) * double(read.size())) % read.size()];
            const double w = a.bounds[0].first, s = a.bounds[0].second, e = a.bounds[1].first,
                         nn = a.bounds[1].second;
            // A shape with parts at -179.5 and 179.5 gets a box 359 degrees wide, where nearly
            // every draw would miss it.
            if (e - w > 180)
                continue; // across the antimeridian: the Aleutians, a handful
            double x = 0, y = 0;
            bool found = false;
            // Draws from the box until a point falls inside the shape. A shape filling 1 % of its
            // box is missed about twice in a billion times, one filling 0.1 % about once in seven;
            // the cap then gives up on it.
            for (int tries = 0; tries < 2000 && !found; ++tries) {
                x = w + unit(rng) * (e - w);
                y = s + unit(rng) * (nn - s);
                found = inside(a, x, y);
            }
            if (!found)
                continue;
            ++drawn;
            // Rings hold longitude first; from here on the pairs are latitude first, as answer()
            // takes them.
            inAreas.emplace_back(y, x);
            const auto got = index->answer(y, x, 3);
            const auto old = without->nearest(y, x, 3);
            for (std::size_t i = 0; i < got.size(); ++i)
                if (got[i].place.postalCode == a.code) {
                    // A match in first place counts in both columns, one in second or third place
                    // only in right3. Stopping at the match keeps a repeated code from counting
                    // twice.
                    right += i == 0;
                    ++right3;
                    break;
                }
            for (std::size_t i = 0; i < old.size(); ++i)
                if (old[i].place.postalCode == a.code) {
                    before += i == 0;
                    ++before3;
                    break;
                }
        }
        const double d = drawn;
        std::printf("%-8s %11.1f%% %11.1f%% %11.1f%% %13.1f%%   goal >= 97%% first\n", countries[c].c_str(),
                    100 * right / d, 100 * right3 / d, 100 * before / d, 100 * before3 / d);
    }

    std::printf("\n4. The answer (3 results), one thread\n");
    std::vector<std::pair<double, double>> land;
    // Anywhere near a dump code: land, the way the service's load benchmark draws it.
    for (std::size_t i = 0; i < 200000; ++i) {
        // The arcsine spreads points evenly over the sphere: a draw of 0.75 gives asin(0.5), 30
        // degrees. Even steps in latitude would crowd the poles.
        const double lat = std::asin(2 * unit(rng) - 1) * 180 / 3.14159265358979;
        const double lng = unit(rng) * 360 - 180;
        if (!without->nearest(lat, lng, 1).empty())
            land.emplace_back(lat, lng);
    }
    auto measure = [&](const char *name, const std::vector<std::pair<double, double>> &qs,
                       std::size_t limit) {
        std::vector<double> us;
        for (int round = 0; round < 3; ++round)
            for (const auto &[lat, lng] : qs) {
                // The clock runs around one call, and its own cost is in the figure. Freeing the
                // answer is not, since a lives until the end of the turn.
                const auto t = Clock::now();
                const auto a = index->answer(lat, lng, limit);
                us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t).count());
            }
        std::printf("%-40s p50 %6.2f us   p99 %6.2f us   max %7.1f us\n", name, percentile(us, 0.5),
                    percentile(us, 0.99), percentile(us, 1.0));
    };
    measure("inside areas, the area alone", inAreas, 1);
    measure("inside areas, 3 results", inAreas, 3);
    measure("land anywhere, 3 results", land, 3);
    // rmdir removes only an empty folder, so both files go first.
    std::remove(withAreas.c_str());
    std::remove(plain.c_str());
    ::rmdir(folder);
    return 0;
}
