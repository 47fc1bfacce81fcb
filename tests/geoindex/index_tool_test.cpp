// marlet-geocoder-index as a user runs it: exit status, summary, refusals.
#include "DumpFiles.h"
#include "PostalIndex.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/wait.h>

using geotest::line;

namespace {

struct ToolRun {
    int status;
    std::string output; // standard output and error together
};

ToolRun run(const std::string &arguments)
{
    const std::string command = std::string(MARLET_INDEX_TOOL) + " " + arguments + " 2>&1";
    std::FILE *p = ::popen(command.c_str(), "r");
    ToolRun r{-1, {}};
    if (!p)
        return r;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        r.output.append(buf, n);
    const int status = ::pclose(p);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

TEST(IndexTool, BuildsFromSeveralDumpsAndSummarisesWhatItDropped)
{
    geotest::TempDir dir;
    const std::string fr = geotest::writeGzip(
        dir.file("FR.txt.gz"), line("FR", "75007", "Paris 07", "48.8565", "2.321") +
                                   line("FR", "75007", "Paris 07", "48.8565", "2.321") +
                                   line("FR", "75179 CEDEX 16", "Paris 16", "48.86", "2.27") +
                                   "FR\t75008\tshort\n" + line("FR", "75009", "Paris 09", "", "2.3"));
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
    EXPECT_EQ(index->nearest(40.76, -73.99, 1).at(0).place.countryName, "United States");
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
    };
    for (const Case &c : cases) {
        const ToolRun r = run(c.arguments);
        EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.output;
        EXPECT_NE(r.output.find(c.says), std::string::npos) << c.what << "\n" << r.output;
    }
    EXPECT_NE(::access(dir.file("no/such/folder/i.part").c_str(), F_OK), 0);
    const ToolRun help = run("--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.output.find("Usage: marlet-geocoder-index"), std::string::npos);
    EXPECT_NE(help.output.find("GeoNames (geonames.org), CC BY 4.0"), std::string::npos);
}

} // namespace
