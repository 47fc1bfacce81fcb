// The service's replies: valid JSON of the recorded replies' shape, read back by Marlet's own walk.
#include "ReplyWriter.h"
#include "geocode/Reply.h"
#include "text/Utf8.h"

#include <yajl/yajl_tree.h>

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

using namespace geocoder;
using namespace geocoder::service;
using marlet::geocode::ReplyOutcome;
using marlet::geocode::walkReply;

namespace {

using Tree = std::unique_ptr<yajl_val_s, void (*)(yajl_val)>;

// yajl_tree_parse() returns null on bad JSON and writes its reason into error, which is printed
// along with the whole text. A check that returns early needs a void function, so this one records
// the failure and still returns the null tree; callers assert on it before they look inside. The
// tree owns every yajl_val taken from it, so it has to outlive them.
Tree parse(const std::string &json)
{
    char error[256] = "";
    Tree tree(yajl_tree_parse(json.c_str(), error, sizeof error), yajl_tree_free);
    EXPECT_TRUE(tree) << error << "\n" << json;
    return tree;
}

// Walks object keys only; array elements are reached through u.array.values. A missing key gives
// null, which the tests use both to guard a read and to prove that a key was left out.
yajl_val at(yajl_val value, std::initializer_list<const char *> path)
{
    // yajl_tree_get() reads keys until it meets a null pointer, and an initializer_list is
    // read-only and has no terminator, so the keys are copied and the null is added.
    std::vector<const char *> keys(path);
    keys.push_back(nullptr);
    return yajl_tree_get(value, keys.data(), yajl_t_any);
}

// An absent value or one of another type becomes "<missing>", so a wrong reply shows up as a
// readable mismatch instead of a null dereference.
std::string stringAt(yajl_val value, std::initializer_list<const char *> path)
{
    const yajl_val found = at(value, path);
    return found && YAJL_IS_STRING(found) ? YAJL_GET_STRING(found) : "<missing>";
}

// Null or a value that is no array gives an empty list. An element that is no string becomes "?"
// and keeps its place, so a comparison still sees the right length and order.
std::vector<std::string> strings(yajl_val array)
{
    std::vector<std::string> out;
    if (array && YAJL_IS_ARRAY(array))
        for (std::size_t i = 0; i < array->u.array.len; ++i)
            out.push_back(YAJL_IS_STRING(array->u.array.values[i]) ? YAJL_GET_STRING(array->u.array.values[i])
                                                                   : "?");
    return out;
}

// Builds a nearest-centre answer by position. The six names share one type, so two swapped
// arguments would compile and only show in the output. The last member stays empty here; inArea()
// turns such an answer into an area answer.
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
// Shares every name with paris except code and locality, so in a reply of both the code tells
// which answer came first.
const Answer paris15 =
    place("FR", "France", "75015", "Paris 15", "\xC3\x8Ele-de-France", "Paris", 48.8412, 2.3003, 2500);

// Checks the reply through its parsed tree, so key order and spacing do not matter here;
// WritesNearestAnswersByteForByteAsBefore fixes those.
TEST(Reply, HasTheShapeOfTheServicesPostalCodeResults)
{
    const std::string json = writeResults({paris, paris15});
    const Tree tree = parse(json);
    ASSERT_TRUE(tree);
    EXPECT_EQ(stringAt(tree.get(), {"status"}), "OK");
    const yajl_val results = at(tree.get(), {"results"});
    // Stops the test on failure, because the lines below read u.array directly, and that union
    // member is valid only for an array.
    ASSERT_TRUE(results && YAJL_IS_ARRAY(results));
    ASSERT_EQ(results->u.array.len, 2u);

    const yajl_val first = results->u.array.values[0];
    // Code and locality are joined by a space, the first-level area and the country by commas. The
    // second-level area, "Paris", is not part of the address although it has a component of its
    // own.
    EXPECT_EQ(stringAt(first, {"formatted_address"}), "75007 Paris 07, \xC3\x8Ele-de-France, France");
    EXPECT_EQ(stringAt(first, {"geometry", "location_type"}), "APPROXIMATE");
    EXPECT_EQ(strings(at(first, {"types"})), std::vector<std::string>{"postal_code"});
    const yajl_val lat = at(first, {"geometry", "location", "lat"});
    const yajl_val lng = at(first, {"geometry", "location", "lng"});
    // YAJL_GET_DOUBLE reads the number without looking at its type, so the type is asserted first.
    ASSERT_TRUE(lat && YAJL_IS_DOUBLE(lat) && lng && YAJL_IS_DOUBLE(lng));
    EXPECT_DOUBLE_EQ(YAJL_GET_DOUBLE(lat), 48.8566);
    EXPECT_DOUBLE_EQ(YAJL_GET_DOUBLE(lng), 2.3124);

    // One expected entry of address_components. The long and short names differ only for the
    // country, where the short one is the country code.
    struct Component {
        std::string longName, shortName;
        std::vector<std::string> types;
    };
    // The order is part of the check: code, locality, first-level area, second-level area,
    // country. The loop below compares by index.
    const std::vector<Component> expected = {
        {"75007", "75007", {"postal_code"}},
        {"Paris 07", "Paris 07", {"locality", "political"}},
        {"\xC3\x8Ele-de-France", "\xC3\x8Ele-de-France", {"administrative_area_level_1", "political"}},
        {"Paris", "Paris", {"administrative_area_level_2", "political"}},
        {"France", "FR", {"country", "political"}},
    };
    const yajl_val components = at(first, {"address_components"});
    ASSERT_TRUE(components && YAJL_IS_ARRAY(components));
    // Asserted before the loop, which indexes the parsed array by the length of the expected list.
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

// With only a code and a country code, two components remain of the five. The country's long name
// falls back to "GB", and the address becomes "SW1A, GB", with no stray space or comma for the
// empty names.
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

// Names as the data may hold them: quotes, backslashes, controls, any script, broken bytes.
TEST(Reply, EscapesEveryNameAndMendsBrokenUtf8)
{
    // raw is the name handed to the writer, decoded is what a JSON parser must give back.
    // Comparing after decoding accepts any valid escape; the exact escapes are fixed in the
    // byte-for-byte test.
    struct Name {
        std::string raw, decoded;
    };
    // Each byte that belongs to no valid sequence becomes its own U+FFFD (EF BF BD): the overlong
    // C0 AF gives two, the surrogate ED A0 80 gives three. The literal "bad\xFF" ends before
    // "byte" because a hex escape takes all hex digits that follow, and b is one.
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
        // The name goes in as country name, locality and first-level area at once, so it also
        // passes through the formatted address. The code stays a plain "1", which puts the
        // locality at index 1 of the components.
        const std::string json = writeResults({place("XX", name.raw, "1", name.raw, name.raw, "", 1, 2)});
        // Looks at the bytes of the whole reply, including the places where the name is repeated
        // and which are not compared below.
        EXPECT_TRUE(marlet::text::isValidUtf8(json.data(), json.size()));
        const Tree tree = parse(json);
        ASSERT_TRUE(tree);
        const yajl_val components =
            at(at(tree.get(), {"results"})->u.array.values[0], {"address_components"});
        EXPECT_EQ(stringAt(components->u.array.values[1], {"long_name"}), name.decoded);
        // Marlet's walk has to find the code whatever the names around it hold.
        EXPECT_EQ(walkReply(QByteArray::fromStdString(json)).text, QStringLiteral("1"));
    }
}

// The reply holds 75007 and then 75015, and the walk has to return the first. An empty reply is an
// outcome of its own, NoPostalCode, and not a failure.
TEST(Reply, MarletsWalkReadsTheNearestCode)
{
    ReplyOutcome outcome = walkReply(QByteArray::fromStdString(writeResults({paris, paris15})));
    EXPECT_EQ(outcome.kind, ReplyOutcome::Kind::PostalCode);
    EXPECT_EQ(outcome.text, QStringLiteral("75007"));

    outcome = walkReply(QByteArray::fromStdString(writeResults({})));
    EXPECT_EQ(outcome.kind, ReplyOutcome::Kind::NoPostalCode);
}

// The walk joins status and message with a colon and a space. The quotes around 91 show that the
// message is escaped on the way out and decoded again on the way in.
TEST(Reply, ErrorsReachMarletsFailureLine)
{
    const std::string json = writeError("INVALID_REQUEST", "the latitude \"91\" is out of range (-90 to 90)");
    const Tree tree = parse(json);
    ASSERT_TRUE(tree);
    EXPECT_EQ(stringAt(tree.get(), {"status"}), "INVALID_REQUEST");
    // An error reply still carries a results array, an empty one, so a reader can look at the same
    // key in every reply.
    EXPECT_EQ(at(tree.get(), {"results"})->u.array.len, 0u);
    const ReplyOutcome outcome = walkReply(QByteArray::fromStdString(json));
    EXPECT_EQ(outcome.kind, ReplyOutcome::Kind::Failed);
    EXPECT_EQ(outcome.text,
              QStringLiteral("INVALID_REQUEST: the latitude \"91\" is out of range (-90 to 90)"));
}

// The status follows from the list: no answers give ZERO_RESULTS, and results is still present as
// an array of length 0, not null or absent.
TEST(Reply, ZeroResultsIsAnEmptyList)
{
    const Tree tree = parse(writeResults({}));
    ASSERT_TRUE(tree);
    EXPECT_EQ(stringAt(tree.get(), {"status"}), "ZERO_RESULTS");
    const yajl_val results = at(tree.get(), {"results"});
    ASSERT_TRUE(results && YAJL_IS_ARRAY(results));
    EXPECT_EQ(results->u.array.len, 0u);
}

// The reply as it was written before areas, byte for byte: nearest-centre answers never change.
TEST(Reply, WritesNearestAnswersByteForByteAsBefore)
{
    // json is compared up to its first NUL, as for any C string, so a case must not expect a raw
    // NUL byte. name only labels a failure.
    struct Case {
        const char *name;
        std::vector<Answer> answers;
        const char *json;
    };
    const Case cases[] = {
        {"every name",
         {paris},
         "{\"results\":["
         "{\"address_components\":["
         "{\"long_name\":\"75007\",\"short_name\":\"75007\",\"types\":[\"postal_code\"]},"
         "{\"long_name\":\"Paris 07\",\"short_name\":\"Paris 07\",\"types\":[\"locality\",\"political\"]},"
         "{\"long_name\":\"\xC3\x8Ele-de-France\",\"short_name\":\"\xC3\x8Ele-de-France\",\"types\":["
         "\"administrative_area_level_1\",\"political\"]},"
         "{\"long_name\":\"Paris\",\"short_name\":\"Paris\",\"types\":[\"administrative_area_level_2\","
         "\"political\"]},"
         "{\"long_name\":\"France\",\"short_name\":\"FR\",\"types\":[\"country\",\"political\"]}],"
         "\"formatted_address\":\"75007 Paris 07, \xC3\x8Ele-de-France, France\","
         "\"geometry\":{\"location\":{\"lat\":48.8566,\"lng\":2.3124},\"location_type\":\"APPROXIMATE\"},"
         "\"types\":[\"postal_code\"]}"
         "],\"status\":\"OK\"}"},
        {"no names, no country name",
         {place("GB", "", "SW1A", "", "", "", 51.501, -0.1416)},
         "{\"results\":["
         "{\"address_components\":["
         "{\"long_name\":\"SW1A\",\"short_name\":\"SW1A\",\"types\":[\"postal_code\"]},"
         "{\"long_name\":\"GB\",\"short_name\":\"GB\",\"types\":[\"country\",\"political\"]}],"
         "\"formatted_address\":\"SW1A, GB\","
         "\"geometry\":{\"location\":{\"lat\":51.501,\"lng\":-0.1416},\"location_type\":\"APPROXIMATE\"},"
         "\"types\":[\"postal_code\"]}"
         "],\"status\":\"OK\"}"},
        {"the locality is the region",
         {place("US", "United States", "10001", "New York", "New York", "New York County", 40.7484,
                -73.9967)},
         "{\"results\":["
         "{\"address_components\":["
         "{\"long_name\":\"10001\",\"short_name\":\"10001\",\"types\":[\"postal_code\"]},"
         "{\"long_name\":\"New York\",\"short_name\":\"New York\",\"types\":[\"locality\",\"political\"]},"
         "{\"long_name\":\"New York\",\"short_name\":\"New "
         "York\",\"types\":[\"administrative_area_level_1\",\"political\"]},"
         "{\"long_name\":\"New York County\",\"short_name\":\"New York "
         "County\",\"types\":[\"administrative_area_level_2\",\"political\"]},"
         "{\"long_name\":\"United States\",\"short_name\":\"US\",\"types\":[\"country\",\"political\"]}],"
         "\"formatted_address\":\"10001 New York, United States\","
         "\"geometry\":{\"location\":{\"lat\":40.7484,\"lng\":-73.9967},\"location_type\":\"APPROXIMATE\"},"
         "\"types\":[\"postal_code\"]}"
         "],\"status\":\"OK\"}"},
        {"no locality",
         {place("DE", "Germany", "10117", "", "Berlin", "", 52.5163, 13.3777)},
         "{\"results\":["
         "{\"address_components\":["
         "{\"long_name\":\"10117\",\"short_name\":\"10117\",\"types\":[\"postal_code\"]},"
         "{\"long_name\":\"Berlin\",\"short_name\":\"Berlin\",\"types\":[\"administrative_area_level_1\","
         "\"political\"]},"
         "{\"long_name\":\"Germany\",\"short_name\":\"DE\",\"types\":[\"country\",\"political\"]}],"
         "\"formatted_address\":\"10117, Berlin, Germany\","
         "\"geometry\":{\"location\":{\"lat\":52.5163,\"lng\":13.3777},\"location_type\":\"APPROXIMATE\"},"
         "\"types\":[\"postal_code\"]}"
         "],\"status\":\"OK\"}"},
        {"escapes",
         {place("XX", "Saint \"Quote\" \\ Ort", "A/B", "line\nbreak\ttab\x01\x1F\x7F", "\b\f\r", "</script>",
                1, 2)},
         "{\"results\":["
         "{\"address_components\":["
         "{\"long_name\":\"A/B\",\"short_name\":\"A/B\",\"types\":[\"postal_code\"]},"
         "{\"long_name\":\"line\\nbreak\\ttab\\u0001\\u001F\x7F\",\"short_name\":"
         "\"line\\nbreak\\ttab\\u0001\\u001F\x7F\",\"types\":[\"locality\",\"political\"]},"
         "{\"long_name\":\"\\b\\f\\r\",\"short_name\":\"\\b\\f\\r\",\"types\":[\"administrative_area_level_"
         "1\",\"political\"]},"
         "{\"long_name\":\"</script>\",\"short_name\":\"</"
         "script>\",\"types\":[\"administrative_area_level_2\",\"political\"]},"
         "{\"long_name\":\"Saint \\\"Quote\\\" \\\\ "
         "Ort\",\"short_name\":\"XX\",\"types\":[\"country\",\"political\"]}],"
         "\"formatted_address\":\"A/B line\\nbreak\\ttab\\u0001\\u001F\x7F, \\b\\f\\r, Saint \\\"Quote\\\" "
         "\\\\ Ort\","
         "\"geometry\":{\"location\":{\"lat\":1,\"lng\":2},\"location_type\":\"APPROXIMATE\"},\"types\":["
         "\"postal_code\"]}"
         "],\"status\":\"OK\"}"},
        {"any script",
         {place("JP", "Japan", "600-8216", "\xE4\xBA\xAC\xE9\x83\xBD \xF0\x9F\x8F\xA0",
                "\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0", "", 34.9858, 135.7588)},
         "{\"results\":["
         "{\"address_components\":["
         "{\"long_name\":\"600-8216\",\"short_name\":\"600-8216\",\"types\":[\"postal_code\"]},"
         "{\"long_name\":\"\xE4\xBA\xAC\xE9\x83\xBD "
         "\xF0\x9F\x8F\xA0\",\"short_name\":\"\xE4\xBA\xAC\xE9\x83\xBD "
         "\xF0\x9F\x8F\xA0\",\"types\":[\"locality\",\"political\"]},"
         "{\"long_name\":\"\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0\",\"short_name\":"
         "\"\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0\",\"types\":[\"administrative_area_level_1\","
         "\"political\"]},"
         "{\"long_name\":\"Japan\",\"short_name\":\"JP\",\"types\":[\"country\",\"political\"]}],"
         "\"formatted_address\":\"600-8216 \xE4\xBA\xAC\xE9\x83\xBD \xF0\x9F\x8F\xA0, "
         "\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0, Japan\","
         "\"geometry\":{\"location\":{\"lat\":34.9858,\"lng\":135.7588},\"location_type\":\"APPROXIMATE\"},"
         "\"types\":[\"postal_code\"]}"
         "],\"status\":\"OK\"}"},
        {"broken UTF-8",
         {place("XX",
                "bad\xFF"
                "byte",
                "cut\xC3", "overlong\xC0\xAF", "surrogate\xED\xA0\x80", "big\xF4\x90\x80\x80", 1, 2)},
         "{\"results\":["
         "{\"address_components\":["
         "{\"long_name\":\"cut\xEF\xBF\xBD\",\"short_name\":\"cut\xEF\xBF\xBD\",\"types\":[\"postal_code\"]},"
         "{\"long_name\":\"overlong\xEF\xBF\xBD\xEF\xBF\xBD\",\"short_name\":"
         "\"overlong\xEF\xBF\xBD\xEF\xBF\xBD\",\"types\":[\"locality\",\"political\"]},"
         "{\"long_name\":\"surrogate\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\",\"short_name\":"
         "\"surrogate\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\",\"types\":[\"administrative_area_level_1\","
         "\"political\"]},"
         "{\"long_name\":\"big\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\",\"short_name\":"
         "\"big\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\",\"types\":[\"administrative_area_level_2\","
         "\"political\"]},"
         "{\"long_name\":\"bad\xEF\xBF\xBD"
         "byte\",\"short_name\":\"XX\",\"types\":[\"country\",\"political\"]}],"
         "\"formatted_address\":\"cut\xEF\xBF\xBD overlong\xEF\xBF\xBD\xEF\xBF\xBD, "
         "surrogate\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD, bad\xEF\xBF\xBD"
         "byte\","
         "\"geometry\":{\"location\":{\"lat\":1,\"lng\":2},\"location_type\":\"APPROXIMATE\"},\"types\":["
         "\"postal_code\"]}"
         "],\"status\":\"OK\"}"},
        {"more broken UTF-8",
         {place("XX", "", "\x80lone",
                "mid\xE2\x82"
                "x",
                "\xF0\x9F\x8F", "", 3, 4)},
         "{\"results\":["
         "{\"address_components\":["
         "{\"long_name\":\"\xEF\xBF\xBDlone\",\"short_name\":\"\xEF\xBF\xBDlone\",\"types\":[\"postal_code\"]"
         "},"
         "{\"long_name\":\"mid\xEF\xBF\xBD\xEF\xBF\xBDx\",\"short_name\":\"mid\xEF\xBF\xBD\xEF\xBF\xBDx\","
         "\"types\":[\"locality\",\"political\"]},"
         "{\"long_name\":\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\",\"short_name\":"
         "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\",\"types\":[\"administrative_area_level_1\",\"political\"]}"
         ","
         "{\"long_name\":\"XX\",\"short_name\":\"XX\",\"types\":[\"country\",\"political\"]}],"
         "\"formatted_address\":\"\xEF\xBF\xBDlone mid\xEF\xBF\xBD\xEF\xBF\xBDx, "
         "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD, XX\","
         "\"geometry\":{\"location\":{\"lat\":3,\"lng\":4},\"location_type\":\"APPROXIMATE\"},\"types\":["
         "\"postal_code\"]}"
         "],\"status\":\"OK\"}"},
        {"two results",
         {place("GB", "", "SW1A", "", "", "", 51.501, -0.1416),
          place("GB", "", "SW1E", "", "", "", 51.4975, -0.1357)},
         "{\"results\":["
         "{\"address_components\":["
         "{\"long_name\":\"SW1A\",\"short_name\":\"SW1A\",\"types\":[\"postal_code\"]},"
         "{\"long_name\":\"GB\",\"short_name\":\"GB\",\"types\":[\"country\",\"political\"]}],"
         "\"formatted_address\":\"SW1A, GB\","
         "\"geometry\":{\"location\":{\"lat\":51.501,\"lng\":-0.1416},\"location_type\":\"APPROXIMATE\"},"
         "\"types\":[\"postal_code\"]},"
         "{\"address_components\":["
         "{\"long_name\":\"SW1E\",\"short_name\":\"SW1E\",\"types\":[\"postal_code\"]},"
         "{\"long_name\":\"GB\",\"short_name\":\"GB\",\"types\":[\"country\",\"political\"]}],"
         "\"formatted_address\":\"SW1E, GB\","
         "\"geometry\":{\"location\":{\"lat\":51.4975,\"lng\":-0.1357},\"location_type\":\"APPROXIMATE\"},"
         "\"types\":[\"postal_code\"]}"
         "],\"status\":\"OK\"}"},
        {"no results",
         {},
         "{\"results\":["
         "],\"status\":\"ZERO_RESULTS\"}"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Compares the whole text, so a change in key order, spacing, escapes or number format
        // fails here even if the JSON would still mean the same.
        EXPECT_EQ(writeResults(c.answers), c.json);
    }
    // The same rules hold for errors: error_message sorts before results and status, and the
    // quotes in the message are escaped.
    EXPECT_EQ(writeError("INVALID_REQUEST", "the latitude \"91\" is out of range (-90 to 90)"),
              "{\"error_message\":\"the latitude \\\"91\\\" is out of range (-90 to 90)\","
              "\"results\":[],\"status\":\"INVALID_REQUEST\"}");
}

// Returns the latitude exactly as written, since parsing would hide the difference between "90"
// and "90.0000000". It takes the first "lat" in the reply, which works because the answer has no
// box; bounds would come before location and hold a "lat" of their own.
std::string writtenLatitude(double latitude)
{
    const std::string json = writeResults({place("XX", "X", "1", "", "", "", latitude, 0)});
    // The 6 is the length of "lat" with its two quotes and the colon, so from points at the first
    // character of the number.
    const std::size_t from = json.find("\"lat\":") + 6;
    return json.substr(from, json.find(",\"lng\"") - from);
}

// Seven decimals at most, correctly rounded, trailing zeros cut, no "-0", as before; a value
// that is no number (never in an index) is null rather than a reply that does not parse.
TEST(Reply, WritesCoordinatesAsPlainDecimals)
{
    // One unit in the seventh decimal is 1e-7: 4e-8 rounds to "0", and -4e-8 does too, without its
    // sign. -89.99999996 rounds up in size to "-90", and 999.99999999 carries into "1000". Zeros
    // are cut only behind the decimal point, so "90" and "1000" keep theirs. Some values lie
    // outside any latitude, so the writer must format them without a range check.
    const struct {
        double value;
        const char *text;
    } cases[] = {
        {48.8566, "48.8566"},
        {-33.86881234567, "-33.8688123"},
        {-0.0, "0"},
        {90, "90"},
        {-180, "-180"},
        {1e-7, "0.0000001"},
        {-1e-7, "-0.0000001"},
        {4e-8, "0"},
        {-4e-8, "0"},
        {5e-8, "0"},
        {-5e-8, "0"},
        {179.9999999, "179.9999999"},
        {-89.99999996, "-90"},
        {12.5, "12.5"},
        {-0.25, "-0.25"},
        {1.00000005, "1"},
        {2.675, "2.675"},
        {45.12345675, "45.1234568"},
        {1e-300, "0"},
        {999.99999999, "1000"},
        {123456789.123, "123456789.123"},
        {-1234.56789, "-1234.56789"},
        {std::numeric_limits<double>::quiet_NaN(), "null"},
        {-std::numeric_limits<double>::infinity(), "null"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(writtenLatitude(c.value), c.text) << c.value;
}

// The same replies as the text a plain reference mends: every byte that starts no strictly valid
// sequence becomes U+FFFD. Names of random bytes, weighted towards the ones that need care.
TEST(Reply, MendsAndEscapesNamesOfAnyBytes)
{
    // Builds the expected text step by step: a valid sequence is copied whole, and where
    // utf8SequenceLength() gives 0 one U+FFFD is added. For E2 82 followed by x that makes two
    // U+FFFD and then x.
    const auto reference = [](const std::string &raw) {
        std::string mended;
        // The bytes are read as unsigned, because plain char may be signed and would make those
        // from 0x80 up negative.
        const auto *s = reinterpret_cast<const unsigned char *>(raw.data());
        for (std::size_t i = 0; i < raw.size();) {
            const std::size_t length = marlet::text::utf8SequenceLength(s + i, raw.size() - i);
            mended += length ? raw.substr(i, length) : std::string("\xEF\xBF\xBD");
            // After a bad byte the walk moves on by exactly one. Staying put would never end, and
            // skipping more could swallow a valid character that follows.
            i += length ? length : 1;
        }
        return mended;
    };
    // Whole characters, fragments, and bytes that JSON must escape. Fragments can join into a
    // valid character, C3 followed by A9 for example, so the expected text is worked out from the
    // finished name and not piece by piece. The NUL needs the count constructor, since a literal
    // "\0" would convert to an empty string.
    const std::string pieces[] = {"a",        "Z",
                                  " ",        "\"",
                                  "\\",       "/",
                                  "\n",       "\x01",
                                  "\x1F",     "\x7F",
                                  "\xC3\xA9", "\xC3",
                                  "\xA9",     "\xE2\x82\xAC",
                                  "\xE2\x82", "\xF0\x9F\x8F\xA0",
                                  "\xF0",     "\xED\xA0\x80",
                                  "\xC0\xAF", "\xF4\x90\x80\x80",
                                  "\xFF",     std::string(1, '\0')};
    // The seed is fixed and the C++ standard defines this generator's output, so the run yields
    // the same names each time and a failure can be repeated. Using the remainder instead of a
    // library distribution keeps this true across standard libraries.
    std::mt19937 random(14);
    for (int round = 0; round < 2000; ++round) {
        std::string name;
        // Between 0 and 11 pieces. Zero is wanted: it gives the empty name that has no component.
        const int count = int(random() % 12);
        for (int i = 0; i < count; ++i)
            name += pieces[random() % std::size(pieces)];
        // PrintToString() escapes unprintable bytes, so the trace shows which name failed even
        // when it is not valid text.
        SCOPED_TRACE(::testing::PrintToString(name));
        const std::string json = writeResults({place("XX", "X", "1", name, "", "", 1, 2)});
        ASSERT_TRUE(marlet::text::isValidUtf8(json.data(), json.size()));
        const Tree tree = parse(json);
        ASSERT_TRUE(tree);
        const yajl_val components =
            at(at(tree.get(), {"results"})->u.array.values[0], {"address_components"});
        // Code and country are there in any case, and the locality joins them unless the name is
        // empty. A name of a single NUL is not empty and still counts as a third component.
        const std::size_t expectedComponents = name.empty() ? 2 : 3;
        ASSERT_EQ(components->u.array.len, expectedComponents);
        if (!name.empty()) {
            const yajl_val decoded = at(components->u.array.values[1], {"long_name"});
            ASSERT_TRUE(decoded && YAJL_IS_STRING(decoded));
            // yajl's tree ends its strings at a NUL: compare what it holds.
            const std::string mended = reference(name);
            // With a NUL in the name only the part before it is compared: "a", NUL, "Z" is checked
            // as "a". Without one, find() returns npos and substr() keeps the whole text.
            EXPECT_EQ(std::string(YAJL_GET_STRING(decoded)), mended.substr(0, mended.find('\0')));
        }
    }
}

// Takes the answer by value, so the shared constants such as paris stay nearest-centre answers.
// Match and bounds are set together, as the area tests need both.
Answer inArea(Answer answer, AreaBounds box)
{
    answer.match = Match::Area;
    answer.bounds = box;
    return answer;
}

// An area answer as Google gives a postal code: the area's box as bounds and as viewport around
// the code's centre, still APPROXIMATE, and a key of our own that says the area found it.
TEST(AreaReply, HasTheBoxAndSaysTheAreaFoundIt)
{
    // The order is south, west, north, east, so the second pair is the north-east corner and the
    // first pair the south-west one.
    const AreaBounds box{48.8463, 2.2898, 48.8637, 2.3318};
    // One area answer and one nearest-centre answer in the same reply, to show that the extra keys
    // stay with the first.
    const std::string json = writeResults({inArea(paris, box), paris15});
    // The new keys keep the alphabetical order: bounds before location, viewport after
    // location_type, and marlet_match between geometry and types. The last brace closes the result
    // itself.
    const std::string geometry =
        "\"geometry\":{"
        "\"bounds\":{\"northeast\":{\"lat\":48.8637,\"lng\":2.3318},\"southwest\":{\"lat\":48.8463,\"lng\":2."
        "2898}},"
        "\"location\":{\"lat\":48.8566,\"lng\":2.3124},\"location_type\":\"APPROXIMATE\","
        "\"viewport\":{\"northeast\":{\"lat\":48.8637,\"lng\":2.3318},\"southwest\":{\"lat\":48.8463,\"lng\":"
        "2.2898}}},"
        "\"marlet_match\":\"area\",\"types\":[\"postal_code\"]}";
    EXPECT_NE(json.find(geometry), std::string::npos) << json;

    const Tree tree = parse(json);
    ASSERT_TRUE(tree);
    const yajl_val results = at(tree.get(), {"results"});
    ASSERT_EQ(results->u.array.len, 2u);
    const yajl_val first = results->u.array.values[0];
    // Bounds and viewport have to hold the same two corners, so one loop checks both against the
    // same numbers.
    for (const char *key : {"bounds", "viewport"}) {
        SCOPED_TRACE(key);
        for (const auto &[corner, lat, lng] :
             {std::tuple{"northeast", 48.8637, 2.3318}, std::tuple{"southwest", 48.8463, 2.2898}}) {
            const yajl_val latValue = at(first, {"geometry", key, corner, "lat"});
            const yajl_val lngValue = at(first, {"geometry", key, corner, "lng"});
            ASSERT_TRUE(latValue && YAJL_IS_NUMBER(latValue) && lngValue && YAJL_IS_NUMBER(lngValue));
            EXPECT_DOUBLE_EQ(YAJL_GET_DOUBLE(latValue), lat);
            EXPECT_DOUBLE_EQ(YAJL_GET_DOUBLE(lngValue), lng);
        }
    }
    EXPECT_EQ(stringAt(first, {"marlet_match"}), "area");
    EXPECT_EQ(stringAt(first, {"formatted_address"}), "75007 Paris 07, \xC3\x8Ele-de-France, France");
    // The nearest-centre result after it is written as it always was.
    const yajl_val second = results->u.array.values[1];
    // at() gives null for a missing key, so these three lines require the keys to be absent, not
    // merely empty.
    EXPECT_EQ(at(second, {"geometry", "bounds"}), nullptr);
    EXPECT_EQ(at(second, {"geometry", "viewport"}), nullptr);
    EXPECT_EQ(at(second, {"marlet_match"}), nullptr);
    // Strips the 12 characters before and the 16 after the only result, which leaves the bare
    // result object. That text has to occur unchanged in the mixed reply.
    const std::string alone = writeResults({paris15});
    const std::string prefix = "{\"results\":[", suffix = "],\"status\":\"OK\"}";
    EXPECT_NE(json.find(alone.substr(prefix.size(), alone.size() - prefix.size() - suffix.size())),
              std::string::npos);

    // The walk has to pass over the keys it does not need and still return the first code.
    const ReplyOutcome outcome = walkReply(QByteArray::fromStdString(json));
    EXPECT_EQ(outcome.kind, ReplyOutcome::Kind::PostalCode);
    EXPECT_EQ(outcome.text, QStringLiteral("75007"));
}

// A box across the antimeridian has its east edge west of its west edge, as Google writes it,
// whichever way the box was given; longitudes stay within [-180, 180].
TEST(AreaReply, WritesBoxesAcrossTheAntimeridianAsGoogleDoes)
{
    // northeast and southwest are the expected JSON of the two corners. A longitude outside the
    // range is moved by 360: 194.8 becomes -165.2, and -187.6 becomes 172.4. Exactly 180 stays 180
    // and does not turn into -180. All three boxes across the line therefore end up with the same
    // pair of longitudes.
    const struct {
        const char *name;
        AreaBounds box;
        const char *northeast, *southwest;
    } cases[] = {
        {"an ordinary box",
         {-33.8792609, 151.204416, -33.8664717, 151.2117013},
         "{\"lat\":-33.8664717,\"lng\":151.2117013}",
         "{\"lat\":-33.8792609,\"lng\":151.204416}"},
        {"across, east given west of west",
         {51.2, 172.4, 52.1, -165.2},
         "{\"lat\":52.1,\"lng\":-165.2}",
         "{\"lat\":51.2,\"lng\":172.4}"},
        {"across, east given past 180",
         {51.2, 172.4, 52.1, 194.8},
         "{\"lat\":52.1,\"lng\":-165.2}",
         "{\"lat\":51.2,\"lng\":172.4}"},
        {"across, west given before -180",
         {51.2, -187.6, 52.1, -165.2},
         "{\"lat\":52.1,\"lng\":-165.2}",
         "{\"lat\":51.2,\"lng\":172.4}"},
        {"up to the antimeridian",
         {-17, 177, -16, 180},
         "{\"lat\":-16,\"lng\":180}",
         "{\"lat\":-17,\"lng\":177}"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string json = writeResults(
            {inArea(place("US", "United States", "99546", "Adak", "Alaska", "", 51.88, -176.65), c.box)});
        const std::string box =
            std::string("{\"northeast\":") + c.northeast + ",\"southwest\":" + c.southwest + "}";
        // The character after the box is part of the check: a comma follows bounds because
        // location comes next, and a brace follows viewport because it is the last key of
        // geometry.
        EXPECT_NE(json.find("\"bounds\":" + box + ","), std::string::npos) << json;
        EXPECT_NE(json.find("\"viewport\":" + box + "}"), std::string::npos) << json;
        // The text searches above would pass on a reply that is broken elsewhere, so the whole of
        // it is parsed as well.
        EXPECT_TRUE(parse(json));
        EXPECT_EQ(walkReply(QByteArray::fromStdString(json)).text, QStringLiteral("99546"));
    }
}

} // namespace
