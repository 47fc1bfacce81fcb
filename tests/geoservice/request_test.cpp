// The service's pure request side: the latlng query, routing a target, the command line.
#include "Options.h"
#include "Query.h"
#include "Routing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace geocoder;
using namespace geocoder::service;

namespace {

// Each row pairs a raw query string, without its leading '?', with the point it must parse to.
// Escapes are left in the string, so one row checks decoding and number reading together.
struct GoodQuery {
    std::string query;
    double latitude, longitude;
};

TEST(LatLngQuery, ReadsThePointFromEveryFormClientsSend)
{
    // Between them the rows fix what is tolerated: other parameters in any position, empty or
    // nameless ones, blanks around either number, signs, leading zeros, and a missing digit on one
    // side of the dot. The ends of both ranges count as valid, so 90,180 and -90,-180 are
    // accepted. A long tail of digits is rounded: 48.50000000000000000001 is read as 48.5.
    const GoodQuery cases[] = {
        {"latlng=48.8584,2.2945", 48.8584, 2.2945},
        {"latlng=48.8584,2.2945&sensor=false", 48.8584, 2.2945},
        {"sensor=true&latlng=-33.86,151.2", -33.86, 151.2},
        {"latlng=48.8584%2C2.2945&sensor=false&key=x", 48.8584, 2.2945}, // geopy
        {"latlng=%2048.8584%20,%202.2945%20", 48.8584, 2.2945},          // typed spaces
        {"latlng=+48.8584,+2.2945", 48.8584, 2.2945},                    // "+" is a space
        {"latlng=%2B48.8584,%2D2.2945", 48.8584, -2.2945},               // escaped signs
        {"latlng=%09-21.9%09,64", -21.9, 64},
        {"language=fr&latlng=90,180&result_type=postal_code", 90, 180},
        {"latlng=-90,-180", -90, -180},
        {"latlng=.5,5.", 0.5, 5},
        {"latlng=0048.50000000000000000001,-0", 48.5, 0},
        {"latlng=48,2&&&foo&=bar&key", 48, 2},
        {"%6C%61%74%6C%6E%67=1,2", 1, 2}, // an escaped key
        // Too small for a double: zero, not out of range.
        {"latlng=0." + std::string(330, '0') + "1,2", 0, 2},
        {"latlng=-0." + std::string(400, '0') + "7,-0." + std::string(330, '0') + "1", 0, 0},
    };
    for (const GoodQuery &c : cases) {
        // Names the row in any failure below, since all rows share the same assertions.
        SCOPED_TRACE(c.query);
        const Expected<LatLng> parsed = parseLatLngQuery(c.query);
        // Fatal, because the next lines read the parsed point, which exists only on success. A row
        // that fails here also ends the test, so later rows are not tried.
        ASSERT_TRUE(parsed) << parsed.error();
        // This comparison allows a few units in the last place and takes -0.0 as equal to 0.0,
        // which is why the "-0" rows can expect plain 0.
        EXPECT_DOUBLE_EQ(parsed->latitude, c.latitude);
        EXPECT_DOUBLE_EQ(parsed->longitude, c.longitude);
    }
}

struct BadQuery {
    // Kept as std::string so that rows can be built from repeated digits. An escape such as %00 is
    // still three ordinary characters at this stage.
    std::string query;
    std::string message; // a part of the error message
};

TEST(LatLngQuery, SaysWhatIsWrongWithEveryInvalidForm)
{
    // The rows also settle which complaint wins. "1,2,3" has the wrong number of parts, so no
    // single number is blamed. A 1 with 400 zeros is well-formed decimal text, so it is out of
    // range and not "not a decimal number". In the last row the quoted value, 100 nines and an x,
    // is cut to 40 characters followed by "...", which keeps a long input from filling the
    // message.
    const BadQuery cases[] = {
        {"", "latlng is missing"},
        {"sensor=false", "latlng is missing"},
        {"latlngs=1,2", "latlng is missing"},
        {"latlng", "two decimal numbers"},
        {"latlng=", "two decimal numbers"},
        {"latlng=48.8584",
         "two decimal numbers, latitude,longitude (e.g. latlng=48.8584,2.2945), not \"48.8584\""},
        {"latlng=1,2,3", "two decimal numbers"},
        {"latlng=1;2", "two decimal numbers"},
        {"latlng=,2", "the latitude \"\" is not a decimal number"},
        {"latlng=1,", "the longitude \"\" is not a decimal number"},
        {"latlng=1%20,%20", "the longitude \"\" is not a decimal number"},
        {"latlng=abc,2", "the latitude \"abc\" is not a decimal number"},
        {"latlng=1,2e1", "the longitude \"2e1\" is not a decimal number"},
        {"latlng=0x10,2", "the latitude \"0x10\" is not a decimal number"},
        {"latlng=1.2.3,2", "is not a decimal number"},
        {"latlng=--1,2", "is not a decimal number"},
        {"latlng=-,2", "is not a decimal number"},
        {"latlng=.,2", "is not a decimal number"},
        {"latlng=1 2,3", "the latitude \"1 2\" is not a decimal number"},
        {"latlng=nan,2", "the latitude \"nan\" is not a decimal number"},
        {"latlng=1,NaN", "the longitude \"NaN\" is not a decimal number"},
        {"latlng=inf,2", "the latitude \"inf\" is not a decimal number"},
        {"latlng=1,-infinity", "the longitude \"-infinity\" is not a decimal number"},
        {"latlng=90.0000001,0", "the latitude \"90.0000001\" is out of range (-90 to 90)"},
        {"latlng=-91,0", "out of range (-90 to 90)"},
        {"latlng=0,180.5", "the longitude \"180.5\" is out of range (-180 to 180)"},
        {"latlng=0,-181", "out of range (-180 to 180)"},
        {"latlng=1" + std::string(400, '0') + ",2", "is out of range (-90 to 90)"}, // past the double's range
        {"latlng=1,2&latlng=3,4", "latlng is given more than once"},
        {"latlng=1%2", "not valid percent-encoding"},
        {"latlng=1%G0,2", "not valid percent-encoding"},
        {"latlng=%", "not valid percent-encoding"},
        {"latlng=1%00,2", "the latitude \"1?\" is not a decimal number"}, // a NUL is never quoted raw
        {"latlng=" + std::string(100, '9') + "x,1", "\"" + std::string(40, '9') + "...\""},
    };
    for (const BadQuery &c : cases) {
        SCOPED_TRACE(c.query);
        const Expected<LatLng> parsed = parseLatLngQuery(c.query);
        EXPECT_FALSE(parsed);
        // Looks for a fragment, so rows that repeat a complaint can give just its telling part,
        // while at least one row for the main complaints spells out the wording. The full message
        // is printed on a mismatch.
        EXPECT_NE(parsed.error().find(c.message), std::string::npos) << parsed.error();
    }
}

TEST(PercentDecode, DecodesEscapesAndPlus)
{
    // Hex digits count in either case, so %2C and %2c both give a comma. The "+" becomes a space,
    // and %25 gives a literal percent sign that is not decoded a second time.
    EXPECT_EQ(percentDecode("a%2Cb%2cc+d%25"), "a,b,c d%");
    // Decoding works byte by byte: these two escapes become the two UTF-8 bytes of one accented
    // letter.
    EXPECT_EQ(percentDecode("%C3%A9"), "\xC3\xA9");
    // Empty text is a success with an empty result, distinct from the failures below.
    EXPECT_EQ(percentDecode(""), "");
    // A percent sign needs two hex digits after it. The three cases have none, one, and one
    // followed by a letter that is not hex; each must fail as a whole and not pass the text
    // through.
    EXPECT_FALSE(percentDecode("%"));
    EXPECT_FALSE(percentDecode("%4"));
    EXPECT_FALSE(percentDecode("%4g"));
}

// A stand-in for the index that remembers what it was asked.
struct Recorder {
    // One pair for each call, latitude first, in call order. The entry at the same position in
    // limits belongs to the same call.
    std::vector<std::pair<double, double>> asked;
    std::vector<std::size_t> limits;
    // The returned function keeps a pointer to this Recorder, so the Recorder must stay alive and
    // in place for as long as the function can be called.
    AnswerFunction function()
    {
        return [this](double latitude, double longitude, std::size_t limit) {
            asked.emplace_back(latitude, longitude);
            limits.push_back(limit);
            // The answer is the same for any point, so finding "75007" in a reply shows that the
            // router wrote out what the index returned.
            PostalPlace place;
            place.countryCode = "FR";
            place.countryName = "France";
            place.postalCode = "75007";
            place.latitude = 48.8566;
            place.longitude = 2.3124;
            return std::vector<Answer>{{place, 1000, Match::Nearest, std::nullopt}};
        };
    }
};

// One request and what must come back. The type is compared from its start and the body by a
// fragment, so charset suffixes and surrounding text can be left out of a row.
struct Route {
    const char *method;
    std::string target;
    int status;
    const char *contentType; // its start
    const char *body;        // a part of the body
    // Rows that leave this out demand that the index is not touched, which covers the error
    // replies and the front page alike.
    bool asksIndex = false;
};

TEST(Routing, GivesEachTargetItsStatusAndBody)
{
    // The method is judged before the path: "*" is 404 for GET but 405 for OPTIONS. A bad or
    // missing point is still HTTP 200, with the error told inside the JSON. A full URL is routed
    // by its path, and one without a path counts as "/". The last row has a valid point, yet its
    // length alone makes it 414 before the index is asked. HEAD gets the same body from route() as
    // GET.
    const Route cases[] = {
        {"GET", "/maps/api/geocode/json?latlng=48.8584,2.2945", 200, "application/json", "\"75007\"", true},
        {"HEAD", "/maps/api/geocode/json?latlng=48.8584,2.2945", 200, "application/json", "\"75007\"", true},
        {"GET", "http://127.0.0.1:27850/maps/api/geocode/json?latlng=1,2", 200, "application/json", "\"OK\"",
         true},
        {"GET", "/maps/api/geocode/json", 200, "application/json", "\"INVALID_REQUEST\""},
        {"GET", "/maps/api/geocode/json?latlng=91,0", 200, "application/json", "out of range"},
        {"GET", "/", 200, "text/plain; charset=UTF-8", "GeoNames (geonames.org), CC BY 4.0"},
        {"GET", "/?x=1", 200, "text/plain", "Contains Royal Mail data"},
        {"GET", "http://localhost", 200, "text/plain", "Contains National Statistics data"},
        {"GET", "/maps/api/geocode/json/", 404, "text/plain", "404 Not Found"},
        {"GET", "/maps/api/geocode/xml?latlng=1,2", 404, "text/plain", "404"},
        {"GET", "/favicon.ico", 404, "text/plain", "404"},
        {"GET", "", 404, "text/plain", "404"},
        {"GET", "*", 404, "text/plain", "404"},
        {"POST", "/maps/api/geocode/json?latlng=1,2", 405, "text/plain", "GET and HEAD"},
        {"PUT", "/", 405, "text/plain", "405"},
        {"get", "/", 405, "text/plain", "405"}, // methods are case-sensitive
        {"OPTIONS", "*", 405, "text/plain", "405"},
        {"GET", "/maps/api/geocode/json?latlng=1,2&pad=" + std::string(8192, 'x'), 414, "text/plain", "414"},
    };
    for (const Route &c : cases) {
        // Cut to 80 characters so that the row with 8192 padding characters does not flood the
        // failure output.
        SCOPED_TRACE(std::string(c.method) + " " + c.target.substr(0, 80));
        // A fresh recorder for each row, so the count checked at the end belongs to this request
        // alone.
        Recorder recorder;
        const Response response = route({c.method, c.target}, recorder.function());
        EXPECT_EQ(response.status, c.status);
        // Searching backwards from position 0 can match only at the very start, which makes this a
        // prefix test.
        EXPECT_EQ(response.contentType.rfind(c.contentType, 0), 0u) << response.contentType;
        EXPECT_NE(response.body.find(c.body), std::string::npos) << response.body;
        // Only a 405 reply names the allowed methods; for every other status the field must be
        // empty.
        EXPECT_EQ(response.allow, c.status == 405 ? "GET, HEAD" : "");
        // The index is asked only for a valid point.
        EXPECT_EQ(recorder.asked.size(), c.asksIndex ? 1u : 0u);
    }
}

TEST(Routing, AsksTheIndexForThePointAsGiven)
{
    Recorder recorder;
    // The comma is escaped here, so the recorded point also shows that the query was decoded on
    // its way through the router. The reply itself is of no interest.
    route({"GET", "/maps/api/geocode/json?latlng=-33.8688%2C151.2093&sensor=false"}, recorder.function());
    // Fatal, because the next lines index the first entry.
    ASSERT_EQ(recorder.asked.size(), 1u);
    EXPECT_DOUBLE_EQ(recorder.asked[0].first, -33.8688);
    EXPECT_DOUBLE_EQ(recorder.asked[0].second, 151.2093);
    // The router, not its caller, says how many results a reply holds.
    EXPECT_EQ(recorder.limits, std::vector<std::size_t>{kResultsPerReply});
}

TEST(Options, ReadsTheCommandLine)
{
    // With nothing but an index given, the checks that follow pin down the defaults.
    Expected<Options> options = parseOptions({"--index", "codes.index"});
    ASSERT_TRUE(options) << options.error();
    EXPECT_EQ(options->index, "codes.index");
    EXPECT_EQ(options->address, "127.0.0.1");
    EXPECT_EQ(options->port, kDefaultPort);
    EXPECT_EQ(options->timeoutSeconds, 10u);
    // Zero marks that the option was not given; it cannot be confused with a user's choice, since
    // "--threads 0" is refused.
    EXPECT_EQ(options->threads, 0u);
    // Unset and zero differ: zero is an accepted value for --idle-exit, so absence needs a state
    // of its own.
    EXPECT_FALSE(options->idleExitSeconds);

    options = parseOptions(
        {"--listen", "0.0.0.0:8080", "--index", "x", "--timeout", "2", "--threads", "8", "--idle-exit", "0"});
    ASSERT_TRUE(options) << options.error();
    EXPECT_EQ(options->address, "0.0.0.0");
    EXPECT_EQ(options->port, 8080);
    EXPECT_EQ(options->timeoutSeconds, 2u);
    EXPECT_EQ(options->threads, 8u);
    // An unset optional does not equal 0, so this also proves that the zero was stored.
    EXPECT_EQ(options->idleExitSeconds, 0u);

    // The brackets separate the address's own colons from the one before the port, and they are
    // dropped from the stored address. Port 0 is accepted. No --index is given, and parsing
    // succeeds without it.
    options = parseOptions({"--listen", "[::1]:0"});
    EXPECT_EQ(options->address, "::1");
    EXPECT_EQ(options->port, 0);
    // An empty address part keeps the default address and changes only the port.
    options = parseOptions({"--listen", ":9000"});
    EXPECT_EQ(options->address, "127.0.0.1");
    EXPECT_EQ(options->port, 9000);
    EXPECT_TRUE(parseOptions({"--help"})->help);
    // The result is at least 1, even for an input of 0, and grows more slowly than the input: 16
    // gives 4.
    EXPECT_EQ(defaultThreads(1), 1u);
    EXPECT_EQ(defaultThreads(16), 4u);
    EXPECT_EQ(defaultThreads(0), 1u); // a machine that will not say
}

TEST(Options, SaysWhatIsWrongWithTheCommandLine)
{
    // The ports test the edge at 65535 and that the whole text must be a number, so "80x" fails.
    // "::1:80" lacks the brackets that would tell address from port. An option at the end of the
    // line has no value, which is reported differently from an empty one.
    const std::pair<std::vector<std::string>, const char *> cases[] = {
        {{"--listen", "127.0.0.1"}, "--listen takes ADDRESS:PORT"},
        {{"--listen", "127.0.0.1:65536"}, "--listen takes ADDRESS:PORT"},
        {{"--listen", "127.0.0.1:-1"}, "--listen takes ADDRESS:PORT"},
        {{"--listen", "::1:80"}, "--listen takes ADDRESS:PORT"},
        {{"--listen", "127.0.0.1:80x"}, "--listen takes ADDRESS:PORT"},
        {{"--listen"}, "--listen needs a value"},
        {{"--index"}, "--index needs a value"},
        {{"--index", ""}, "--index needs a file name, not an empty one"},
        {{"--timeout", "0"}, "--timeout takes a number of seconds from 1 to 3600, not '0'"},
        {{"--timeout", "ten"}, "--timeout takes"},
        {{"--threads", "0"}, "--threads takes a number of threads from 1 to 256"},
        {{"--threads", "1000"}, "--threads takes"},
        {{"--idle-exit", "-5"}, "--idle-exit takes a number of seconds from 0"},
        {{"--verbose"}, "unknown argument '--verbose'"},
        {{"codes.index"}, "unknown argument 'codes.index'"},
    };
    for (const auto &[arguments, message] : cases) {
        // Each row has at least one argument, but some have no second, so that one is added only
        // when it exists.
        SCOPED_TRACE(arguments[0] + (arguments.size() > 1 ? " " + arguments[1] : ""));
        const Expected<Options> options = parseOptions(arguments);
        // Fatal, because an error message can be read only from a failed parse.
        ASSERT_FALSE(options);
        EXPECT_NE(options.error().find(message), std::string::npos) << options.error();
    }
}

TEST(Options, HelpNamesTheDefaultPortAndTheDataCredit)
{
    const std::string help = usageText();
    // Built from the constant, so a change of the default port must show up in the help text
    // without an edit here.
    EXPECT_NE(help.find("127.0.0.1:" + std::to_string(kDefaultPort)), std::string::npos);
    EXPECT_NE(help.find("GeoNames (geonames.org), CC BY 4.0"), std::string::npos);
    EXPECT_NE(help.find("filtered"), std::string::npos);
    EXPECT_NE(help.find("Contains Royal Mail data \xC2\xA9 Royal Mail copyright and database right"),
              std::string::npos);
    EXPECT_NE(help.find("Contains National Statistics data \xC2\xA9 Crown copyright and database right"),
              std::string::npos);
    // What a launcher that hands over a socket needs to know.
    for (const char *option : {"--threads N", "--idle-exit SECONDS", "LISTEN_FDS=1", "SIGHUP", "SIGTERM"})
        EXPECT_NE(help.find(option), std::string::npos) << option;
}

} // namespace
