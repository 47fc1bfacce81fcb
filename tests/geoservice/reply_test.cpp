// The service's replies: valid JSON of the recorded replies' shape, read back by Marlet's own walk.
#include "ReplyWriter.h"
#include "geocode/Reply.h"
#include "text/Utf8.h"

#include <yajl/yajl_tree.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace geocoder;
using namespace geocoder::service;
using marlet::geocode::ReplyOutcome;
using marlet::geocode::walkReply;

namespace {

using Tree = std::unique_ptr<yajl_val_s, void (*)(yajl_val)>;

Tree parse(const std::string &json)
{
    char error[256] = "";
    Tree tree(yajl_tree_parse(json.c_str(), error, sizeof error), yajl_tree_free);
    EXPECT_TRUE(tree) << error << "\n" << json;
    return tree;
}

yajl_val at(yajl_val value, std::initializer_list<const char *> path)
{
    std::vector<const char *> keys(path);
    keys.push_back(nullptr);
    return yajl_tree_get(value, keys.data(), yajl_t_any);
}

std::string stringAt(yajl_val value, std::initializer_list<const char *> path)
{
    const yajl_val found = at(value, path);
    return found && YAJL_IS_STRING(found) ? YAJL_GET_STRING(found) : "<missing>";
}

std::vector<std::string> strings(yajl_val array)
{
    std::vector<std::string> out;
    if (array && YAJL_IS_ARRAY(array))
        for (std::size_t i = 0; i < array->u.array.len; ++i)
            out.push_back(YAJL_IS_STRING(array->u.array.values[i]) ? YAJL_GET_STRING(array->u.array.values[i])
                                                                   : "?");
    return out;
}

Answer place(std::string_view country, std::string_view countryName, std::string_view code,
             std::string_view name, std::string_view admin1, std::string_view admin2, double latitude,
             double longitude, double distance = 0)
{
    return {{country, countryName, code, name, admin1, admin2, latitude, longitude},
            distance,
            Match::Nearest,
            std::nullopt};
}

const Answer paris =
    place("FR", "France", "75007", "Paris 07", "\xC3\x8Ele-de-France", "Paris", 48.8566, 2.3124);
const Answer paris15 =
    place("FR", "France", "75015", "Paris 15", "\xC3\x8Ele-de-France", "Paris", 48.8412, 2.3003, 2500);

TEST(Reply, HasTheShapeOfTheServicesPostalCodeResults)
{
    const std::string json = writeResults({paris, paris15});
    const Tree tree = parse(json);
    ASSERT_TRUE(tree);
    EXPECT_EQ(stringAt(tree.get(), {"status"}), "OK");
    const yajl_val results = at(tree.get(), {"results"});
    ASSERT_TRUE(results && YAJL_IS_ARRAY(results));
    ASSERT_EQ(results->u.array.len, 2u);

    const yajl_val first = results->u.array.values[0];
    EXPECT_EQ(stringAt(first, {"formatted_address"}), "75007 Paris 07, \xC3\x8Ele-de-France, France");
    EXPECT_EQ(stringAt(first, {"geometry", "location_type"}), "APPROXIMATE");
    EXPECT_EQ(strings(at(first, {"types"})), std::vector<std::string>{"postal_code"});
    const yajl_val lat = at(first, {"geometry", "location", "lat"});
    const yajl_val lng = at(first, {"geometry", "location", "lng"});
    ASSERT_TRUE(lat && YAJL_IS_DOUBLE(lat) && lng && YAJL_IS_DOUBLE(lng));
    EXPECT_DOUBLE_EQ(YAJL_GET_DOUBLE(lat), 48.8566);
    EXPECT_DOUBLE_EQ(YAJL_GET_DOUBLE(lng), 2.3124);

    struct Component {
        std::string longName, shortName;
        std::vector<std::string> types;
    };
    const std::vector<Component> expected = {
        {"75007", "75007", {"postal_code"}},
        {"Paris 07", "Paris 07", {"locality", "political"}},
        {"\xC3\x8Ele-de-France", "\xC3\x8Ele-de-France", {"administrative_area_level_1", "political"}},
        {"Paris", "Paris", {"administrative_area_level_2", "political"}},
        {"France", "FR", {"country", "political"}},
    };
    const yajl_val components = at(first, {"address_components"});
    ASSERT_TRUE(components && YAJL_IS_ARRAY(components));
    ASSERT_EQ(components->u.array.len, expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].longName);
        const yajl_val c = components->u.array.values[i];
        EXPECT_EQ(stringAt(c, {"long_name"}), expected[i].longName);
        EXPECT_EQ(stringAt(c, {"short_name"}), expected[i].shortName);
        EXPECT_EQ(strings(at(c, {"types"})), expected[i].types);
    }
    // Nearest first, as given.
    EXPECT_EQ(
        stringAt(at(results->u.array.values[1], {"address_components"})->u.array.values[0], {"long_name"}),
        "75015");
}

TEST(Reply, LeavesOutEmptyNamesAndFallsBackToTheCountryCode)
{
    const Tree tree = parse(writeResults({place("GB", "", "SW1A", "", "", "", 51.501, -0.1416)}));
    ASSERT_TRUE(tree);
    const yajl_val result = at(tree.get(), {"results"})->u.array.values[0];
    const yajl_val components = at(result, {"address_components"});
    ASSERT_EQ(components->u.array.len, 2u);
    EXPECT_EQ(strings(at(components->u.array.values[1], {"types"})),
              (std::vector<std::string>{"country", "political"}));
    EXPECT_EQ(stringAt(components->u.array.values[1], {"long_name"}), "GB");
    EXPECT_EQ(stringAt(result, {"formatted_address"}), "SW1A, GB");
}

TEST(Reply, WritesCoordinatesAsPlainDecimals)
{
    const std::string json = writeResults({place("XX", "X", "1", "", "", "", -33.86881234567, -0.0, 0),
                                           place("XX", "X", "2", "", "", "", 90, -180, 1)});
    EXPECT_NE(json.find("\"lat\":-33.8688123"), std::string::npos) << json;
    EXPECT_NE(json.find("\"lng\":0}"), std::string::npos) << json;
    EXPECT_NE(json.find("\"lat\":90,"), std::string::npos) << json;
    EXPECT_NE(json.find("\"lng\":-180}"), std::string::npos) << json;
}

// Names as the data may hold them: quotes, backslashes, controls, any script, broken bytes.
TEST(Reply, EscapesEveryNameAndMendsBrokenUtf8)
{
    struct Name {
        std::string raw, decoded;
    };
    const Name names[] = {
        {"Saint \"Quote\" \\ Ort", "Saint \"Quote\" \\ Ort"},
        {"line\nbreak\ttab\x01", "line\nbreak\ttab\x01"},
        {"\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0",
         "\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0"},
        {"\xE4\xBA\xAC\xE9\x83\xBD \xF0\x9F\x8F\xA0", "\xE4\xBA\xAC\xE9\x83\xBD \xF0\x9F\x8F\xA0"},
        {"bad\xFF"
         "byte",
         "bad\xEF\xBF\xBD"
         "byte"},
        {"cut\xC3", "cut\xEF\xBF\xBD"},
        {"overlong\xC0\xAF", "overlong\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"surrogate\xED\xA0\x80", "surrogate\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"</script>", "</script>"},
    };
    for (const Name &name : names) {
        SCOPED_TRACE(name.decoded);
        const std::string json = writeResults({place("XX", name.raw, "1", name.raw, name.raw, "", 1, 2)});
        EXPECT_TRUE(marlet::text::isValidUtf8(json.data(), json.size()));
        const Tree tree = parse(json);
        ASSERT_TRUE(tree);
        const yajl_val components =
            at(at(tree.get(), {"results"})->u.array.values[0], {"address_components"});
        EXPECT_EQ(stringAt(components->u.array.values[1], {"long_name"}), name.decoded);
        EXPECT_EQ(walkReply(QByteArray::fromStdString(json)).text, QStringLiteral("1"));
    }
}

TEST(Reply, MarletsWalkReadsTheNearestCode)
{
    ReplyOutcome outcome = walkReply(QByteArray::fromStdString(writeResults({paris, paris15})));
    EXPECT_EQ(outcome.kind, ReplyOutcome::Kind::PostalCode);
    EXPECT_EQ(outcome.text, QStringLiteral("75007"));

    outcome = walkReply(QByteArray::fromStdString(writeResults({})));
    EXPECT_EQ(outcome.kind, ReplyOutcome::Kind::NoPostalCode);
}

TEST(Reply, ErrorsReachMarletsFailureLine)
{
    const std::string json = writeError("INVALID_REQUEST", "the latitude \"91\" is out of range (-90 to 90)");
    const Tree tree = parse(json);
    ASSERT_TRUE(tree);
    EXPECT_EQ(stringAt(tree.get(), {"status"}), "INVALID_REQUEST");
    EXPECT_EQ(at(tree.get(), {"results"})->u.array.len, 0u);
    const ReplyOutcome outcome = walkReply(QByteArray::fromStdString(json));
    EXPECT_EQ(outcome.kind, ReplyOutcome::Kind::Failed);
    EXPECT_EQ(outcome.text,
              QStringLiteral("INVALID_REQUEST: the latitude \"91\" is out of range (-90 to 90)"));
}

TEST(Reply, ZeroResultsIsAnEmptyList)
{
    const Tree tree = parse(writeResults({}));
    ASSERT_TRUE(tree);
    EXPECT_EQ(stringAt(tree.get(), {"status"}), "ZERO_RESULTS");
    const yajl_val results = at(tree.get(), {"results"});
    ASSERT_TRUE(results && YAJL_IS_ARRAY(results));
    EXPECT_EQ(results->u.array.len, 0u);
}

} // namespace
