// The index file and the search: write and open, refuse damaged files, nearest against brute force.
#include "DumpFiles.h"
#include "Geometry.h"
#include "IndexBuilder.h"
#include "IndexFormat.h"
#include "PostalIndex.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

using geocoder::BuildOptions;
using geocoder::IndexBuilder;
using geocoder::PostalIndex;
using geotest::line;

namespace {

// The table leaves out XK, so a place there shows what the builder does with a country that has no
// name: its code stands in as the name.
BuildOptions testOptions()
{
    BuildOptions o;
    o.countryNames = {{"FR", "France"}, {"DE", "Germany"}, {"KR", "South Korea"}, {"AD", "Andorra"}};
    return o;
}

// Builds an index from dump text and opens it.
std::unique_ptr<PostalIndex> buildAndOpen(const geotest::TempDir &dir, const std::string &text,
                                          BuildOptions options = testOptions(),
                                          geocoder::BuildSummary *summary = nullptr)
{
    // The dump and the index get fixed names inside dir, so a test that builds twice and wants the
    // first files left alone needs a second TempDir.
    IndexBuilder builder(std::move(options));
    const std::string dump = geotest::writeText(dir.file("dump.txt"), text);
    std::string error;
    // EXPECT rather than ASSERT, since GoogleTest's fatal assertions work only in functions
    // returning void. A failed step therefore runs on, and callers check the returned pointer with
    // ASSERT_TRUE before they use it.
    EXPECT_TRUE(builder.addDump(dump, &error)) << error;
    const auto written = builder.write(dir.file("index"));
    EXPECT_TRUE(written) << written.error();
    // A failed write leaves the caller's summary as it was, because the result holds an error and
    // there is nothing to copy.
    if (written && summary)
        *summary = *written;
    auto index = PostalIndex::open(dir.file("index"), &error);
    EXPECT_TRUE(index) << error;
    return index;
}

// Keeps the order of the answer, so comparing the result with a list checks ranking and number as
// well as membership.
std::vector<std::string> codes(const std::vector<geocoder::NearbyPlace> &places)
{
    std::vector<std::string> out;
    for (const auto &p : places)
        out.emplace_back(p.place.postalCode);
    return out;
}

TEST(Index, RoundTripKeepsEveryField)
{
    geotest::TempDir dir;
    const auto index = buildAndOpen(
        dir, line("FR", "75007", "Paris 07", "48.8565", "2.321", "Île-de-France", "11", "Paris") +
                 line("KR", "03000", "Jongno-gu", "37.5735", "126.979", "Seoul") +
                 line("XK", "10000", "Prishtina", "42.6629", "21.1655"));
    ASSERT_TRUE(index);
    EXPECT_EQ(index->size(), 3u);
    // The limit is an upper bound, not a promise. Three are asked for, but the codes in Seoul and
    // Prishtina lie thousands of kilometres outside their reach, so one comes back.
    const auto near = index->nearest(48.8584, 2.2945, 3);
    ASSERT_EQ(near.size(), 1u) << "the others are too far to count";
    const geocoder::PostalPlace &p = near[0].place;
    EXPECT_EQ(p.countryCode, "FR");
    EXPECT_EQ(p.countryName, "France");
    EXPECT_EQ(p.postalCode, "75007");
    EXPECT_EQ(p.placeName, "Paris 07");
    EXPECT_EQ(p.admin1, "Île-de-France");
    EXPECT_EQ(p.admin2, "Paris");
    // Exact comparison on purpose: the text "48.8565" must come back as the very double the
    // literal gives, with no rounding on its way through the file.
    EXPECT_EQ(p.latitude, 48.8565);
    EXPECT_EQ(p.longitude, 2.321);
    EXPECT_NEAR(near[0].distanceMetres, geocoder::greatCircleMetres(48.8584, 2.2945, 48.8565, 2.321), 1e-6);
    // A figure worked out apart from greatCircleMetres, which a mistake in that function could not
    // satisfy by agreeing with itself. The points differ by 0.0019° of latitude, about 211 m, and
    // 0.0265° of longitude, about 1939 m at this latitude, which gives about 1950 m.
    EXPECT_NEAR(near[0].distanceMetres, 1950, 10);

    // at(0) throws on an empty answer, so a place that is not found fails the test instead of
    // reading past the end of the vector.
    EXPECT_EQ(index->nearest(37.57, 126.98, 1).at(0).place.countryName, "South Korea");
    EXPECT_EQ(index->nearest(42.66, 21.16, 1).at(0).place.countryName, "XK") << "not in ISO: its code";
}

// The first two lines share country, code and point and differ just in the name, so one is merged
// into the other. El Tarter has the same code at another point and stays. Four lines thus give one
// merge, three points and two codes.
TEST(Index, DuplicateLinesMergeAndCodesStayDistinct)
{
    geotest::TempDir dir;
    geocoder::BuildSummary summary;
    const auto index = buildAndOpen(dir,
                                    line("AD", "AD100", "Canillo", "42.5833", "1.6667") +
                                        line("AD", "AD100", "Canillo (again)", "42.5833", "1.6667") +
                                        line("AD", "AD100", "El Tarter", "42.5800", "1.6500") +
                                        line("AD", "AD200", "Encamp", "42.5333", "1.6333"),
                                    testOptions(), &summary);
    ASSERT_TRUE(index);
    EXPECT_EQ(summary.merged, 1u);
    EXPECT_EQ(summary.points, 3u);
    EXPECT_EQ(summary.codes, 2u);
    // The limit of 5 leaves room for all three points, yet AD100 comes once, at its nearer point:
    // an answer lists codes, not points.
    const auto near = index->nearest(42.5833, 1.6667, 5);
    EXPECT_EQ(codes(near), (std::vector<std::string>{"AD100", "AD200"}));
    EXPECT_EQ(near[0].place.placeName, "Canillo") << "the first line's names";
    EXPECT_EQ(near[0].distanceMetres, 0);
}

TEST(Index, CodesAtOnePointComeInCodeOrder)
{
    geotest::TempDir dir;
    std::string text;
    // The codes are fed out of order, so an answer in code order cannot come from the order of the
    // lines.
    for (const char *code : {"10005", "10001", "10003", "10002", "10004"})
        text += line("FR", code, "Ville", "45.0", "5.0");
    text += line("FR", "20000", "Ailleurs", "45.01", "5.0");
    const auto index = buildAndOpen(dir, text);
    ASSERT_TRUE(index);
    // All five codes are about 111 m away and the limit cuts through the tie. The lowest codes
    // must be the ones kept, not whichever the search happens to meet first.
    EXPECT_EQ(codes(index->nearest(45.001, 5.0, 3)), (std::vector<std::string>{"10001", "10002", "10003"}));
    EXPECT_EQ(codes(index->nearest(45.001, 5.0, 7)),
              (std::vector<std::string>{"10001", "10002", "10003", "10004", "10005", "20000"}));
    EXPECT_TRUE(index->nearest(45.001, 5.0, 0).empty());
    // The largest size_t would fail if the limit were reserved up front, or would wrap to 0 if one
    // were added to it.
    EXPECT_EQ(index->nearest(45.001, 5.0, std::size_t(-1)).size(), 6u) << "a huge limit is no trouble";
}

TEST(Index, GenericCityCentresGiveWayToTheCodesOwnPoints)
{
    geotest::TempDir dir;
    std::string text;
    // Three codes of a city, each at its own point and again at the city's centre, and a code that
    // only has the centre.
    text += line("FR", "75001", "Paris 01", "48.8592", "2.3417") +
            line("FR", "75001", "Paris", "48.8534", "2.3488");
    text += line("FR", "75004", "Paris 04", "48.8601", "2.3507") +
            line("FR", "75004", "Paris", "48.8534", "2.3488");
    text += line("FR", "75005", "Paris 05", "48.8445", "2.3471") +
            line("FR", "75005", "Paris", "48.8534", "2.3488");
    text += line("FR", "75000", "Paris", "48.8534", "2.3488");
    geocoder::BuildSummary summary;
    auto index = buildAndOpen(dir, text, testOptions(), &summary);
    ASSERT_TRUE(index);
    // One centre pair is dropped for each of 75001, 75004 and 75005. 75000 keeps the centre
    // because it has no other point and would otherwise vanish from the index.
    EXPECT_EQ(summary.generic, 3u);
    // 75004's own point is about 130 m away and the centre about 630 m. Had the centre kept its
    // four codes, 75000, 75001 and 75005 would tie there.
    const auto near = index->nearest(48.8590, 2.3500, 3);
    ASSERT_EQ(near.size(), 3u);
    EXPECT_EQ(near[0].place.postalCode, "75004") << "its own point, not the centre's lowest code";
    EXPECT_EQ(near[0].place.placeName, "Paris 04");
    EXPECT_EQ(codes(index->nearest(48.8534, 2.3488, 1)), std::vector<std::string>{"75000"});

    geotest::TempDir other;
    BuildOptions off = testOptions();
    off.dropGenericPoints = false;
    // With the dropping turned off the centre holds four codes at distance zero, so code order
    // decides and 75001 follows 75000. The second directory keeps this build away from the first
    // one's files.
    index = buildAndOpen(other, text, off);
    ASSERT_TRUE(index);
    EXPECT_EQ(codes(index->nearest(48.8534, 2.3488, 2)), (std::vector<std::string>{"75000", "75001"}));
}

TEST(Index, NothingNearMeansNothing)
{
    geotest::TempDir dir;
    // Four codes, so that each has the third nearest neighbour its reach is measured from. They
    // lie within about 4 km of each other, which keeps that reach short.
    const auto index = buildAndOpen(dir, line("FR", "75007", "Paris", "48.8565", "2.321") +
                                             line("FR", "75008", "Paris", "48.8720", "2.312") +
                                             line("FR", "75009", "Paris", "48.8770", "2.337") +
                                             line("FR", "75010", "Paris", "48.8760", "2.361"));
    ASSERT_TRUE(index);
    EXPECT_FALSE(index->nearest(48.86, 2.33, 1).empty());
    EXPECT_TRUE(index->nearest(47.0, -30.0, 5).empty()) << "the Atlantic";
    EXPECT_TRUE(index->nearest(49.5, 2.33, 5).empty()) << "70 km away";
    // NaN compares false with everything, so a check written as "below -90 or above 90" would let
    // it through. The poles themselves are valid and are queried in the brute-force test.
    for (double bad : {double(NAN), double(INFINITY), 91.0, -90.5})
        EXPECT_TRUE(index->nearest(bad, 2.33, 5).empty()) << bad;
    EXPECT_TRUE(index->nearest(48.86, 180.1, 5).empty());
}

// Each code's own reach, three times the distance to its third nearest neighbour: a sparse row
// of codes 5 km apart reaches 45 km from its end, a dense row 1 km apart only 9 km, whatever
// reaches farther elsewhere in the index.
TEST(Index, EachCodeAnswersWithinItsOwnReach)
{
    geotest::TempDir dir;
    std::string text;
    for (int i = 0; i < 5; ++i) {
        char lng[32];
        // On the equator a degree of longitude is about 111.2 km, so 0.045° is 5 km and 0.009° is
        // 1 km. The rows stand 20° apart, too far for a code of one to be among the three nearest
        // neighbours of a code in the other.
        std::snprintf(lng, sizeof lng, "%.3f", 10 + i * 0.045);
        text += line("FR", "S" + std::to_string(i), "Sparse", "0.0", lng);
        std::snprintf(lng, sizeof lng, "%.3f", 30 + i * 0.009);
        text += line("FR", "D" + std::to_string(i), "Dense", "0.0", lng);
    }
    const auto index = buildAndOpen(dir, text);
    ASSERT_TRUE(index);
    // 20 km west of each row's end.
    EXPECT_EQ(codes(index->nearest(0, 9.82, 1)), std::vector<std::string>{"S0"}) << "within 3 x 15 km";
    // D0's third neighbour, D3, is 3 km away, which gives a reach of 9 km against a distance of 20
    // km. A single reach for the whole index, taken from the sparse row, would wrongly answer
    // here.
    EXPECT_TRUE(index->nearest(0, 29.82, 1).empty()) << "past 3 x 3 km, though S0 reaches 45 km";
    EXPECT_TRUE(index->nearest(0, 9.55, 1).empty()) << "50 km: past S0's reach";
    // The index has no areas, so answer() has just the points to go by and must keep to the same
    // reaches as nearest().
    EXPECT_EQ(index->answer(0, 9.82, 1).size(), 1u);
    EXPECT_TRUE(index->answer(0, 29.82, 1).empty());
}

// Coordinates as the index sees them, after rounding to the dump's text, paired with a code that
// may occur at several sites.
struct Site {
    double lat, lng;
    std::string code;
};

TEST(Index, NearestMatchesBruteForceEverywhere)
{
    geotest::TempDir dir;
    // The fixed seed makes a failure repeatable. The engine's sequence is set by the standard but
    // the distribution's is not, so another standard library may produce other points.
    std::mt19937_64 rng(20240607);
    std::uniform_real_distribution<double> unit(0, 1);
    // Spreads points evenly over the sphere. Drawing the latitude itself evenly would crowd the
    // poles; the arcsine makes each band as likely as its area. A draw of 0.75, for example, gives
    // asin(0.5), or 30°.
    auto randomPoint = [&](double *lat, double *lng) {
        *lat = std::asin(2 * unit(rng) - 1) * 180 / geocoder::kPi;
        *lng = unit(rng) * 360 - 180;
    };
    std::vector<Site> sites;
    std::string text;
    auto add = [&](double lat, double lng, const std::string &code) {
        char la[32], ln[32];
        std::snprintf(la, sizeof la, "%.4f", lat);
        std::snprintf(ln, sizeof ln, "%.4f", lng);
        // Stores the value read back from the printed text, not the one drawn. Four decimals can
        // move a point by over 5 m, which would break the tolerance of 1 m below.
        sites.push_back({std::atof(la), std::atof(ln), code});
        text += line("FR", code, "P", la, ln);
    };
    for (int i = 0; i < 3000; ++i) {
        double lat, lng;
        randomPoint(&lat, &lng);
        // 3000 points over 2500 codes, so 10000 to 10499 come twice, at unrelated places.
        add(lat, lng, std::to_string(10000 + i % 2500)); // some codes at two places
    }
    // Crowds at the poles and across the antimeridian, and codes sharing one point.
    for (int i = 0; i < 40; ++i) {
        // Close to a pole, neighbours can differ by up to 180° in longitude, and across the
        // antimeridian by almost 360°. A search that compared plain degrees would miss them.
        add(90 - unit(rng) * 0.5, unit(rng) * 360 - 180, "N" + std::to_string(i));
        add(-90 + unit(rng) * 0.5, unit(rng) * 360 - 180, "S" + std::to_string(i));
        add(unit(rng) * 10 - 5, i % 2 ? 179.9 + unit(rng) * 0.1 : -180 + unit(rng) * 0.1,
            "A" + std::to_string(i));
        add(10, 10, "T" + std::to_string(i));
    }
    BuildOptions options = testOptions();
    // Farther than any two points on Earth can be apart, about 20,000 km, and set as both bounds,
    // so reach excludes nothing and the six nearest codes exist for every query.
    options.minReachMetres = options.maxReachMetres = 1e9;
    const auto index = buildAndOpen(dir, text, options);
    ASSERT_TRUE(index);

    std::vector<std::pair<double, double>> queries = {{90, 0},   {-90, 0}, {0, 180},
                                                      {0, -180}, {10, 10}, {89.9, 45}};
    for (int i = 0; i < 400; ++i) {
        double lat, lng;
        randomPoint(&lat, &lng);
        queries.emplace_back(lat, lng);
    }
    for (const auto &[lat, lng] : queries) {
        // The least distance for each code, as the index reports a code once. emplace leaves an
        // existing entry alone, so a second site must lower it by hand.
        std::map<std::string, double> best;
        for (const Site &s : sites) {
            const double d = geocoder::greatCircleMetres(lat, lng, s.lat, s.lng);
            auto [it, fresh] = best.emplace(s.code, d);
            if (!fresh)
                it->second = std::min(it->second, d);
        }
        // Distance comes first in the pair, so sorting orders by distance and then by code, the
        // same order the index promises for ties.
        std::vector<std::pair<double, std::string>> expected;
        for (const auto &[code, d] : best)
            expected.emplace_back(d, code);
        std::sort(expected.begin(), expected.end());
        const std::size_t k = 6;
        const auto got = index->nearest(lat, lng, k);
        // Fatal, because the loop below indexes got up to k.
        ASSERT_EQ(got.size(), k);
        for (std::size_t i = 0; i < k; ++i) {
            // Float vectors in the tree: distances agree to within a metre; codes too, but where
            // two lie within that metre of each other.
            EXPECT_NEAR(got[i].distanceMetres, expected[i].first, 1.0) << lat << "," << lng << " #" << i;
            // Two distances that are each a metre off can change places when they differ by less
            // than 2 m, so a code is compared just where both gaps are wider. With 100, 101 and
            // 500 m, the first two codes go unchecked. The last of the six is left to its distance
            // alone. The 40 codes at one point are covered the same way.
            if (i + 1 < k && expected[i + 1].first - expected[i].first > 2 &&
                (i == 0 || expected[i].first - expected[i - 1].first > 2)) {
                EXPECT_EQ(got[i].place.postalCode, expected[i].second) << lat << "," << lng << " #" << i;
            }
        }
    }
}

} // namespace

namespace {

// Reads the bytes as they are, NULs and whitespace included. A file that cannot be opened gives an
// empty string.
std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(IndexFile, DamagedFilesAreRefusedWithAReason)
{
    geotest::TempDir dir;
    ASSERT_TRUE(buildAndOpen(dir, line("FR", "75007", "Paris 07", "48.8565", "2.321") +
                                      line("FR", "75008", "Paris 08", "48.8720", "2.312")));
    const std::string good = readFile(dir.file("index"));
    namespace f = geocoder::format;
    f::Header header;
    std::memcpy(&header, good.data(), sizeof header);
    // Each change is made to a fresh copy of the sound header and file, so a case carries one
    // defect and the others are not affected by it.
    auto withHeader = [&](auto change) {
        f::Header h = header;
        change(h);
        std::string bytes = good;
        std::memcpy(bytes.data(), &h, sizeof h);
        return bytes;
    };
    // The fragment in says ties a case to the check that should catch it; a refusal for some other
    // reason fails the test.
    struct Case {
        const char *what;
        std::string bytes;
        const char *says;
    };
    // The counts are varied while the section sizes stay, so the two must disagree. The huge count
    // also guards the arithmetic: 0xffffffff plus one is 0 in 32 bits, and multiplied by an
    // entry's size it wraps, so the size has to be worked out in 64 bits.
    const std::vector<Case> cases = {
        {"empty", "", "empty"},
        {"shorter than a header", good.substr(0, 100), "shorter than its header"},
        {"truncated", good.substr(0, good.size() - 16), "truncated"},
        {"bytes beyond the end", good + std::string(16, '\0'), "beyond its end"},
        {"not an index", std::string(4096, 'x'), "magic"},
        {"a dump, not an index", line("FR", "75007", "Paris", "48.8", "2.3") + std::string(400, ' '),
         "magic"},
        {"other byte order", withHeader([](f::Header &h) { h.byteOrder = 0x04030201; }), "byte order"},
        {"newer version", withHeader([](f::Header &h) { h.version = 99; }), "version 99"},
        {"section outside", withHeader([](f::Header &h) { h.pool.offset = 1u << 30; }), "outside the file"},
        // Starts inside the file, ends past it: the size agrees with its count.
        {"section running past the end", withHeader([&](f::Header &h) { h.pool.offset = good.size() - 16; }),
         "outside the file"},
        {"sections overlapping", withHeader([](f::Header &h) { h.splits.offset = h.places.offset; }),
         "overlap"},
        {"section misaligned", withHeader([](f::Header &h) { h.places.offset += 4; }), "outside the file"},
        {"section overlapping the header", withHeader([](f::Header &h) { h.nodes.offset = 0; }), "outside"},
        {"wrong count", withHeader([](f::Header &h) { h.placeCount += 1; }), "wrong size"},
        {"wrong entry count", withHeader([](f::Header &h) { h.entryCount -= 1; }), "wrong size"},
        {"huge count", withHeader([](f::Header &h) { h.stringCount = 0xffffffff; }), "wrong size"},
    };
    for (const Case &c : cases) {
        const std::string path = geotest::writeText(dir.file("damaged"), c.bytes);
        // Fresh for each case, so a message left by an earlier one cannot satisfy the search
        // below.
        std::string error;
        EXPECT_FALSE(PostalIndex::open(path, &error)) << c.what;
        EXPECT_NE(error.find(c.says), std::string::npos) << c.what << ": " << error;
    }
    std::string error;
    EXPECT_FALSE(PostalIndex::open(dir.file("missing"), &error));
    EXPECT_NE(error.find("No such file"), std::string::npos) << error;
    // A directory can be opened for reading on POSIX systems, so the refusal has to come from a
    // look at the file's type, not from a failed open.
    EXPECT_FALSE(PostalIndex::open(dir.file(""), &error));
    EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
    // A FIFO with no writer: refused at once rather than waiting for one.
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    EXPECT_FALSE(PostalIndex::open(dir.file("fifo"), &error));
    EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
}

// The loaded index is the process's own: truncating the file, overwriting it in place or
// copying another over it changes nothing in the answers of an index already open.
TEST(IndexFile, ChangesToTheFileAfterOpenDoNotReachTheIndex)
{
    geotest::TempDir dir;
    const auto index = buildAndOpen(dir, line("FR", "75007", "Paris 07", "48.8565", "2.321") +
                                             line("FR", "75008", "Paris 08", "48.8720", "2.312"));
    ASSERT_TRUE(index);
    const std::string path = dir.file("index");
    // The overwrite below uses this same length, so the file keeps its old size and just its
    // contents differ.
    const std::size_t bytes = readFile(path).size();
    // The ASSERT inside leaves just this lambda; the test goes on to the next kind of change.
    auto check = [&](const char *what) {
        const auto near = index->nearest(48.8565, 2.321, 2);
        ASSERT_EQ(near.size(), 2u) << what;
        EXPECT_EQ(near[0].place.postalCode, "75007") << what;
        EXPECT_EQ(near[1].place.placeName, "Paris 08") << what;
    };
    // With the file still mapped, touching a page beyond its new end would raise SIGBUS and kill
    // the test program.
    ASSERT_EQ(::truncate(path.c_str(), 0), 0);
    check("truncated");
    geotest::writeText(path, std::string(bytes, char(0xff)));
    check("overwritten in place");
    ASSERT_EQ(::truncate(path.c_str(), 100), 0);
    check("truncated again");
}

// Damage the header's checks cannot see (the tables' contents) is refused, or at worst reads as
// empty strings; never outside the mapping (the sanitizer run watches).
TEST(IndexFile, DamagedTablesNeverReadOutside)
{
    geotest::TempDir dir;
    ASSERT_TRUE(buildAndOpen(dir, line("FR", "75007", "Paris 07", "48.8565", "2.321", "IdF") +
                                      line("FR", "75008", "Paris 08", "48.8720", "2.312", "IdF")));
    const std::string good = readFile(dir.file("index"));
    namespace f = geocoder::format;
    f::Header h;
    std::memcpy(&h, good.data(), sizeof h);
    // Refusal and a successful open are both allowed for a single byte, as some bytes hold values
    // that no check can call wrong. The count shows that the checks do catch some of them.
    int refused = 0;
    // Every byte of the tables after the header, each set to 0xff in turn.
    for (std::uint64_t at = h.nodes.offset; at < h.pool.offset; ++at) {
        std::string bytes = good;
        bytes[at] = char(0xff);
        const std::string path = geotest::writeText(dir.file("damaged"), bytes);
        std::string error;
        const auto index = PostalIndex::open(path, &error);
        if (!index) {
            ++refused;
            EXPECT_FALSE(error.empty());
            continue;
        }
        // Walks the answer so that the string references are really followed. A length damaged to
        // a huge value would show as strings longer than the whole pool.
        for (const auto &near : index->nearest(48.86, 2.32, 5))
            EXPECT_LE(near.place.postalCode.size() + near.place.placeName.size(), h.pool.bytes);
    }
    EXPECT_GT(refused, 0);
}

// An index with no places is still a valid file with a header, unlike the file of no bytes that
// open() refuses. Here the builder writes it without complaint, while the command-line tool turns
// down a dump with no lines.
TEST(IndexFile, EmptyIndexAnswersNothing)
{
    geotest::TempDir dir;
    IndexBuilder builder(testOptions());
    std::string error;
    const auto written = builder.write(dir.file("index"));
    ASSERT_TRUE(written) << written.error();
    const auto index = PostalIndex::open(dir.file("index"), &error);
    ASSERT_TRUE(index) << error;
    EXPECT_EQ(index->size(), 0u);
    EXPECT_TRUE(index->nearest(0, 0, 5).empty());
}

} // namespace
