// The service's reply writer alone, in process, next to the general writers it replaced or was
// chosen over, and the rest of a request's handling beside it: the index's answer and the route.
//   marlet_bench_geoservice_writer INDEX                  prints the figures
//   marlet_bench_geoservice_writer INDEX --points N FILE  writes N random points over land
// Random points over land: uniform over the sphere, kept where the index has an answer.
#include "PostalIndex.h"
#include "ReplyWriter.h"
#include "Routing.h"
#include "geoservice_writers.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

using namespace geocoder;

namespace {

// Times three JSON reply writers on the same answers, then the index lookup and the whole route,
// and checks that the writers agree byte for byte. landPoints draws the places, main turns them
// into answers without boxes and a second set with boxes, and nanosecondsEach times each piece of
// work on them. With --points it only writes request targets to a file and ends before any timing.
// The answers and targets are prepared ahead of the clocks, so a figure covers the work named in
// its row. A reply that differs shows in the exit status.
constexpr double kFixedLatitude = 48.8584, kFixedLongitude = 2.2945; // the Eiffel Tower
// Odd, so that the sorted rounds have a true middle, index 4.
constexpr int kRounds = 9;

struct Point {
    double latitude, longitude;
};

// The seed is fixed, so a given index gives the same points each time, and a longer list begins
// with the shorter one: the 2000 points timed below are also the first 2000 of a larger file. The
// index must answer somewhere on the globe, since the loop ends only when count points are kept.
std::vector<Point> landPoints(const PostalIndex &index, std::size_t count)
{
    std::mt19937_64 random(8);
    std::uniform_real_distribution<double> unit(0, 1);
    std::vector<Point> points;
    while (points.size() < count) {
        // Even over the sphere: a draw of 0.5 falls on the equator, one of 0.75 at 30 degrees
        // north.
        const double latitude = std::asin(2 * unit(random) - 1) * 180 / M_PI;
        const double longitude = 360 * unit(random) - 180;
        // Five decimals, as the load sends them, so the same point is asked everywhere.
        const Point point{std::round(latitude * 1e5) / 1e5, std::round(longitude * 1e5) / 1e5};
        // Asked after the rounding, so the point kept is the very one that had an answer, not its
        // unrounded neighbour.
        if (!index.answer(point.latitude, point.longitude, service::kResultsPerReply).empty())
            points.push_back(point);
    }
    return points;
}

struct Timing {
    double median, fastest;
};

// Nanoseconds per call over kRounds rounds, each calling `work(i)` for i in [0, calls): the median
// round and the fastest (the least disturbed on a shared machine).
Timing nanosecondsEach(std::size_t calls, const std::function<std::size_t(std::size_t)> &work)
{
    // Each call returns a number made from its result, and summing them gives the compiler a
    // reason to do the work.
    std::size_t sink = 0;
    std::vector<double> rounds;
    // Up to 1000 untimed calls fill the caches first, so the first round is not slower for that
    // reason.
    for (std::size_t i = 0; i < std::min<std::size_t>(calls, 1000); ++i) // warm
        sink += work(i);
    for (int round = 0; round < kRounds; ++round) {
        // The clock is read only at the two ends of a round, so its cost is spread over the calls.
        // The call through std::function does count in each figure.
        const auto start = std::chrono::steady_clock::now();
        for (std::size_t i = 0; i < calls; ++i)
            sink += work(i);
        rounds.push_back(
            std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() /
            double(calls));
    }
    if (sink == 42) // keeps the work from being optimised away
        std::puts("");
    std::sort(rounds.begin(), rounds.end());
    return {rounds[rounds.size() / 2], rounds.front()};
}

// Five decimals print a point from landPoints without loss. The longest target, at -90 and -180
// degrees, has 63 characters and fits the buffer.
std::string target(const Point &point)
{
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, "/maps/api/geocode/json?latlng=%.5f,%.5f&sensor=false",
                  point.latitude, point.longitude);
    return buffer;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s INDEX [--points N FILE]\n", argv[0]);
        return 2;
    }
    std::string error;
    const std::unique_ptr<PostalIndex> index = PostalIndex::open(argv[1], &error);
    if (!index) {
        std::fprintf(stderr, "cannot open %s: %s\n", argv[1], error.c_str());
        return 1;
    }
    if (argc == 5 && std::string(argv[2]) == "--points") {
        std::ofstream out(argv[4]);
        for (const Point &point : landPoints(*index, std::size_t(std::atol(argv[3]))))
            out << target(point) << "\n";
        // A file that could not be opened leaves the stream failed, which turns up here as status
        // 1.
        return out ? 0 : 1;
    }

    const std::size_t n = service::kResultsPerReply;
    const std::vector<Answer> fixed = index->answer(kFixedLatitude, kFixedLongitude, n);
    const std::vector<Point> points = landPoints(*index, 2000);
    std::vector<std::vector<Answer>> land;
    for (const Point &point : points) {
        // As nearest-centre answers, which the old writer also writes, byte for byte; the area
        // replies below carry the boxes.
        std::vector<Answer> answers = index->answer(point.latitude, point.longitude, n);
        for (Answer &answer : answers) {
            // Both fields are reset because the RapidJSON writer looks at them separately: bounds
            // brings the boxes, match the marlet_match line.
            answer.match = Match::Nearest;
            answer.bounds.reset();
        }
        land.push_back(std::move(answers));
    }
    // The same answers as found by their areas, with a box around each centre.
    std::vector<std::vector<Answer>> areas = land;
    for (auto &answers : areas)
        for (Answer &answer : answers) {
            answer.match = Match::Area;
            // In whole tenths of a microdegree, as an index stores coordinates.
            const auto e7 = [](double degrees, long long delta) {
                // Adding in whole units keeps each corner an exact multiple of 10^-7, which the
                // writers print from its digits: 48.8584 becomes 488584000, less 123457 is
                // 488460543, giving 48.8460543.
                return double(std::llround(degrees * 1e7) + delta) / 1e7;
            };
            // The order is south, west, north, east. Near 180 degrees the east side may pass it;
            // wrapping is left to the writer.
            answer.bounds =
                AreaBounds{e7(answer.place.latitude, -123457), e7(answer.place.longitude, -234568),
                           e7(answer.place.latitude, 123457), e7(answer.place.longitude, 234568)};
        }
    std::vector<std::string> targets;
    for (const Point &point : points)
        targets.push_back(target(point));

    // differ counts replies, and one that departs from both other writers still counts once. bytes
    // is summed over the land replies for their average.
    std::size_t differ = 0, bytes = 0;
    for (const auto &answers : land) {
        const std::string ours = service::writeResults(answers);
        bytes += ours.size();
        differ +=
            ours != bench::writeResultsWithYajl(answers) || ours != bench::writeResultsWithRapidJson(answers);
    }
    // Replies with boxes are compared with RapidJSON's alone, as yajl's writer is not run on them.
    for (const auto &answers : areas)
        differ += service::writeResults(answers) != bench::writeResultsWithRapidJson(answers);

    using Writer = std::string (*)(const std::vector<Answer> &);
    // One shared signature lets the loop below time them alike and tell them apart by address.
    const std::pair<const char *, Writer> writers[] = {
        {"yajl's generator (the service before)", bench::writeResultsWithYajl},
        {"RapidJSON's Writer (SSE2)", bench::writeResultsWithRapidJson},
        {"the service's own writer", service::writeResults},
    };
    // Ten passes over 2000 points make 20000 calls, as many as for the fixed point.
    const std::size_t fixedCalls = 20000, landCalls = land.size() * 10;
    const auto cell = [](Timing t) {
        char text[40];
        std::snprintf(text, sizeof text, "%.0f (%.0f)", t.median, t.fastest);
        return std::string(text);
    };
    std::printf("4. The reply writer alone, in process: ns a reply, median of %d rounds (fastest round)\n",
                kRounds);
    std::printf(
        "   fixed point: %zu results, %zu bytes; random land: %zu points (uniform over the sphere, kept\n"
        "   where the index answers), %zu bytes a reply on average; area replies: the same answers\n"
        "   with a box each. Bytes identical to the service's writer: %s\n",
        fixed.size(), service::writeResults(fixed).size(), land.size(), bytes / land.size(),
        differ == 0 ? "yes, every reply" : "NO");
    std::printf("   %-40s %18s %18s %18s\n", "", "fixed point", "random land", "area replies");
    Timing yajlFixed{}, yajlLand{}, ownFixed{}, ownLand{};
    for (const auto &[name, write] : writers) {
        // A lambda in C++17 cannot capture a structured binding by name, so write is copied into a
        // capture of its own.
        const Timing f =
            nanosecondsEach(fixedCalls, [&, write = write](std::size_t) { return write(fixed).size(); });
        const Timing l = nanosecondsEach(
            landCalls, [&, write = write](std::size_t i) { return write(land[i % land.size()]).size(); });
        const std::string a = write == bench::writeResultsWithYajl
                                  ? "-"
                                  : cell(nanosecondsEach(landCalls, [&, write = write](std::size_t i) {
                                        return write(areas[i % areas.size()]).size();
                                    }));
        std::printf("   %-40s %18s %18s %18s\n", name, cell(f).c_str(), cell(l).c_str(), a.c_str());
        if (write == bench::writeResultsWithYajl)
            yajlFixed = f, yajlLand = l;
        if (write == service::writeResults)
            ownFixed = f, ownLand = l;
    }
    // Compares fastest rounds, which other load on the machine disturbs least. With 900 ns against
    // 300 ns it prints 3.0x.
    std::printf(
        "   yajl's time / the service's writer's, fastest rounds: %.1fx fixed point, %.1fx random land\n",
        yajlFixed.fastest / ownFixed.fastest, yajlLand.fastest / ownLand.fastest);

    const service::AnswerFunction answer = [&](double latitude, double longitude, std::size_t limit) {
        return index->answer(latitude, longitude, limit);
    };
    const std::string fixedTarget = target({kFixedLatitude, kFixedLongitude});
    const Timing answerFixed = nanosecondsEach(
        fixedCalls, [&](std::size_t) { return index->answer(kFixedLatitude, kFixedLongitude, n).size(); });
    // Uses the points behind the land replies in the same order, so the columns of both tables
    // describe the same places.
    const Timing answerLand = nanosecondsEach(landCalls, [&](std::size_t i) {
        const Point &p = points[i % points.size()];
        return index->answer(p.latitude, p.longitude, n).size();
    });
    // Covers reading the target, the lookup and the reply, so subtracting the row above leaves
    // roughly the cost of everything but the index.
    const Timing routeFixed = nanosecondsEach(fixedCalls, [&](std::size_t) {
        return service::route({"GET", fixedTarget}, answer).body.size();
    });
    const Timing routeLand = nanosecondsEach(landCalls, [&](std::size_t i) {
        return service::route({"GET", targets[i % targets.size()]}, answer).body.size();
    });
    std::printf(
        "5. A request's handling in process, ns (fastest round): the index's answer, and the whole route\n"
        "   (query, answer, reply)\n");
    std::printf("   %-40s %18s %18s\n", "the index's answer", cell(answerFixed).c_str(),
                cell(answerLand).c_str());
    std::printf("   %-40s %18s %18s\n", "route: query, answer and reply", cell(routeFixed).c_str(),
                cell(routeLand).c_str());
    // A slow figure never fails the run; only replies that differ do.
    return differ == 0 ? 0 : 1;
}
