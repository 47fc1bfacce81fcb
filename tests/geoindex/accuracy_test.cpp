// The accuracy table: well-known places with their real postal codes, looked up in an index built
// from the full GeoNames dump. Prints the share it gets right; fails only below a floor set a
// little under the measured share, so a change that costs accuracy shows.
//
// The dump: MARLET_GEONAMES_DUMP, else ../shared/data/geonames-postal/allCountries.txt.gz beside
// the repository; without either the test says so and is skipped. MARLET_ACCURACY_VARIANTS=1
// also measures the share with each rule switched off.
#include "DumpFiles.h"
#include "IndexBuilder.h"
#include "PostalIndex.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

struct Landmark {
    const char *name;
    // Decimal degrees, with south and west negative: the Sydney Opera House is -33.85678,
    // 151.21530 and Times Square 40.75800, -73.98550.
    double lat, lng;
    const char *country; // "" with code "": nothing should be found
    // Compared as whole text, never as a number, so the leading zero of "01067" and the space in
    // "110 00" have to match too.
    const char *code;
};

// The codes are those of the landmarks' own addresses; where a country's data gives only part of
// the code (GB the outward code, CA the first three characters) the table does too.
const Landmark kTable[] = {
    {"Eiffel Tower", 48.85837, 2.29448, "FR", "75007"},
    {"Louvre", 48.86110, 2.33600, "FR", "75001"},
    {"Notre-Dame de Paris", 48.85296, 2.34990, "FR", "75004"},
    {"Arc de Triomphe", 48.87378, 2.29504, "FR", "75008"},
    {"Sacré-Cœur", 48.88671, 2.34310, "FR", "75018"},
    {"Mont-Saint-Michel", 48.63604, -1.51150, "FR", "50170"},
    {"Palace of Versailles", 48.80485, 2.12037, "FR", "78000"},
    {"Basilica of Fourvière, Lyon", 45.76230, 4.82245, "FR", "69005"},
    {"Strasbourg Cathedral", 48.58183, 7.75092, "FR", "67000"},
    {"Place de la Bourse, Bordeaux", 44.84155, -0.56995, "FR", "33000"},
    {"Brandenburg Gate", 52.51628, 13.37770, "DE", "10117"},
    {"Cologne Cathedral", 50.94133, 6.95812, "DE", "50667"},
    {"Marienplatz, Munich", 48.13743, 11.57549, "DE", "80331"},
    {"Neuschwanstein Castle", 47.55760, 10.74980, "DE", "87645"},
    {"Elbphilharmonie, Hamburg", 53.54134, 9.98417, "DE", "20457"},
    {"Römer, Frankfurt", 50.11058, 8.68213, "DE", "60311"},
    {"Frauenkirche, Dresden", 51.05183, 13.74164, "DE", "01067"},
    {"Heidelberg Castle", 49.41042, 8.71531, "DE", "69117"},
    {"Kehl town hall, across the Rhine from Strasbourg", 48.57270, 7.81560, "DE", "77694"},
    {"Colosseum", 41.89021, 12.49223, "IT", "00184"},
    {"Pantheon, Rome", 41.89861, 12.47687, "IT", "00186"},
    {"Trevi Fountain", 41.90093, 12.48331, "IT", "00187"},
    {"Leaning Tower of Pisa", 43.72297, 10.39659, "IT", "56126"},
    {"Milan Cathedral", 45.46416, 9.19199, "IT", "20122"},
    {"Florence Cathedral", 43.77310, 11.25597, "IT", "50122"},
    {"St Mark's Basilica, Venice", 45.43452, 12.33981, "IT", "30124"},
    {"Piazza del Plebiscito, Naples", 40.83588, 14.24877, "IT", "80132"},
    {"St Peter's Basilica", 41.90216, 12.45394, "VA", "00120"},
    {"Sagrada Família", 41.40363, 2.17436, "ES", "08013"},
    {"Puerta del Sol, Madrid", 40.41690, -3.70349, "ES", "28013"},
    {"Prado Museum", 40.41378, -3.69213, "ES", "28014"},
    {"Alhambra", 37.17606, -3.58813, "ES", "18009"},
    {"Seville Cathedral", 37.38589, -5.99311, "ES", "41004"},
    {"Guggenheim Museum Bilbao", 43.26871, -2.93399, "ES", "48009"},
    {"Big Ben", 51.50073, -0.12463, "GB", "SW1A"},
    {"Buckingham Palace", 51.50136, -0.14189, "GB", "SW1A"},
    {"Tower of London", 51.50811, -0.07595, "GB", "EC3N"},
    {"British Museum", 51.51939, -0.12699, "GB", "WC1B"},
    {"Edinburgh Castle", 55.94862, -3.19998, "GB", "EH1"},
    {"Stonehenge", 51.17887, -1.82621, "GB", "SP4"},
    {"Cardiff Castle", 51.48226, -3.18113, "GB", "CF10"},
    {"Trinity College Dublin", 53.34380, -6.25460, "IE", "D02"},
    {"Rijksmuseum", 52.35998, 4.88520, "NL", "1071"},
    {"Royal Palace of Amsterdam", 52.37310, 4.89130, "NL", "1012"},
    {"Anne Frank House", 52.37518, 4.88397, "NL", "1016"},
    {"Grand-Place, Brussels", 50.84674, 4.35247, "BE", "1000"},
    {"Atomium", 50.89486, 4.34153, "BE", "1020"},
    {"Markt, Bruges", 51.20885, 3.22424, "BE", "8000"},
    {"Zürich main station", 47.37789, 8.54021, "CH", "8001"},
    {"St. Pierre Cathedral, Geneva", 46.20110, 6.14855, "CH", "1204"},
    {"Basel Minster, by the French and German borders", 47.55656, 7.59259, "CH", "4051"},
    {"St. Stephen's Cathedral, Vienna", 48.20849, 16.37315, "AT", "1010"},
    {"Schönbrunn Palace", 48.18450, 16.31222, "AT", "1130"},
    {"Mozart's birthplace, Salzburg", 47.79993, 13.04331, "AT", "5020"},
    {"Belém Tower", 38.69160, -9.21599, "PT", "1400-206"},
    {"Marina Bay Sands", 1.28340, 103.86070, "SG", "018956"},
    {"Raffles Hotel", 1.29490, 103.85440, "SG", "189673"},
    {"Times Square", 40.75800, -73.98550, "US", "10036"},
    {"Statue of Liberty", 40.68925, -74.04450, "US", "10004"},
    {"Space Needle", 47.62049, -122.34931, "US", "98109"},
    {"Griffith Observatory", 34.11842, -118.30040, "US", "90027"},
    {"Willis Tower", 41.87886, -87.63592, "US", "60606"},
    {"Disneyland", 33.81209, -117.91897, "US", "92802"},
    {"Bellagio, Las Vegas", 36.11258, -115.17671, "US", "89109"},
    {"Gateway Arch", 38.62464, -90.18476, "US", "63102"},
    {"Jackson Square, New Orleans", 29.95743, -90.06294, "US", "70116"},
    {"Liberty Bell", 39.94962, -75.15034, "US", "19106"},
    {"Faneuil Hall, Boston", 42.36001, -71.05676, "US", "02109"},
    {"Pike Place Market", 47.60970, -122.34220, "US", "98101"},
    {"CN Tower", 43.64257, -79.38706, "CA", "M5V"},
    {"Notre-Dame Basilica, Montreal", 45.50449, -73.55612, "CA", "H2Y"},
    {"Canada Place, Vancouver", 49.28883, -123.11110, "CA", "V6C"},
    {"Sydney Opera House", -33.85678, 151.21530, "AU", "2000"},
    {"Flinders Street Station, Melbourne", -37.81830, 144.96710, "AU", "3000"},
    {"Brisbane City Hall", -27.46890, 153.02350, "AU", "4000"},
    {"Parliament House, Canberra", -35.30813, 149.12446, "AU", "2600"},
    {"Sky Tower, Auckland", -36.84846, 174.76218, "NZ", "1010"},
    {"Te Papa, Wellington", -41.29048, 174.78212, "NZ", "6011"},
    {"St Basil's Cathedral, Moscow", 55.75254, 37.62306, "RU", "109012"},
    {"Hermitage Museum", 59.93983, 30.31456, "RU", "190000"},
    {"Old Town Square, Prague", 50.08753, 14.42132, "CZ", "110 00"},
    {"Hungarian Parliament", 47.50712, 19.04564, "HU", "1055"},
    {"Buda Castle", 47.49622, 19.03963, "HU", "1014"},
    {"The Little Mermaid, Copenhagen", 55.69286, 12.59927, "DK", "2100"},
    {"Oslo Opera House", 59.90750, 10.75310, "NO", "0150"},
    {"Helsinki Cathedral", 60.17026, 24.95224, "FI", "00170"},
    {"Hallgrímskirkja, Reykjavík", 64.14170, -21.92660, "IS", "101"},
    {"Hagia Sophia", 41.00859, 28.98017, "TR", "34122"},
    {"Stradun, Dubrovnik", 42.64100, 18.10950, "HR", "20000"},
    {"Prešeren Square, Ljubljana", 46.05144, 14.50614, "SI", "1000"},
    {"Alexander Nevsky Cathedral, Sofia", 42.69590, 23.33280, "BG", "1000"},
    {"Monte Carlo Casino, by the French border", 43.73960, 7.42810, "MC", "98000"},
    {"Palazzo Pubblico, San Marino", 43.93667, 12.44639, "SM", "47890"},
    {"Vaduz Castle", 47.13955, 9.52450, "LI", "9490"},
    {"Casa de la Vall, Andorra la Vella", 42.50630, 1.52180, "AD", "AD500"},
    {"Gyeongbokgung Palace, Seoul", 37.57960, 126.97700, "KR", "03045"},
    {"Grand Palace, Bangkok", 13.75000, 100.49130, "TH", "10200"},
    // Countries the data does not cover.
    {"Tokyo Tower (a US military code sits in Tokyo)", 35.65858, 139.74543, "", ""},
    {"Acropolis", 37.97153, 23.72575, "", ""},
    {"Taj Mahal", 27.17510, 78.04215, "", ""},
    {"Zócalo, Mexico City", 19.43260, -99.13320, "", ""},
    {"Burj Khalifa", 25.19720, 55.27440, "", ""},
    // The open sea.
    {"North Atlantic", 30.0, -40.0, "", ""},
    {"Pacific", 0.0, -140.0, "", ""},
    {"Indian Ocean", -20.0, 80.0, "", ""},
    {"Ionian Sea", 35.0, 18.0, "", ""},
    {"Tasman Sea", -38.0, 160.0, "", ""},
    {"South Atlantic", -40.0, -20.0, "", ""},
    {"North Sea", 56.0, 3.0, "", ""},
    {"Bay of Biscay", 45.5, -4.5, "", ""},
};

// The share measured with the rules as built; the floor sits a little under it.
constexpr double kFloor = 0.58;

// Only picks the path. Whether anything readable lies there is for the caller to test, which lets
// a test skip instead of fail.
std::string dumpPath()
{
    // A variable that is set but empty counts as unset, so the default path below still applies.
    if (const char *env = std::getenv("MARLET_GEONAMES_DUMP"); env && *env)
        return env;
    // MARLET_SOURCE_DIR has to be a string literal, because it is joined to the rest of the path
    // by the compiler.
    return MARLET_SOURCE_DIR "/../shared/data/geonames-postal/allCountries.txt.gz";
}

// Both are fractions from 0 to 1 over the same rows. A right code also needs the right country, so
// code can never be above country.
struct Share {
    double code;    // the right code (or nothing where nothing is expected)
    double country; // the right country (or nothing where nothing is expected)
};

// The share of the table the index gets right; prints every miss when `verbose`.
Share share(const geocoder::PostalIndex &index, bool verbose)
{
    int right = 0, rightCountry = 0;
    for (const Landmark &l : kTable) {
        // Only the single nearest place counts; a right code in second position is a miss.
        const auto near = index.nearest(l.lat, l.lng, 1);
        // An empty code alone marks a row where nothing should be found; the country is not looked
        // at for this.
        const bool expectNothing = *l.code == 0;
        // The emptiness test comes before near[0], which must not be read when the index found
        // nothing. The code is compared together with its country because different countries use
        // the same digits: "1000" stands in the table for Brussels, Ljubljana and Sofia.
        const bool ok = expectNothing ? near.empty()
                                      : !near.empty() && near[0].place.countryCode == l.country &&
                                            near[0].place.postalCode == l.code;
        right += ok;
        // Counted apart from the code. If Kehl came back with some other DE code, it would add to
        // this count but not to right; a French code from across the Rhine would add to neither.
        rightCountry +=
            expectNothing ? near.empty() : !near.empty() && near[0].place.countryCode == l.country;
        if (!ok && verbose) {
            std::string got = "nothing";
            if (!near.empty())
                got = std::string(near[0].place.countryCode) + " " + std::string(near[0].place.postalCode) +
                      " (" + std::string(near[0].place.placeName) + ", " +
                      std::to_string(int(near[0].distanceMetres)) + " m)";
            // The width of 50 counts bytes, not letters, so names with accents such as Sacré-Cœur
            // are padded a little less and their columns shift.
            std::printf("  miss: %-50s expected %s %s, got %s\n", l.name,
                        expectNothing ? "nothing" : l.country, l.code, got.c_str());
        }
    }
    // The divisor is the whole table, including the rows that expect nothing, so an index that
    // answers in the open sea lowers both shares.
    return {double(right) / double(std::size(kTable)), double(rightCountry) / double(std::size(kTable))};
}

// Builds an index from the dump with the given options, writes it under the given name in dir and
// opens it again, so the tests read what was really stored. On failure it records a test failure
// and returns null, which each caller has to check. Since it returns a value, it cannot use the
// ASSERT macros, which need a void function.
std::unique_ptr<geocoder::PostalIndex> build(const geotest::TempDir &dir, const std::string &dump,
                                             geocoder::BuildOptions options, const std::string &name)
{
    geocoder::IndexBuilder builder(std::move(options));
    std::string error;
    if (!builder.addDump(dump, &error)) {
        ADD_FAILURE() << error;
        return nullptr;
    }
    if (const auto written = builder.write(dir.file(name)); !written) {
        ADD_FAILURE() << written.error();
        return nullptr;
    }
    // EXPECT does not leave the function, so a failed open is reported here and the null pointer
    // still goes back to the caller.
    auto index = geocoder::PostalIndex::open(dir.file(name), &error);
    EXPECT_TRUE(index) << error;
    return index;
}

// Measures the default build against the floor first, then, on request, repeats the whole build
// once per variant. The variants are only printed, so they cannot fail on a low share.
TEST(Accuracy, WellKnownPlacesGetTheirPostalCodes)
{
    const std::string dump = dumpPath();
    // A missing dump is normal on a machine without the data, so it has to be caught before
    // build(), which would record a failure for it.
    if (::access(dump.c_str(), R_OK) != 0) {
        std::printf("accuracy: skipped, no GeoNames dump at %s (set MARLET_GEONAMES_DUMP)\n", dump.c_str());
        GTEST_SKIP() << "no GeoNames dump";
    }
    // Declared before the index, so the index is destroyed first and the folder with its file is
    // removed afterwards.
    geotest::TempDir dir;
    // Empty braces mean the default options, the rules as built, and it is this share that kFloor
    // refers to.
    const auto index = build(dir, dump, {}, "all.idx");
    ASSERT_TRUE(index);
    const Share got = share(*index, true);
    std::printf("accuracy: %.1f%% of %zu places right (floor %.0f%%); right country %.1f%%\n", got.code * 100,
                std::size(kTable), kFloor * 100, got.country * 100);
    // Only the share of right codes is held to the floor; the country share is printed for
    // information. Both sides are fractions, so 0.58 here is the 58% printed above.
    EXPECT_GE(got.code, kFloor);

    // Only the first character is tested, so an unset or empty variable, or one starting with
    // anything but 1, leaves the variants out.
    if (const char *v = std::getenv("MARLET_ACCURACY_VARIANTS"); v && *v == '1') {
        struct Variant {
            std::string what;
            geocoder::BuildOptions options;
        };
        // Each entry starts from default options and then changes one of them through back(), so a
        // difference from the share above comes from that change alone.
        std::vector<Variant> variants;
        variants.push_back({"without any special-code rule", {}});
        variants.back().options.dropSpecialCodes = false;
        for (auto rule : {geocoder::LineVerdict::FrenchSpecial, geocoder::LineVerdict::UsMilitary,
                          geocoder::LineVerdict::GermanReceiver}) {
            // keepRules takes the rule that is to be switched off, one in each variant, while the
            // other special-code rules stay in force.
            variants.push_back({std::string("without the rule ") + geocoder::verdictName(rule), {}});
            variants.back().options.keepRules = {rule};
        }
        variants.push_back({"without the generic-point rule", {}});
        variants.back().options.dropGenericPoints = false;
        variants.push_back({"ties between codes at one point: fewest points first", {}});
        variants.back().options.tieOrder = geocoder::TieOrder::FewestPoints;
        variants.push_back({"ties between codes at one point: dump order", {}});
        variants.back().options.tieOrder = geocoder::TieOrder::DumpOrder;
        // Every variant reads the full dump again and writes to the same file name. The index of
        // one round is destroyed at the end of its loop body, before the next round writes the
        // file anew.
        for (const Variant &variant : variants) {
            const auto other = build(dir, dump, variant.options, "variant.idx");
            // A failed build has already been recorded as a test failure, so it is passed over
            // here and the remaining variants are still measured.
            if (other) {
                const Share s = share(*other, false);
                std::printf("accuracy, %s: %.1f%% (right country %.1f%%)\n", variant.what.c_str(),
                            s.code * 100, s.country * 100);
            }
        }
    }
}

} // namespace

#if defined(__SANITIZE_ADDRESS__)
// GCC announces the address sanitizer with this macro, while Clang answers through __has_feature.
// That test sits in an #if of its own, since a compiler without __has_feature could not parse the
// call in a shared condition.
#define MARLET_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MARLET_UNDER_ASAN 1
#endif
#endif

namespace {

// With the postal areas: the shared folder's four countries (or MARLET_POSTAL_AREAS naming a
// folder laid out the same way).
std::string areasPath()
{
    // As with the dump, an empty value counts as unset. The result is a folder, and the test adds
    // the country's part of each path itself.
    if (const char *env = std::getenv("MARLET_POSTAL_AREAS"); env && *env)
        return env;
    return MARLET_SOURCE_DIR "/../shared/data/postal-areas";
}

// Places in the countries with areas, and the codes a local would give.
const Landmark kAreaTable[] = {
    {"Eiffel Tower", 48.85837, 2.29448, "FR", "75007"},
    {"Louvre", 48.86110, 2.33600, "FR", "75001"},
    {"Notre-Dame de Paris", 48.85296, 2.34990, "FR", "75004"},
    {"Buckingham Palace", 51.50141, -0.14189, "GB", "SW1A"},
    {"Big Ben", 51.50073, -0.12463, "GB", "SW1A"},
    {"Tower of London", 51.50811, -0.07595, "GB", "EC3N"},
    {"Willis Tower", 41.87888, -87.63591, "US", "60606"},
    {"Times Square", 40.75800, -73.98550, "US", "10036"},
    {"Space Needle", 47.62050, -122.34930, "US", "98109"},
    {"Flinders Street Station", -37.81830, 144.96710, "AU", "3000"},
    {"Sydney Opera House", -33.85678, 151.21530, "AU", "2000"},
    {"Adak, Aleutians (west of 180)", 51.87950, -176.65810, "US", "99546"},
};

// Builds two indexes from the same dump, one with areas and one without, and checks two things:
// places in the covered countries get their code from an area, and rows elsewhere keep the answers
// they had before.
TEST(Accuracy, PostalAreasGiveTheCodeALocalWould)
{
#if defined(MARLET_UNDER_ASAN)
    // The skip returns from the test at once, yet the code below is still compiled, so a sanitizer
    // build keeps checking that it builds.
    GTEST_SKIP() << "the full build of areas is measured in the plain build, not under the sanitizer";
#endif
    const std::string dump = dumpPath(), areas = areasPath();
    std::vector<std::string> files;
    for (const char *country : {"FR", "GB", "AU", "US"}) {
        // The country appears twice, as folder and as file prefix: FR gives
        // FR/FR-postal-areas.geojsonl.gz under the areas folder.
        const std::string f = areas + "/" + country + "/" + country + "-postal-areas.geojsonl.gz";
        if (::access(f.c_str(), R_OK) == 0)
            files.push_back(f);
    }
    // All four files are needed. With fewer, the rows of the missing country would fail below for
    // lack of data, not because of the code.
    if (::access(dump.c_str(), R_OK) != 0 || files.size() < 4) {
        std::printf(
            "accuracy with areas: skipped, no GeoNames dump at %s or not all four area files under %s\n",
            dump.c_str(), areas.c_str());
        GTEST_SKIP() << "no dump or area files";
    }
    geotest::TempDir dir;
    geocoder::IndexBuilder builder{geocoder::BuildOptions{}};
    std::string error;
    ASSERT_TRUE(builder.addDump(dump, &error)) << error;
    for (const std::string &f : files) {
        geocoder::AreaSource source;
        source.path = f;
        const auto read = builder.addAreas(source);
        ASSERT_TRUE(read) << read.error();
    }
    const auto written = builder.write(dir.file("areas.idx"));
    ASSERT_TRUE(written) << written.error();
    const auto withAreas = geocoder::PostalIndex::open(dir.file("areas.idx"), &error);
    ASSERT_TRUE(withAreas) << error;
    // The yardstick for both loops below: same dump and same default options, so the areas are the
    // only difference between the two indexes.
    const auto without = build(dir, dump, {}, "plain.idx");
    ASSERT_TRUE(without);

    int right = 0, rightBefore = 0;
    for (const Landmark &l : kAreaTable) {
        // The index with areas is asked through answer(), which can report an area match; the
        // plain one through nearest(), which gives the result by centre alone.
        const auto a = withAreas->answer(l.lat, l.lng, 1);
        const auto n = without->nearest(l.lat, l.lng, 1);
        const bool ok = !a.empty() && a[0].place.countryCode == l.country && a[0].place.postalCode == l.code;
        right += ok;
        rightBefore += !n.empty() && n[0].place.countryCode == l.country && n[0].place.postalCode == l.code;
        // Every row has to be right here, unlike the large table, which only has to reach a floor.
        EXPECT_TRUE(ok) << l.name << ": got " << (a.empty() ? "nothing" : std::string(a[0].place.postalCode));
        // The right code is not enough: it must come from an area. A nearest centre that happens
        // to carry the same code fails this check.
        if (!a.empty()) {
            EXPECT_EQ(a[0].match, geocoder::Match::Area) << l.name;
        }
    }
    std::printf("accuracy with areas: %d of %zu places in the covered countries right (nearest centre "
                "alone: %d)\n",
                right, std::size(kAreaTable), rightBefore);

    // Every row of another country answers as it did without areas.
    int unchanged = 0, other = 0;
    // Rows of the four covered countries are left out because areas may change them. The rows with
    // an empty country stay in, so the open sea and the uncovered countries must also answer as
    // before, and so must border places such as the Monte Carlo casino beside France.
    for (const Landmark &l : kTable) {
        const std::string c = l.country;
        if (c == "FR" || c == "GB" || c == "US" || c == "AU")
            continue;
        ++other;
        // Three answers are compared, not one, so a change in the order or the choice behind the
        // first place shows as well.
        const auto a = withAreas->answer(l.lat, l.lng, 3);
        const auto n = without->nearest(l.lat, l.lng, 3);
        bool same = a.size() == n.size();
        // The sizes are compared first, so n[i] exists whenever the loop runs, and it stops at the
        // first difference. Two empty answers count as the same. Besides equal codes, each answer
        // must be marked Nearest, so an area that reaches over a border is noticed even when its
        // code agrees.
        for (std::size_t i = 0; same && i < a.size(); ++i)
            same = a[i].place.postalCode == n[i].place.postalCode && a[i].match == geocoder::Match::Nearest;
        unchanged += same;
        EXPECT_TRUE(same) << l.name << " changed";
    }
    std::printf("accuracy with areas: %d of %d rows of other countries unchanged\n", unchanged, other);
}

} // namespace
