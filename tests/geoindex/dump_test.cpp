// Dump lines and dump files: what each line becomes, and reading every container.
#include "DumpFiles.h"
#include "DumpReader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using geocoder::DumpLine;
using geocoder::LineVerdict;
using geotest::line;

namespace {

// Shared by the tests for parsing and for the dropping rules; what only names the case in a
// failure message.
struct LineCase {
    const char *what;
    std::string text;
    LineVerdict verdict;
};

TEST(DumpLine, EachLineGetsItsVerdict)
{
    // Twelve fields, the last of them empty after the final tab. Adding "\t6" therefore makes
    // thirteen, and leaving the last field out, as one case does, gives eleven, which is still
    // accepted.
    const std::string good =
        "FR\t75007\tParis 07\tÎle-de-France\t11\tParis\t75\tParis\t751\t48.8565\t2.321\t";
    // NotUtf8 also covers NUL and a carriage return inside the line, although both are valid
    // UTF-8; a carriage return at the very end is allowed. The NUL case passes a length because a
    // string made from a bare literal would stop at the NUL. Coordinates must be plain decimal
    // numbers: "nan", "inf" and "0x30", which strtod would take, are refused, while spaces around
    // a number and a leading plus are allowed. Zero is refused only as a pair.
    const std::vector<LineCase> cases = {
        {"a full line", good, LineVerdict::Kept},
        {"CRLF", good + "\r", LineVerdict::Kept},
        {"no accuracy field", "AD\tAD100\tCanillo\t\t\t\t\t\t\t42.5833\t1.6667", LineVerdict::Kept},
        {"empty", "", LineVerdict::Blank},
        {"spaces only, CRLF", "  \r", LineVerdict::Blank},
        {"ten fields", "AD\tAD100\tCanillo\t\t\t\t\t\t\t42.5833", LineVerdict::TooFewFields},
        {"spaces for tabs", "AD AD100 Canillo 42.5833 1.6667", LineVerdict::TooFewFields},
        {"thirteen fields", good + "\t6", LineVerdict::TooManyFields},
        {"Latin-1 byte", "DE\t80331\tM\xfcnchen\t\t\t\t\t\t\t48.1\t11.5\t", LineVerdict::NotUtf8},
        {"overlong slash", "DE\t80331\tM\xc0\xafnchen\t\t\t\t\t\t\t48.1\t11.5\t", LineVerdict::NotUtf8},
        {"surrogate", "DE\t80331\tM\xed\xa0\x80nchen\t\t\t\t\t\t\t48.1\t11.5\t", LineVerdict::NotUtf8},
        {"cut sequence at the end", "DE\t80331\tM\t\t\t\t\t\t\t48.1\t11.5\t\xe2\x82", LineVerdict::NotUtf8},
        {"NUL inside", std::string("DE\t80331\tM\0n\t\t\t\t\t\t\t48.1\t11.5\t", 27), LineVerdict::NotUtf8},
        {"bare CR inside", "DE\t80331\tM\rn\t\t\t\t\t\t\t48.1\t11.5\t", LineVerdict::NotUtf8},
        {"C1 quote (mended later)", "DZ\t10008\tIghil M\xc2\x92Halla\t\t\t\t\t\t\t36.2356\t4.0335\t",
         LineVerdict::Kept},
        {"four-byte UTF-8", "CN\t100000\t\xf0\xa0\x80\x80\t\t\t\t\t\t\t39.9\t116.4\t", LineVerdict::Kept},
        {"lower-case country", "fr\t75007\tParis\t\t\t\t\t\t\t48.8\t2.3\t", LineVerdict::BadCountry},
        {"three-letter country", "FRA\t75007\tParis\t\t\t\t\t\t\t48.8\t2.3\t", LineVerdict::BadCountry},
        {"no code", "FR\t \tParis\t\t\t\t\t\t\t48.8\t2.3\t", LineVerdict::NoPostalCode},
        {"no latitude", "FR\t75007\tParis\t\t\t\t\t\t\t\t2.3\t", LineVerdict::BadCoordinate},
        {"latitude 91", "FR\t75007\tParis\t\t\t\t\t\t\t91\t2.3\t", LineVerdict::BadCoordinate},
        {"longitude -180.5", "FR\t75007\tParis\t\t\t\t\t\t\t48.8\t-180.5\t", LineVerdict::BadCoordinate},
        {"decimal comma", "FR\t75007\tParis\t\t\t\t\t\t\t48,8\t2.3\t", LineVerdict::BadCoordinate},
        {"trailing text", "FR\t75007\tParis\t\t\t\t\t\t\t48.8N\t2.3\t", LineVerdict::BadCoordinate},
        {"nan", "FR\t75007\tParis\t\t\t\t\t\t\tnan\t2.3\t", LineVerdict::BadCoordinate},
        {"inf", "FR\t75007\tParis\t\t\t\t\t\t\t48.8\tinf\t", LineVerdict::BadCoordinate},
        {"hex", "FR\t75007\tParis\t\t\t\t\t\t\t0x30\t2.3\t", LineVerdict::BadCoordinate},
        {"zeros for no coordinate", "FR\t75007\tParis\t\t\t\t\t\t\t0\t0.0\t", LineVerdict::NullCoordinate},
        {"poles and antimeridian are fine", "AQ\t1\tPole\t\t\t\t\t\t\t-90\t180\t", LineVerdict::Kept},
        {"spaces and plus around numbers", "FR\t75007\tParis\t\t\t\t\t\t\t +48.8 \t 2.3\t",
         LineVerdict::Kept},
        {"too long", "FR\t75007\t" + std::string(5000, 'a') + "\t\t\t\t\t\t\t48.8\t2.3\t",
         LineVerdict::TooLong},
    };
    for (const LineCase &c : cases) {
        // A new record for each case, so no field is left over from the one before.
        DumpLine d;
        EXPECT_EQ(geocoder::parseLine(c.text, &d), c.verdict) << c.what;
    }
}

TEST(DumpLine, KeptLineGivesItsFields)
{
    DumpLine d;
    // The spaces around the code and the carriage return at the end must be gone from the fields.
    // The return stands after the last tab, so it would otherwise become the twelfth field.
    ASSERT_EQ(geocoder::parseLine(
                  "FR\t 75007 \tParis 07\tÎle-de-France\t11\tParis\t75\tParis\t751\t48.8565\t-2.321\t\r", &d),
              LineVerdict::Kept);
    EXPECT_EQ(d.countryCode, "FR");
    EXPECT_EQ(d.postalCode, "75007");
    EXPECT_EQ(d.placeName, "Paris 07");
    EXPECT_EQ(d.admin1, "Île-de-France");
    EXPECT_EQ(d.admin1Code, "11");
    EXPECT_EQ(d.admin2, "Paris");
    // Degrees times ten million: 48.8565 becomes 488565000 and -2.321 becomes -23210000. The
    // comparison is exact, so a product that lands just below the whole number has to be rounded,
    // not cut off.
    EXPECT_EQ(d.latitudeE7, 488565000);
    EXPECT_EQ(d.longitudeE7, -23210000);
}

TEST(DumpLine, SpecialCodesAreDropped)
{
    // Each dropped line has a near neighbour that must stay: "Apollo" beside "APO AA", the same
    // "APO AA" under another country, and a German line with the letters "BY" or no admin code
    // beside one with the number "02". The rules therefore depend on the country as well as on the
    // text.
    const std::vector<LineCase> cases = {
        {"CEDEX", line("FR", "75179 CEDEX 16", "Paris 16", "48.86", "2.27"), LineVerdict::FrenchSpecial},
        {"CEDEX overseas", line("RE", "97405 CEDEX", "Saint-Denis", "-20.9", "55.4"),
         LineVerdict::FrenchSpecial},
        {"military sector", line("FR", "75303 SP 07", "Paris 07", "48.86", "2.32"),
         LineVerdict::FrenchSpecial},
        {"air base", line("FR", "16109 AIR", "Cognac", "45.7", "-0.3"), LineVerdict::FrenchSpecial},
        {"French place", line("FR", "75007", "Paris 07", "48.86", "2.32"), LineVerdict::Kept},
        {"APO", line("US", "09001", "APO AA", "38.11", "15.66"), LineVerdict::UsMilitary},
        {"FPO", line("US", "96349", "FPO AP", "35.6", "139.7"), LineVerdict::UsMilitary},
        {"DPO", line("US", "09777", "DPO AE", "50.1", "8.6"), LineVerdict::UsMilitary},
        {"US place named like one", line("US", "12345", "Apollo", "40.5", "-79.5"), LineVerdict::Kept},
        {"APO elsewhere is a place", line("NG", "100001", "APO AA", "9.0", "7.4"), LineVerdict::Kept},
        {"German receiver", line("DE", "80313", "Stadtverwaltung", "48.13", "11.57", "Bavaria", "02"),
         LineVerdict::GermanReceiver},
        {"German place", line("DE", "80331", "München", "48.13", "11.57", "Bayern", "BY"), LineVerdict::Kept},
        {"German place, no admin code", line("DE", "87491", "Jungholz", "47.57", "10.44"), LineVerdict::Kept},
        {"numeric admin code elsewhere", line("AT", "1010", "Wien", "48.2", "16.37", "Wien", "09"),
         LineVerdict::Kept},
    };
    for (const LineCase &c : cases) {
        DumpLine d;
        // line() ends its text with a line feed, while readLine is given the bare line, as
        // readDump would hand it over.
        const std::string text = c.text.substr(0, c.text.size() - 1); // without its line feed
        EXPECT_EQ(geocoder::readLine(text, &d), c.verdict) << c.what;
        // With the rules off every one of these lines is kept, which proves that they are well
        // formed and that only the rules drop them.
        EXPECT_EQ(geocoder::readLine(text, &d, false), LineVerdict::Kept) << c.what << ", rules off";
    }
}

TEST(DumpText, C1ControlsBecomeWhatWindows1252Meant)
{
    // The bytes C2 92 are U+0092, a control character; in Windows-1252 the byte 92 is the right
    // single quote, U+2019, written E2 80 99 in UTF-8.
    EXPECT_EQ(geocoder::repairText("Ighil M\xc2\x92Halla"), "Ighil M\xe2\x80\x99Halla");
    // The two ends of the range: 80 is the euro sign and 9F is Y with diaeresis.
    EXPECT_EQ(geocoder::repairText("\xc2\x80 \xc2\x9f"), "\xe2\x82\xac \xc5\xb8");
    EXPECT_EQ(geocoder::repairText("\xc2\x81"), "\xc2\x81"); // no meaning: left alone
    // U+00A0, the no-break space, comes right after the range and is a real character, so it must
    // pass unchanged, as must the letters outside ASCII.
    EXPECT_EQ(geocoder::repairText("Île \xc2\xa0"), "Île \xc2\xa0");
}

// Collects what readDump delivers. Each view is copied into a string of its own, so the lines stay
// valid after the callback whatever buffer they pointed into.
std::vector<std::string> readAll(const std::string &path, bool *ok, std::string *error)
{
    std::vector<std::string> lines;
    *ok = geocoder::readDump(
        path, [&](std::string_view l) { lines.emplace_back(l); }, error);
    return lines;
}

TEST(DumpFile, EveryContainerGivesTheSameLines)
{
    geotest::TempDir dir;
    // The last line has no line feed, so a reader that hands over a line only on seeing one would
    // lose it.
    const std::string text = line("AD", "AD100", "Canillo", "42.5833", "1.6667") +
                             line("AD", "AD200", "Encamp", "42.5333", "1.6333") + "last line without a feed";
    const std::vector<std::string> expected = {line("AD", "AD100", "Canillo", "42.5833", "1.6667"),
                                               line("AD", "AD200", "Encamp", "42.5333", "1.6333"),
                                               "last line without a feed"};
    // readDump delivers lines without their line feeds, but line() adds one, so it is taken off
    // the expected text before comparing. A line that has none is left as it is.
    auto strip = [](std::vector<std::string> v) {
        for (std::string &s : v)
            if (!s.empty() && s.back() == '\n')
                s.pop_back();
        return v;
    };
    // The zip holds another text file before the dump, so taking the first entry would give the
    // wrong lines. The last file is gzip with no ending in its name, so the container has to be
    // known by its content.
    const std::vector<std::string> files = {
        geotest::writeText(dir.file("AD.txt"), text),
        geotest::writeGzip(dir.file("AD.txt.gz"), text),
        geotest::writeZip(dir.file("AD.zip"), {{"readme.txt", "not data\n"}, {"AD.txt", text}}),
        geotest::writeGzip(dir.file("named-anything"), text),
    };
    for (const std::string &f : files) {
        bool ok = false;
        std::string error;
        EXPECT_EQ(readAll(f, &ok, &error), strip(expected)) << f;
        EXPECT_TRUE(ok) << f << ": " << error;
    }
}

TEST(DumpFile, LongLinesAreCutNotStored)
{
    geotest::TempDir dir;
    // A line of 1,048,576 characters followed by a normal one. Gzip makes the file tiny, so the
    // size on disk says nothing about the length of a line.
    const std::string text = std::string(1 << 20, 'x') + "\n" + line("AD", "AD100", "Canillo", "42.5", "1.6");
    bool ok = false;
    std::string error;
    const auto lines = readAll(geotest::writeGzip(dir.file("long.gz"), text), &ok, &error);
    ASSERT_TRUE(ok) << error;
    // Exactly two lines: the rest of the long one must be skipped up to its line feed, not
    // delivered in further pieces.
    ASSERT_EQ(lines.size(), 2u);
    // What is left after the cut must still be long enough to be judged TooLong, or a shortened
    // line could pass as a good one. Null is passed for the record because only the verdict is
    // wanted.
    EXPECT_EQ(geocoder::parseLine(lines[0], nullptr), LineVerdict::TooLong);
    EXPECT_EQ(geocoder::parseLine(lines[1], nullptr), LineVerdict::Kept);
}

TEST(DumpFile, UnreadableDumpsSayWhy)
{
    geotest::TempDir dir;
    const std::string text = line("AD", "AD100", "Canillo", "42.5833", "1.6667");
    std::string gz;
    {
        // Makes a whole gzip file and reads its compressed bytes back, so that a case below can
        // cut them in half. The cut loses the end of the data and the trailer with the checksum
        // and length.
        geotest::writeGzip(dir.file("full.gz"), std::string(200000, 'a') + text);
        std::ifstream in(dir.file("full.gz"), std::ios::binary);
        gz.assign(std::istreambuf_iterator<char>(in), {});
    }
    struct Case {
        const char *what;
        std::string path;
        const char *says;
    };
    // The files are written while this list is being built, before any is read. "PK\x03\x04" is
    // the mark a zip entry starts with, so the broken file looks like a zip and must fail as one,
    // not be read as text. An empty name gives the directory itself. The messages for the missing
    // file and the folder are the usual POSIX error texts.
    const std::vector<Case> cases = {
        {"missing", dir.file("nothing-here.txt"), "No such file"},
        {"truncated gzip", geotest::writeText(dir.file("cut.gz"), gz.substr(0, gz.size() / 2)),
         "damaged gzip"},
        {"zip without a dump", geotest::writeZip(dir.file("empty.zip"), {{"readme.txt", "x\n"}}),
         "no .txt dump"},
        {"broken zip", geotest::writeText(dir.file("broken.zip"), "PK\x03\x04 and nothing else"),
         "not a readable zip"},
        {"a folder", dir.file(""), "Is a directory"},
    };
    for (const Case &c : cases) {
        // Starts at the opposite of what is expected, so the check below holds only if readAll
        // really stored a failure.
        bool ok = true;
        std::string error;
        readAll(c.path, &ok, &error);
        EXPECT_FALSE(ok) << c.what;
        EXPECT_NE(error.find(c.says), std::string::npos) << c.what << ": " << error;
    }
}

} // namespace
