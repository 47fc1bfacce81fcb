// The lookup's answer for a point is the service's: the first result of the router's reply for
// the same point, field for field, and no row where the reply has no result.
#include "CsvParser.h"
#include "LookupFixture.h"
#include "Routing.h"

#include <yajl/yajl_tree.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

using Row = std::vector<std::string>;

// The first result of a reply as the lookup's columns: postal_code, locality, admin1, admin2,
// country_code, country; empty when the reply has none.
Row firstResult(const std::string &body)
{
    // yajl writes its parse message here, so a reply that is not JSON fails with the reason shown.
    char error[256];
    yajl_val reply = yajl_tree_parse(body.c_str(), error, sizeof error);
    EXPECT_TRUE(reply) << error;
    Row out;
    const char *resultsPath[] = {"results", nullptr};
    // After a failed parse the path lookup is skipped and the row stays empty, so the caller still
    // gets a value to compare.
    yajl_val results = reply ? yajl_tree_get(reply, resultsPath, yajl_t_array) : nullptr;
    if (results && YAJL_GET_ARRAY(results)->len > 0) {
        // Keyed by component type, with the long name first and the short name second.
        std::map<std::string, std::pair<std::string, std::string>> byType;
        const char *componentsPath[] = {"address_components", nullptr};
        yajl_val components = yajl_tree_get(YAJL_GET_ARRAY(results)->values[0], componentsPath, yajl_t_array);
        for (std::size_t i = 0; components && i < YAJL_GET_ARRAY(components)->len; ++i) {
            yajl_val c = YAJL_GET_ARRAY(components)->values[i];
            const char *longPath[] = {"long_name", nullptr}, *shortPath[] = {"short_name", nullptr},
                       *typesPath[] = {"types", nullptr};
            yajl_val types = yajl_tree_get(c, typesPath, yajl_t_array);
            // Only the first type of a component is its key, so one typed "locality", "political"
            // is found under "locality". A later component with the same first type replaces the
            // earlier one.
            byType[YAJL_GET_STRING(YAJL_GET_ARRAY(types)->values[0])] = {
                YAJL_GET_STRING(yajl_tree_get(c, longPath, yajl_t_string)),
                YAJL_GET_STRING(yajl_tree_get(c, shortPath, yajl_t_string))};
        }
        // A type the reply lacks gives a pair of empty strings through operator[], which matches
        // the lookup's empty cell. The country fills two columns: its short name is the code, its
        // long name the country.
        out = {byType["postal_code"].first,
               byType["locality"].first,
               byType["administrative_area_level_1"].first,
               byType["administrative_area_level_2"].first,
               byType["country"].second,
               byType["country"].first};
    }
    // The names were copied into strings above, so the row outlives the tree.
    yajl_tree_free(reply);
    return out;
}

TEST(Lookup, AnswersAsTheServiceReplies)
{
    const geocoder::PostalIndex &index = lookuptest::smallIndex();
    // The router takes its answers through this function, so its replies come straight from the
    // index.
    const geocoder::service::AnswerFunction answer = [&index](double latitude, double longitude,
                                                              std::size_t limit) {
        return index.answer(latitude, longitude, limit);
    };
    // Around each code (near ones and ones beyond every reach), between the two Paris codes, and
    // anywhere.
    std::mt19937 random(11);
    // In degrees: up to 0.6 either way around a code, then the whole globe.
    std::uniform_real_distribution<double> near(-0.6, 0.6), latitude(-90, 90), longitude(-180, 180);
    const std::vector<std::pair<double, double>> centres = {
        {48.8566, 2.3124}, {48.8412, 2.3003}, {64.1466, -21.9426}, {40.7506, -73.9972}, {-33.8688, 151.2093}};
    std::vector<std::string> points;
    char text[64];
    for (int i = 0; i < 400; ++i) {
        // Five centres and two spreads make a cycle of ten, so each centre gets 40 points of
        // either spread. Points 0 and 5 are both around the first centre, the one within 0.03
        // degrees and the other within 0.6.
        const auto &[lat, lon] = centres[std::size_t(i) % centres.size()];
        std::snprintf(text, sizeof text, "%.6f,%.6f", lat + near(random) * (i % 2 ? 1 : 0.05),
                      lon + near(random) * (i % 2 ? 1 : 0.05));
        // Points are kept as text, and the same six decimals go into the CSV and the URL, so
        // rounding cannot make the two sides differ.
        points.push_back(text);
    }
    for (int i = 0; i < 100; ++i) {
        std::snprintf(text, sizeof text, "%.6f,%.6f", latitude(random), longitude(random));
        points.push_back(text);
    }
    std::string input = "lat,lon\n";
    for (const std::string &point : points)
        input += point + "\n";

    const auto outcome = lookuptest::lookUp({input});
    ASSERT_TRUE(outcome.ok) << outcome.error;
    std::vector<Row> rows;
    geocoder::lookup::CsvParser parser(',', [&rows](const auto &row) { rows.push_back(row.fields()); });
    parser.parse(outcome.output);
    parser.finish();
    // One row more than the points, for the header. The loop below indexes by this, so a mismatch
    // has to stop the test.
    ASSERT_EQ(rows.size(), points.size() + 1);

    std::size_t answered = 0;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const std::string target = "/maps/api/geocode/json?latlng=" + points[i];
        const auto reply = geocoder::service::route({"GET", target}, answer);
        const Row expected = firstResult(reply.body);
        const Row &row = rows[i + 1];
        ASSERT_EQ(row.size(), 10u);
        // Cells 0 and 1 are the input, 2 to 7 the address columns that firstResult gives, 8 the
        // match and 9 the distance, which is not compared.
        const Row got(row.begin() + 2, row.begin() + 8);
        if (expected.empty()) {
            EXPECT_EQ(row[8], "none") << points[i];
            // Six empty strings: the columns are still there when nothing is found.
            EXPECT_EQ(got, Row(6)) << points[i];
        } else {
            ++answered;
            EXPECT_EQ(row[8], "nearest") << points[i];
            EXPECT_EQ(got, expected) << points[i];
        }
    }
    // Both bounds show that each branch above really ran, since a lookup and a router that never
    // answered would agree too.
    EXPECT_GT(answered, 150u) << "most points near a code get one";
    EXPECT_LT(answered, points.size()) << "some are beyond every reach";
}

} // namespace
