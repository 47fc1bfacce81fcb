// Postal areas in the index: reading area files, the point-in-area rule against a brute-force
// reference, shared edges, holes, several parts, the antimeridian and the poles, the answer's
// choice between areas and nearest codes, and damaged area files and indexes.
#include "DumpFiles.h"
#include "Geometry.h"
#include "IndexBuilder.h"
#include "IndexFormat.h"
#include "PostalIndex.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

using geocoder::AreaSource;
using geocoder::BuildOptions;
using geocoder::IndexBuilder;
using geocoder::Match;
using geocoder::PostalIndex;
using geotest::line;

namespace {

using Ring = std::vector<std::pair<double, double>>; // lon, lat; closed
using Polygon = std::vector<Ring>;                   // outer ring, then holes

// Seven decimals per coordinate is the resolution the index tests see: 2.01 is written as
// 2.0100000, and two values less than about half of 1e-7 apart can print alike. The ring is
// written as given, so the caller must already have repeated the first point at the end.
std::string ringJson(const Ring &r)
{
    std::string s = "[";
    for (std::size_t i = 0; i < r.size(); ++i) {
        // The longest text here, a comma and something like [-180.0000000,-90.0000000], is under
        // 30 characters, so the buffer has ample room for degrees.
        char buf[64];
        std::snprintf(buf, sizeof buf, "%s[%.7f,%.7f]", i ? "," : "", r[i].first, r[i].second);
        s += buf;
    }
    return s + "]";
}

// The order of the rings is kept, because GeoJSON takes the first as the outer ring and the rest
// as holes.
std::string polygonJson(const Polygon &p)
{
    std::string s = "[";
    for (std::size_t i = 0; i < p.size(); ++i)
        s += (i ? "," : "") + ringJson(p[i]);
    return s + "]";
}

// One GeoJSON feature line.
std::string feature(const std::string &country, const std::string &code, const std::vector<Polygon> &parts)
{
    std::string geometry;
    // One part becomes a Polygon and several a MultiPolygon, so the tests reach both geometry
    // types through the same helper. MultiPolygon needs one more level of brackets, which the
    // closing "]}" ends.
    if (parts.size() == 1) {
        geometry = R"({"type":"Polygon","coordinates":)" + polygonJson(parts[0]) + "}";
    } else {
        geometry = R"({"type":"MultiPolygon","coordinates":[)";
        for (std::size_t i = 0; i < parts.size(); ++i)
            geometry += (i ? "," : "") + polygonJson(parts[i]);
        geometry += "]}";
    }
    return R"({"type":"Feature","properties":{"postal_code":")" + code + R"(","country":")" + country +
           R"("},"geometry":)" + geometry + "}\n";
}

// Five points, counter-clockwise from the south-west corner and back to it, so the ring is closed.
// West may be any number: nothing is wrapped or swapped here.
Ring box(double west, double south, double east, double north)
{
    return {{west, south}, {east, south}, {east, north}, {west, north}, {west, south}};
}

// Every builder in these tests gets the same country names. The answer's countryName comes from
// this table, which is how a code without a dump record can still say "France".
BuildOptions options()
{
    BuildOptions o;
    o.countryNames = {{"FR", "France"}, {"US", "United States"}, {"DE", "Germany"}, {"AQ", "Antarctica"}};
    return o;
}

// Builds an index from dump text and area lines; opens it.
std::unique_ptr<PostalIndex> build(const geotest::TempDir &dir, const std::string &dump,
                                   const std::string &areas, const std::string &credit = "")
{
    // The dump goes in first, then the areas, then the index is written and opened again from
    // disk, so each test asks what was stored and not the builder's memory. File names inside the
    // directory are fixed, so a second build in the same directory would write over the first.
    IndexBuilder builder(options());
    std::string error;
    // EXPECT is used throughout because ASSERT can't be used in a function that returns a value.
    // After a failure the function goes on and may return null, so callers must assert the index
    // before using it.
    EXPECT_TRUE(builder.addDump(geotest::writeText(dir.file("dump.txt"), dump), &error)) << error;
    // With no area text the area step is left out entirely, and no empty area file is written.
    if (!areas.empty()) {
        AreaSource source;
        source.path = geotest::writeGzip(dir.file("areas.geojsonl.gz"), areas);
        source.credit = credit;
        const auto read = builder.addAreas(source);
        EXPECT_TRUE(read) << read.error();
    }
    const auto written = builder.write(dir.file("index"));
    EXPECT_TRUE(written) << written.error();
    auto index = PostalIndex::open(dir.file("index"), &error);
    EXPECT_TRUE(index) << error;
    return index;
}

// Turns the best answer into one string that tests can compare: "75007" when an area gave it,
// "75700 (nearest)" when a nearest code did, and "" when there is no answer. Comparing with a bare
// code therefore checks the kind of match too. Latitude comes first here, unlike in a Ring.
std::string first(const PostalIndex &index, double lat, double lng)
{
    const auto a = index.answer(lat, lng, 1);
    if (a.empty())
        return "";
    return std::string(a[0].place.postalCode) + (a[0].match == Match::Area ? "" : " (nearest)");
}

// The reference: even-odd over every ring, in long double; only asked far from any edge.
bool inside(const std::vector<Polygon> &parts, double x, double y)
{
    // Holes need no special case: each ring crossed flips the result. For (7.15, 44.15) and code
    // 10002, the ray to the east crosses the hole's edge at 7.2 and the outer edge at 7.5, two
    // flips, so the point is outside.
    bool in = false;
    for (const Polygon &p : parts)
        for (const Ring &r : p)
            for (std::size_t i = 0; i + 1 < r.size(); ++i) {
                const long double x1 = r[i].first, y1 = r[i].second, x2 = r[i + 1].first,
                                  y2 = r[i + 1].second;
                // The two strict comparisons make each edge half-open in y, so a ray through a
                // vertex counts it once for two edges that go on in the same direction. A
                // horizontal edge fails this test, which also keeps y2 - y1 from being zero in the
                // division.
                if ((y1 > y) != (y2 > y) && x < x1 + (y - y1) * (x2 - x1) / (y2 - y1))
                    in = !in;
            }
    return in;
}

// Gives the distance in plain degrees, with longitude and latitude weighted alike, from the point
// to the closest edge of any ring, holes included. Without edges it is infinite.
double edgeGap(const std::vector<Polygon> &parts, double x, double y)
{
    double best = INFINITY;
    for (const Polygon &p : parts)
        for (const Ring &r : p)
            for (std::size_t i = 0; i + 1 < r.size(); ++i) {
                const double ax = r[i].first - x, ay = r[i].second - y;
                const double dx = r[i + 1].first - r[i].first, dy = r[i + 1].second - r[i].second;
                // t is where the perpendicular from the point meets the edge, 0 at its start and 1
                // at its end. For the point (0.5, 1) and the edge (0,0) to (1,0), ax is -0.5 and
                // dx is 1, so t is 0.5 and the distance 1. An edge of zero length would divide by
                // zero, so rings must not repeat a point in a row.
                double t = -(ax * dx + ay * dy) / (dx * dx + dy * dy);
                // Past either end the closest point is the end itself; without the clamp the
                // distance would be to the endless line and come out too small.
                t = std::clamp(t, 0.0, 1.0);
                best = std::min(best, std::hypot(ax + t * dx, ay + t * dy));
            }
    return best;
}

// One postal code with all its parts, kept as plain coordinates so that both the area file and the
// brute-force reference are made from the same numbers.
struct Shape {
    std::string code;
    std::vector<Polygon> parts;
};

// Shapes that do not overlap: a star with a hole, two parts of one code, a triangle, thin slivers.
std::vector<Shape> shapes()
{
    Ring star;
    // Eleven steps for ten corners: i % 10 makes the last point repeat the first bit for bit,
    // which closes the ring. Even steps are tips at radius 1.0 and odd ones notches at 0.4. The
    // hole's corners are about 0.14 from the centre, well inside the notches.
    for (int i = 0; i <= 10; ++i) {
        const double angle = (i % 10) * 3.14159265358979 / 5, radius = i % 2 ? 0.4 : 1.0;
        star.emplace_back(5 + radius * std::cos(angle), 45 + radius * std::sin(angle));
    }
    return {
        {"10001", {{star, box(4.9, 44.9, 5.1, 45.1)}}},
        {"10002", {{box(6, 44, 6.5, 44.5)}, {box(7, 44, 7.5, 44.5), box(7.1, 44.1, 7.2, 44.2)}}},
        {"10003", {{{{3, 46}, {4, 46}, {3.5, 46.8}, {3, 46}}}}},
        {"10004", {{{{2, 44}, {2.9, 44.001}, {2, 44.002}, {2, 44}}}}},
        {"10005", {{box(7.1, 44.1, 7.2, 44.2)}}}, // fills the hole of 10002's second part
    };
}

TEST(Areas, PointInAreaMatchesBruteForce)
{
    geotest::TempDir dir;
    std::string areas;
    for (const Shape &s : shapes())
        areas += feature("FR", s.code, s.parts);
    // The only dump record is far from every shape, so it can't be mistaken for an area's answer,
    // and none of the area codes has a record of its own.
    const auto index = build(dir, line("FR", "99999", "Far", "40.0", "0.0"), areas);
    ASSERT_TRUE(index);
    // A fixed seed asks the same points on every run with the same standard library, so a failure
    // can be repeated.
    std::mt19937_64 rng(7);
    // The rectangle reaches beyond the shapes on every side, so points outside are tried as well
    // as points inside.
    std::uniform_real_distribution<double> lon(1.8, 8), lat(43.8, 47);
    int checked = 0, in = 0;
    for (int i = 0; i < 20000; ++i) {
        const double x = lon(rng), y = lat(rng);
        // At most one shape can hold a point because the shapes do not overlap; otherwise the last
        // match would win here and the comparison would depend on their order.
        std::string expected;
        bool nearEdge = false;
        for (const Shape &s : shapes()) {
            // The index is built from coordinates rounded to seven decimals, the reference from
            // the unrounded ones. Rounding moves a corner by less than 1e-7 degrees, so points at
            // least 1e-6 away must get the same verdict from both.
            nearEdge = nearEdge || edgeGap(s.parts, x, y) < 1e-6;
            if (inside(s.parts, x, y))
                expected = s.code;
        }
        if (nearEdge)
            continue;
        // The index takes latitude first, the shapes longitude first, hence y before x.
        const auto a = index->answer(y, x, 1);
        const bool gotArea = !a.empty() && a[0].match == Match::Area;
        if (!expected.empty()) {
            ++in;
            ASSERT_TRUE(gotArea) << x << "," << y << " is in " << expected;
            EXPECT_EQ(a[0].place.postalCode, expected) << x << "," << y;
        } else if (gotArea) {
            // Outside every area, only within the reach of one.
            double gap = INFINITY;
            // Converts degrees to metres with 111195 m to a degree, then scales by the cosine of
            // the latitude in both directions. That can only understate a north-south gap, so the
            // limit below is a lenient one. If the answered code is none of the shapes, gap stays
            // infinite and the check fails.
            for (const Shape &s : shapes())
                if (s.code == a[0].place.postalCode)
                    gap = edgeGap(s.parts, x, y) * 111195 * std::cos(y * 3.14159265358979 / 180);
            EXPECT_LT(gap, 301) << x << "," << y << " got " << a[0].place.postalCode;
        }
        ++checked;
    }
    // The shapes cover about a tenth of the rectangle, so around 2000 of the 20000 points should
    // fall inside. These two limits keep the test from passing with almost nothing compared.
    EXPECT_GT(in, 1000);
    EXPECT_GT(checked, 19000);
}

// A grid of squares edge to edge: every point on an edge or a vertex has exactly one owner, one
// of the squares that touch it, the same on every asking.
TEST(Areas, SharedEdgesAndVerticesHaveOneOwner)
{
    geotest::TempDir dir;
    std::string areas;
    // Gives each square its own code from column and row: (3, 2) is 20032.
    auto code = [](int i, int j) { return std::to_string(20000 + i * 10 + j); };
    // Neighbours compute their common edge in different ways, 2.01 + 0 * 0.01 and 2 + 1 * 0.01,
    // which may differ in the last bits. Both print as 2.0100000, so in the file the edges
    // coincide exactly.
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            areas += feature("FR", code(i, j),
                             {{box(2 + i * 0.01, 45 + j * 0.01, 2.01 + i * 0.01, 45.01 + j * 0.01)}});
    const auto index = build(dir, line("FR", "99999", "Far", "40.0", "0.0"), areas);
    ASSERT_TRUE(index);
    // Only inner vertices are used, so each has four squares around it and no point lies on the
    // outer border of the grid.
    for (int i = 1; i < 4; ++i)
        for (int j = 1; j < 4; ++j)
            for (double t : {0.0, 0.0031, 0.005}) {
                // With t at 0 both points below are the vertex itself; otherwise one lies on the
                // edge going north from it and the other on the edge going east.
                const double x = 2 + i * 0.01, y = 45 + j * 0.01;
                for (const auto &[px, py] : {std::pair{x, y + t}, std::pair{x + t, y}}) {
                    const std::string got = first(*index, py, px);
                    EXPECT_EQ(got, first(*index, py, px));
                    // Collects the four squares that meet at the vertex: for i = j = 1 they are
                    // 20000, 20001, 20010 and 20011. An empty answer or one marked "(nearest)" is
                    // not in the list, so it fails too.
                    std::vector<std::string> touching;
                    for (int a = i - 1; a <= i; ++a)
                        for (int b = j - 1; b <= j; ++b)
                            touching.push_back(code(a, b));
                    EXPECT_NE(std::find(touching.begin(), touching.end(), got), touching.end())
                        << px << "," << py << " got '" << got << "'";
                }
            }
}

TEST(Areas, AntimeridianAndPoles)
{
    geotest::TempDir dir;
    // A ring written across 180 (as 179 .. 181), another with the jump from 179.5 to -179.5, one
    // around the south pole's edge, and one that rounds to a line.
    const std::string areas =
        feature("US", "99546", {{{{179, 51}, {181, 51}, {181, 52}, {179, 52}, {179, 51}}}}) +
        feature("US", "99547", {{{{179.5, 53}, {-179.5, 53}, {-179.5, 54}, {179.5, 54}, {179.5, 53}}}}) +
        feature("AQ", "AQ1", {{box(-180, -90, 180, -85)}}) +
        feature("US", "99548", {{{{170, 50}, {170.00000001, 50}, {170, 50.00000001}, {170, 50}}}});
    const auto index = build(dir, line("US", "99546", "Adak", "51.88", "-176.65"), areas);
    ASSERT_TRUE(index);
    // 179.5, -179.5, 180 and -180 all lie in the ring written as 179 to 181, so a longitude must
    // match whichever way round the ring or the question was written; 180 and -180 are the same
    // meridian.
    EXPECT_EQ(first(*index, 51.5, 179.5), "99546");
    EXPECT_EQ(first(*index, 51.5, -179.5), "99546");
    EXPECT_EQ(first(*index, 51.5, 180), "99546");
    EXPECT_EQ(first(*index, 51.5, -180), "99546");
    EXPECT_EQ(first(*index, 53.5, 179.9), "99547");
    EXPECT_EQ(first(*index, 53.5, -179.9), "99547");
    // If the jump from 179.5 to -179.5 were read as an edge the long way round the globe, the area
    // would cover 178 as well.
    EXPECT_NE(first(*index, 53.5, 178), "99547");
    // The ring spans all longitudes up to the pole, where longitude has no meaning, so any
    // longitude asked there must find it.
    EXPECT_EQ(first(*index, -89.9, 10), "AQ1");
    EXPECT_EQ(first(*index, -90, 0), "AQ1");
    // at(0) throws on an empty answer, which fails the test instead of reading past the end.
    const auto a = index->answer(51.5, 179.5, 1).at(0);
    ASSERT_TRUE(a.bounds);
    EXPECT_GT(a.bounds->west, a.bounds->east) << "a box across the antimeridian";
    EXPECT_EQ(a.place.placeName, "Adak") << "the code's dump record";
    // ringJson already prints all four points as 170, 50. The empty answer shows that no area was
    // kept there and that the only dump record, some 950 km away, is too far to be given as a
    // nearest code.
    EXPECT_EQ(first(*index, 50.000000001, 170.000000001), "") << "a ring rounded to nothing is dropped";
}

TEST(Areas, TheAnswerTakesTheAreaFirstAndTheNearestCodesOnlyWhereNoAreaIs)
{
    geotest::TempDir dir;
    std::string dump;
    // Two areas edge to edge; the left one's dump point lies in the right one, and a code with no
    // area (a large receiver's) sits in the left one.
    dump += line("FR", "75007", "Paris 07", "48.8560", "2.3100", "Île-de-France", "11", "Paris");
    dump += line("FR", "75015", "Paris 15", "48.8560", "2.2905", "Île-de-France", "11", "Paris");
    dump += line("FR", "75700", "Paris SP", "48.8570", "2.2950");
    dump += line("DE", "77694", "Kehl", "48.5727", "7.8156");
    dump += line("DE", "77695", "Kehl Ost", "48.5727", "7.8356");
    const std::string areas = feature("FR", "75007", {{box(2.29, 48.85, 2.30, 48.86)}}) +
                              feature("FR", "75015", {{box(2.30, 48.85, 2.32, 48.86)}}) +
                              feature("FR", "75999", {{box(2.29, 48.84, 2.32, 48.85)}});
    const auto index = build(dir, dump, areas, "Areas: test data, CC BY-SA 3.0");
    ASSERT_TRUE(index);
    // The point is in the box of 75007, yet that code's dump point is about 1100 m away, while
    // 75700 sits exactly on the question and 75015's point is about 350 m off. Ranking by centres
    // alone would put 75007 last of the three.
    const auto a = index->answer(48.857, 2.295, 5);
    ASSERT_GE(a.size(), 3u);
    EXPECT_EQ(a[0].place.postalCode, "75007") << "its area, not the nearer centre of 75700 or 75015";
    EXPECT_EQ(a[0].match, Match::Area);
    EXPECT_EQ(a[0].place.placeName, "Paris 07");
    EXPECT_EQ(a[0].place.admin1, "Île-de-France");
    ASSERT_TRUE(a[0].bounds);
    EXPECT_NEAR(a[0].bounds->south, 48.85, 1e-9);
    EXPECT_NEAR(a[0].bounds->east, 2.30, 1e-9);
    // The distance is still measured to the code's dump point, about 1100 m, and is not zero for
    // being inside the area.
    EXPECT_NEAR(a[0].distanceMetres, geocoder::greatCircleMetres(48.857, 2.295, 48.856, 2.31), 0.5);
    EXPECT_EQ(a[1].place.postalCode, "75015") << "the neighbouring areas next";
    // The point is outside 75015, some 366 m from its edge, so Match::Area tells that the code was
    // found through its area and not that the area holds the point.
    EXPECT_EQ(a[1].match, Match::Area);
    EXPECT_EQ(a[2].place.postalCode, "75999");
    // Only its presence is checked, not its place in the list, since the first three places are
    // already fixed by the checks above.
    bool receiverListed = false;
    for (const auto &r : a)
        receiverListed = receiverListed || r.place.postalCode == "75700";
    EXPECT_TRUE(receiverListed) << "codes without an area come after the areas";

    // An area code no dump line has: its country, no names.
    const auto none = index->answer(48.845, 2.30, 1).at(0);
    EXPECT_EQ(none.place.postalCode, "75999");
    EXPECT_EQ(none.place.countryName, "France");
    EXPECT_TRUE(none.place.placeName.empty());

    // Just outside every area (the Seine): the nearest area within the reach; past it, the codes.
    EXPECT_EQ(first(*index, 48.8615, 2.295), "75007") << "170 m north of its edge";
    // From here 75700 is about 1000 m away and the two other dump points are farther, so the
    // answer falls back to it and is marked as nearest.
    EXPECT_EQ(first(*index, 48.8660, 2.295), "75700 (nearest)") << "670 m north: the nearest centre";

    // A country without areas answers as ever.
    const auto de = index->answer(48.5730, 7.8200, 2);
    // nearest() is the yardstick: without areas around, answer() must return the same codes in the
    // same order, with no bounds.
    const auto near = index->nearest(48.5730, 7.8200, 2);
    ASSERT_EQ(de.size(), near.size());
    for (std::size_t i = 0; i < de.size(); ++i) {
        EXPECT_EQ(de[i].place.postalCode, near[i].place.postalCode);
        EXPECT_EQ(de[i].match, Match::Nearest);
        EXPECT_FALSE(de[i].bounds);
    }
    EXPECT_TRUE(index->answer(0, -30, 3).empty()) << "the open sea";

    // The dump's credit comes first although the test passes none for it; the area source's own
    // text follows unchanged.
    const auto credits = index->credits();
    ASSERT_EQ(credits.size(), 2u);
    EXPECT_NE(credits[0].find("GeoNames"), std::string_view::npos);
    EXPECT_EQ(credits[1], "Areas: test data, CC BY-SA 3.0");
}

std::string readFile(const std::string &path)
{
    // Binary mode keeps every byte as stored, which the section offsets used later depend on.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(AreaFiles, DamagedFilesAreRefusedWithTheFileTheLineAndTheReason)
{
    geotest::TempDir dir;
    const std::string good = feature("FR", "75007", {{box(2.29, 48.85, 2.30, 48.86)}});
    struct Case {
        const char *what;
        std::string text;
        const char *says;
    };
    // Each text is expected to fail with the given words in its message. Good features in front
    // move the fault down, so the count of lines is tested as well. A missing country is reported
    // for its line when another feature has one, but as a missing attribute when no feature has
    // it.
    const std::vector<Case> cases = {
        {"bad JSON", good + good + "{\"type\":\"Feature\",\"properties\":{\n" + good, "line 3: not JSON"},
        {"bad JSON first", "{]\n" + good, "line 1: not JSON"},
        {"no postal_code",
         good +
             R"({"type":"Feature","properties":{"country":"FR"},"geometry":{"type":"Polygon","coordinates":[[[0,0],[1,0],[1,1],[0,0]]]}})"
             "\n",
         "line 2: no postal_code"},
        {"no country",
         good +
             R"({"type":"Feature","properties":{"postal_code":"1"},"geometry":{"type":"Polygon","coordinates":[[[0,0],[1,0],[1,1],[0,0]]]}})"
             "\n",
         "line 2: no country"},
        {"no country in any feature",
         R"({"type":"Feature","properties":{"postal_code":"1"},"geometry":{"type":"Polygon","coordinates":[[[0,0],[1,0],[1,1],[0,0]]]}})"
         "\n",
         "no attribute country"},
        {"a country that is not a code", feature("France", "75007", {{box(0, 0, 1, 1)}}),
         "not an ISO 3166-1"},
        {"a point",
         good + good +
             R"({"type":"Feature","properties":{"postal_code":"1","country":"FR"},"geometry":{"type":"Point","coordinates":[0,0]}})"
             "\n",
         "line 3: its geometry is a Point"},
        {"no geometry",
         R"({"type":"Feature","properties":{"postal_code":"1","country":"FR"},"geometry":null})"
         "\n",
         "no geometry"},
        {"a ring of three points",
         R"({"type":"Feature","properties":{"postal_code":"1","country":"FR"},"geometry":{"type":"Polygon","coordinates":[[[0,0],[1,0],[0,0]]]}})"
         "\n",
         "a ring of 3 points"},
        {"a latitude past the pole", feature("FR", "1", {{{{0, 0}, {1, 0}, {1, 95}, {0, 0}}}}),
         "outside longitude and latitude"},
    };
    for (const Case &c : cases) {
        // A new builder for each case, so nothing from an earlier refusal can affect the next.
        IndexBuilder builder(options());
        AreaSource source;
        source.path = geotest::writeText(dir.file("damaged.geojsonl"), c.text);
        const auto read = builder.addAreas(source);
        EXPECT_FALSE(read) << c.what;
        EXPECT_NE(read.error().find(source.path), std::string::npos) << c.what << ": " << read.error();
        EXPECT_NE(read.error().find(c.says), std::string::npos) << c.what << ": " << read.error();
    }
    // This builder is used for all that follows: two refused sources, then a good one, so a
    // refusal must leave it usable.
    IndexBuilder builder(options());
    AreaSource missing;
    missing.path = dir.file("missing.geojsonl");
    EXPECT_FALSE(builder.addAreas(missing));
    AreaSource otherField;
    otherField.path = geotest::writeText(dir.file("zcta.geojsonl"), good);
    // The file is sound but has its code under postal_code, so asking for another attribute must
    // be refused by that attribute's name.
    otherField.codeField = "ZCTA5CE20";
    const auto read = builder.addAreas(otherField);
    ASSERT_FALSE(read);
    EXPECT_NE(read.error().find("no attribute ZCTA5CE20"), std::string::npos) << read.error();
    // The code's attribute and the country given on the command line instead.
    AreaSource given;
    given.path = geotest::writeText(
        dir.file("plain.geojsonl"),
        R"({"type":"Feature","properties":{"ZCTA5CE20":"60606"},"geometry":{"type":"Polygon","coordinates":[[[-87.64,41.88],[-87.63,41.88],[-87.63,41.89],[-87.64,41.88]]]}})"
        "\n");
    given.codeField = "ZCTA5CE20";
    // The feature has no country property; the source's country takes its place, so the same
    // omission that is refused above is accepted here.
    given.country = "US";
    const auto ok = builder.addAreas(given);
    ASSERT_TRUE(ok) << ok.error();
    // On success addAreas returns a count, here one for the single feature.
    EXPECT_EQ(*ok, 1u);
    std::ifstream none(dir.file("plain.geojsonl.properties"));
    EXPECT_FALSE(none) << "nothing written beside the input";
}

// Damage to the area tables is refused at open; what the checks let through is never read
// outside the index (the sanitizer run watches).
TEST(AreaFiles, DamagedAreaTablesAreRefusedOrHarmless)
{
    geotest::TempDir dir;
    const auto index = build(dir, line("FR", "75007", "Paris 07", "48.8565", "2.321"),
                             feature("FR", "75007", {{box(2.29, 48.85, 2.30, 48.86)}}) +
                                 feature("FR", "75015", {{box(2.30, 48.85, 2.32, 48.86)}}));
    ASSERT_TRUE(index);
    const std::string good = readFile(dir.file("index"));
    namespace f = geocoder::format;
    f::Header h;
    // The header lies at the very start of the file; copying it out avoids reading it through a
    // pointer that may not be aligned for its type.
    std::memcpy(&h, good.data(), sizeof h);
    int refused = 0;
    // Every byte of the area tables but the bands' (a count per band of latitude, mostly zeros
    // alike: one in 61 of those).
    std::vector<std::uint64_t> offsets;
    // Every section is walked from its offset over its length in bytes, so the positions follow
    // the header and need no change when the tables grow.
    for (const f::Section *s : {&h.flags, &h.credits, &h.areas, &h.vertices, &h.bands, &h.cells,
                                &h.candidates, &h.records, &h.edges})
        for (std::uint64_t at = s->offset; at < s->offset + s->bytes; at += s == &h.bands ? 61 : 1)
            offsets.push_back(at);
    for (const std::uint64_t at : offsets) {
        std::string bytes = good;
        // One byte is changed at a time, always from the intact copy, so damage does not add up
        // and each outcome belongs to one position.
        bytes[at] = char(0xff);
        const std::string path = geotest::writeText(dir.file("damaged"), bytes);
        std::string error;
        const auto damaged = PostalIndex::open(path, &error);
        // A refusal must come with a reason. An index that opens in spite of the damage is
        // acceptable too, but then has to stand the questions below.
        if (!damaged) {
            ++refused;
            EXPECT_FALSE(error.empty());
            continue;
        }
        // In the intact index these fall in 75007, in 75015 and about 730 m east of both, so the
        // questions reach the area tables as well as the way back to the nearest codes. Wrong
        // codes are allowed; only a length beyond the whole text pool is not.
        for (double lng : {2.295, 2.31, 2.33})
            for (const auto &a : damaged->answer(48.855, lng, 3))
                EXPECT_LE(a.place.postalCode.size(), h.pool.bytes);
    }
    // Not every changed byte has to be noticed, but if none were, the checks at open would be
    // doing nothing.
    EXPECT_GT(refused, 0);
}

} // namespace
