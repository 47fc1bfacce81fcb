// marlet-geocoder-index as a user runs it: exit status, summary, refusals.
#include "DumpFiles.h"
#include "PostalIndex.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/wait.h>

using geotest::line;

namespace {

// The status is the tool's exit code, or -1 when it could not be started or did not exit by
// itself, for instance when a signal ended it.
struct ToolRun {
    int status;
    std::string output; // standard output and error together
};

// The arguments go through the shell, so a value with spaces needs quotes of its own.
// MARLET_INDEX_TOOL has to be defined by the build as a string with the tool's path.
ToolRun run(const std::string &arguments)
{
    const std::string command = std::string(MARLET_INDEX_TOOL) + " " + arguments + " 2>&1";
    std::FILE *p = ::popen(command.c_str(), "r");
    ToolRun r{-1, {}};
    if (!p)
        return r;
    char buf[4096];
    std::size_t n;
    // Reads to the end before pclose. Closing early could end a tool that is still writing with
    // SIGPIPE and change the status under test.
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        r.output.append(buf, n);
    // pclose returns a wait status, not the exit code: an exit with 1 usually arrives as 256,
    // hence the macros.
    const int status = ::pclose(p);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

TEST(IndexTool, BuildsFromSeveralDumpsAndSummarisesWhatItDropped)
{
    geotest::TempDir dir;
    // Five lines: 75007 twice, a CEDEX code, one with too few fields and one without a latitude.
    // With the two US lines that makes 7 read and 4 dropped. The 3 kept include the repeated
    // 75007, so one merges and 2 codes remain.
    const std::string fr = geotest::writeGzip(
        dir.file("FR.txt.gz"), line("FR", "75007", "Paris 07", "48.8565", "2.321") +
                                   line("FR", "75007", "Paris 07", "48.8565", "2.321") +
                                   line("FR", "75179 CEDEX 16", "Paris 16", "48.86", "2.27") +
                                   "FR\t75008\tshort\n" + line("FR", "75009", "Paris 09", "", "2.3"));
    // The readme in the archive must be passed over; read as a dump, it would raise the count to 8
    // lines.
    const std::string us = geotest::writeZip(
        dir.file("US.zip"), {{"US.txt", line("US", "09001", "APO AA", "38.11", "15.66") +
                                            line("US", "10036", "New York", "40.7597", "-73.9918")},
                             {"readme.txt", "readme\n"}});
    const ToolRun r = run(fr + " " + us + " -o " + dir.file("index"));
    EXPECT_EQ(r.status, 0) << r.output;
    for (const char *says :
         {"2 postal codes in 2 countries, at 2 places (2 code-place pairs)", "7 lines read, 3 kept, 1 merged",
          "1 dropped: too few fields", "1 dropped: bad coordinate", "1 dropped: French special",
          "1 dropped: US military"})
        EXPECT_NE(r.output.find(says), std::string::npos) << says << "\n" << r.output;
    std::string error;
    const auto index = geocoder::PostalIndex::open(dir.file("index"), &error);
    ASSERT_TRUE(index) << error;
    // No option names the countries here, so this name shows that the tool finds its list by
    // default.
    EXPECT_EQ(index->nearest(40.76, -73.99, 1).at(0).place.countryName, "United States");
}

// Areas with the attributes of an official shapefile's layout, the country and the credit given.
TEST(IndexTool, BuildsWithAreasAndTheirCredit)
{
    geotest::TempDir dir;
    const std::string dump =
        geotest::writeText(dir.file("AU.txt"), line("AU", "3000", "Melbourne", "-37.814", "144.9633"));
    // GeoJSON puts longitude before latitude and closes a ring by repeating its first point. The
    // feature carries no country, which is why the run passes --area-country.
    const std::string areas = geotest::writeText(
        dir.file("poa.geojsonl"),
        R"({"type":"Feature","properties":{"POA_CODE21":"3000"},"geometry":{"type":"Polygon","coordinates":)"
        R"([[[144.95,-37.83],[144.98,-37.83],[144.98,-37.80],[144.95,-37.80],[144.95,-37.83]]]}})"
        "\n");
    const ToolRun r =
        run(dump + " --area-code-field POA_CODE21 --area-country AU --area-credit 'ABS, CC BY 4.0' --areas " +
            areas + " -o " + dir.file("index"));
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("1 area features"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("1 postal areas"), std::string::npos) << r.output;
    std::string error;
    const auto index = geocoder::PostalIndex::open(dir.file("index"), &error);
    ASSERT_TRUE(index) << error;
    // Inside the polygon but nearly 600 m from the code's point, so the match kind tells whether
    // the area or the point gave the answer.
    const auto a = index->answer(-37.8183, 144.9671, 1);
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].place.postalCode, "3000");
    EXPECT_EQ(a[0].match, geocoder::Match::Area);
    // The run gives one credit and the index lists two; the given one comes second.
    ASSERT_EQ(index->credits().size(), 2u);
    EXPECT_EQ(index->credits()[1], "ABS, CC BY 4.0");
}

TEST(IndexTool, RefusesWhatItCannotUse)
{
    geotest::TempDir dir;
    const std::string good =
        geotest::writeText(dir.file("AD.txt"), line("AD", "AD100", "Canillo", "42.58", "1.66"));
    struct Case {
        const char *what;
        std::string arguments;
        int status;
        const char *says;
    };
    // Status 1 means that a file could not be read, used or written, 2 that the command line
    // itself is wrong. The files are written while this list is built, so all of them exist before
    // the first run. In the first case a sound dump comes before the missing one: a single bad
    // input fails the whole run.
    const std::vector<Case> cases = {
        {"a missing dump", good + " " + dir.file("nothing.zip") + " -o " + dir.file("i"), 1, "No such file"},
        {"a damaged dump", geotest::writeText(dir.file("bad.zip"), "PK\x03\x04xx") + " -o " + dir.file("i"),
         1, "not a readable zip"},
        {"a file of no postal codes",
         geotest::writeText(dir.file("words.txt"), "hello\nworld\n") + " -o " + dir.file("i"), 1,
         "no usable postal-code line"},
        {"an empty dump", geotest::writeText(dir.file("empty.txt"), "") + " -o " + dir.file("i"), 1,
         "no lines"},
        {"an unwritable index", good + " -o " + dir.file("no/such/folder/i"), 1, "No such file"},
        {"no country names", good + " --iso-codes " + dir.file("none.json") + " -o " + dir.file("i"), 1,
         "iso-codes"},
        {"no output", good, 2, "-o INDEX"},
        {"no dump", "-o " + dir.file("i"), 2, "no dump"},
        {"an unknown option", "--frobnicate", 2, "unknown option"},
        {"a damaged area file",
         good + " --areas " + geotest::writeText(dir.file("bad.geojsonl"), "{\"type\":\"Feature\",\n") +
             " -o " + dir.file("i"),
         1, "bad.geojsonl: line 1: not JSON"},
        {"an area file without the code's attribute",
         good + " --area-code-field POA_CODE21 --areas " +
             geotest::writeText(
                 dir.file("poa.geojsonl"),
                 R"({"type":"Feature","properties":{"postal_code":"AD100","country":"AD"},)"
                 R"("geometry":{"type":"Polygon","coordinates":[[[1.6,42.5],[1.7,42.5],[1.7,42.6],[1.6,42.5]]]}})"
                 "\n") +
             " -o " + dir.file("i"),
         1, "no attribute POA_CODE21"},
        {"--areas without a file", good + " -o " + dir.file("i") + " --areas", 2, "--areas needs a value"},
    };
    // EXPECT lets the loop go through all the cases after a failure, and the case's own words say
    // which one it was.
    for (const Case &c : cases) {
        const ToolRun r = run(c.arguments);
        EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.output;
        EXPECT_NE(r.output.find(c.says), std::string::npos) << c.what << "\n" << r.output;
    }
    EXPECT_NE(::access(dir.file("no/such/folder/i.part").c_str(), F_OK), 0);
    // Help is a success, not a usage error, so it exits with 0, and it has to show the credit for
    // the postal data.
    const ToolRun help = run("--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.output.find("Usage: marlet-geocoder-index"), std::string::npos);
    EXPECT_NE(help.output.find("GeoNames (geonames.org), CC BY 4.0"), std::string::npos);
}

} // namespace
