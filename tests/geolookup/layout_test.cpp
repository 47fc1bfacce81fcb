// Input as people have it, in every layout the lookup reads, with the whole output expected; each
// case also cut into chunks of a record or a few bytes and read a byte at a time, on threads.
#include "LookupFixture.h"
#include "RecordSplitter.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using geocoder::lookup::ColumnChoice;
using geocoder::lookup::Field;
using lookuptest::lookUp;
using lookuptest::RunSetup;

namespace {

// The result rows below follow this order of columns, and a new column needs a cell in each of
// them.
const std::string kResultNames = "postal_code,locality,admin1,admin2,country_code,country,match,distance_km";
// The cases use the exact coordinates of the codes, hence the distance of 0.000.
const std::string kParis = "75007,Paris 07,Île-de-France,Paris,FR,France,nearest,0.000";
const std::string kNewYork = "10001,New York,New York,New York,US,United States,nearest,0.000";
// The locality has a comma and quotes of its own, so results must be quoted on output just as
// input cells are. The empty cell is admin2.
const std::string kSydney = "2000,\"Sydney, \"\"City\"\"\",New South Wales,,AU,Australia,nearest,0.000";
const std::string kReykjavik = "101,Reykjavík,Capital Region,,IS,Iceland,nearest,0.000";
// Eight cells: six empty address columns, the match, and an empty distance.
const std::string kNone = ",,,,,,none,";
const std::string kInvalid = ",,,,,,invalid,";

// One output row: its input cells as written out, then the results.
std::string row(const std::string &cells, const std::string &results)
{
    return cells + "," + results + "\r\n";
}

std::string header(const std::string &cells)
{
    return row(cells, kResultNames);
}

const std::string kMegabyte(1 << 20, 'x');
// Each piece is 8 bytes with a comma, a line break, two quotes and a semicolon, so 131072 of them
// make exactly 1048576 bytes. Any of these characters would split the field if the quotes around
// it were lost track of.
const std::string kQuotedMegabyte = [] {
    std::string text;
    while (text.size() < (1 << 20))
        text += "a,b\n\"c\";";
    return text;
}();
// Gives a field as it stands between quotes, so a"b becomes a""b; the caller adds the outer pair.
std::string doubledQuotes(const std::string &text)
{
    std::string out;
    for (char c : text)
        out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out;
}

struct LayoutCase {
    const char *name;
    std::vector<std::string> inputs;
    std::string expected;
    // Left empty, the lookup must find the columns by itself and write all result columns.
    RunSetup setup = {};
};

std::vector<LayoutCase> layoutCases()
{
    // With numbers, the first row is a header only if neither chosen cell is a number:
    // "n,Breite,Länge" is one, while "a,48.8566,north" is a data row with an invalid point.
    ColumnChoice secondAndThird{"2", "3"};
    RunSetup byNumber;
    byNumber.columns = secondAndThird;
    RunSetup byName;
    // Names outside those that the lookup knows by itself, so they have to be given. The second
    // also tests letters of more than one byte.
    byName.columns = {"Breite", "Länge"};
    RunSetup matchAndCode;
    // The output follows the order given here, with the match before the code, not the usual
    // column order.
    matchAndCode.fields = {Field::Match, Field::PostalCode};
    // Whatever the input's layout, the output has commas, "\r\n" and quotes only where a cell
    // needs them. Empty lines vanish. A short row is filled to the header's width, so "2" becomes
    // "2,,", and a longer row keeps its extra cells. A decimal comma counts only where the comma
    // is not the delimiter: a quoted "48,8566" is valid among semicolons and invalid among commas.
    // Names for latitude and longitude win over x and y, where x is the longitude.
    return {
        {"CommaWithHeader",
         {"id,lat,lon\n1,48.8566,2.3124\n2,40.7506,-73.9972\n"},
         header("id,lat,lon") + row("1,48.8566,2.3124", kParis) + row("2,40.7506,-73.9972", kNewYork)},
        {"TwoColumnsNoHeader",
         {"48.8566,2.3124\n-33.8688,151.2093\n"},
         row("48.8566,2.3124", kParis) + row("-33.8688,151.2093", kSydney)},
        {"SpreadsheetExportBomCrlfSemicolonsDecimalCommas",
         {"\xEF\xBB\xBFName;Latitude;Longitude\r\nEiffel;48,8566;2,3124\r\nOpera;40,7506;-73,9972\r\n"},
         header("Name,Latitude,Longitude") + row("Eiffel,\"48,8566\",\"2,3124\"", kParis) +
             row("Opera,\"40,7506\",\"-73,9972\"", kNewYork)},
        {"Tabs",
         {"lat\tlon\tnote\n48.8566\t2.3124\ta, b\n"},
         header("lat,lon,note") + row("48.8566,2.3124,\"a, b\"", kParis)},
        {"PipesLongitudeFirst",
         {"id|lng|lat\n7|2.3124|48.8566\n"},
         header("id,lng,lat") + row("7,2.3124,48.8566", kParis)},
        {"QuotesWithDelimitersAndNewlines",
         {"name,lat,lon\n\"Tour \"\"Eiffel\"\", Paris\nline "
          "two\",48.8566,2.3124\n\"plain\",\"40.7506\",\"-73.9972\"\n"},
         header("name,lat,lon") + row("\"Tour \"\"Eiffel\"\", Paris\nline two\",48.8566,2.3124", kParis) +
             row("plain,40.7506,-73.9972", kNewYork)},
        {"QuoteInsideUnquotedField",
         {"n,lat,lon\nab\"c,48.8566,2.3124\n"},
         header("n,lat,lon") + row("\"ab\"\"c\",48.8566,2.3124", kParis)},
        {"SwappedUpperCaseNames",
         {"LON;LAT\n2,3124;48,8566\n"},
         header("LON,LAT") + row("\"2,3124\",\"48,8566\"", kParis)},
        {"XAndY", {"x,y\n-21.9426,64.1466\n"}, header("x,y") + row("-21.9426,64.1466", kReykjavik)},
        {"LatBeforeY",
         {"y,x,lat,lng\n1,2,48.8566,2.3124\n"},
         header("y,x,lat,lng") + row("1,2,48.8566,2.3124", kParis)},
        {"EmptyAndShortRows",
         {"id,lat,lon\n\n1,48.8566,2.3124\n\r\n\n2\n3,40.7506\n,,\n4,40.7506,-73.9972\n"},
         header("id,lat,lon") + row("1,48.8566,2.3124", kParis) + row("2,,", kInvalid) +
             row("3,40.7506,", kInvalid) + row(",,", kInvalid) + row("4,40.7506,-73.9972", kNewYork)},
        {"LongerRowKeepsItsFields",
         {"lat,lon\n48.8566,2.3124,extra\n"},
         header("lat,lon") + row("48.8566,2.3124,extra", kParis)},
        {"NumbersOutOfRangeAndNotNumbers",
         {"lat,lon\n91,0\n-90.0001,0\n0,180.5\n90,-180\n1e5,2\nnan,2\ninf,2\n0x1p3,2\n,\n--1,2\n1.2.3,2\n"
          "\" 48.8566 \",\t2.3124\n+48.8566,+2.3124\n\"48,8566\",\"2,3124\"\n0,-30\n0." +
          std::string(330, '0') + "1,-30\n1" + std::string(400, '0') + ",2\n"},
         header("lat,lon") + row("91,0", kInvalid) + row("-90.0001,0", kInvalid) + row("0,180.5", kInvalid) +
             row("90,-180", kNone) + row("1e5,2", kInvalid) + row("nan,2", kInvalid) +
             row("inf,2", kInvalid) + row("0x1p3,2", kInvalid) + row(",", kInvalid) + row("--1,2", kInvalid) +
             row("1.2.3,2", kInvalid) + row(" 48.8566 ,\t2.3124", kParis) + row("+48.8566,+2.3124", kParis) +
             row("\"48,8566\",\"2,3124\"", kInvalid) + row("0,-30", kNone) +
             // Too small for a double is zero; hundreds of digits before the point are out of range.
             row("0." + std::string(330, '0') + "1,-30", kNone) +
             row("1" + std::string(400, '0') + ",2", kInvalid)},
        {"MegabyteFields",
         {"id,lat,lon,blob\n1,48.8566,2.3124," + kMegabyte + "\n2,40.7506,-73.9972,\"" +
          doubledQuotes(kQuotedMegabyte) + "\"\n"},
         header("id,lat,lon,blob") + row("1,48.8566,2.3124," + kMegabyte, kParis) +
             row("2,40.7506,-73.9972,\"" + doubledQuotes(kQuotedMegabyte) + "\"", kNewYork)},
        {"CarriageReturnsOnly",
         {"lat,lon\r48.8566,2.3124\r40.7506,-73.9972\r"},
         header("lat,lon") + row("48.8566,2.3124", kParis) + row("40.7506,-73.9972", kNewYork)},
        {"NoLineBreakAtTheEnd",
         {"lat,lon\n48.8566,2.3124"},
         header("lat,lon") + row("48.8566,2.3124", kParis)},
        {"UnclosedQuoteAtTheEnd",
         {"lat,lon,n\n48.8566,2.3124,\"open"},
         header("lat,lon,n") + row("48.8566,2.3124,open", kParis)},
        {"ColumnNumbersNoHeader",
         {"a,48.8566,2.3124\nb,-33.8688,151.2093\n"},
         row("a,48.8566,2.3124", kParis) + row("b,-33.8688,151.2093", kSydney),
         byNumber},
        {"ColumnNumbersWithHeader",
         {"n,Breite,Länge\nx,48.8566,2.3124\n"},
         header("n,Breite,Länge") + row("x,48.8566,2.3124", kParis),
         byNumber},
        {"ColumnNumbersFirstRowWithOneBadNumber",
         {"a,48.8566,north\nb,48.8566,2.3124\n"},
         row("a,48.8566,north", kInvalid) + row("b,48.8566,2.3124", kParis),
         byNumber},
        {"ColumnNames",
         {"Breite;Länge\n48,8566;2,3124\n"},
         header("Breite,Länge") + row("\"48,8566\",\"2,3124\"", kParis),
         byName},
        {"ChosenFields",
         {"lat,lon\n48.8566,2.3124\n0,-30\nx,y\n"},
         "lat,lon,match,postal_code\r\n48.8566,2.3124,nearest,75007\r\n0,-30,none,\r\nx,y,invalid,\r\n",
         matchAndCode},
        {"TwoInputsOneHeader",
         {"id;lat;lon\n1;48,8566;2,3124\n", "id,lat,lon\n2,40.7506,-73.9972\n"},
         header("id,lat,lon") + row("1,\"48,8566\",\"2,3124\"", kParis) +
             row("2,40.7506,-73.9972", kNewYork)},
        {"EmptyInputThenOne",
         {"", "lat,lon\n48.8566,2.3124\n"},
         header("lat,lon") + row("48.8566,2.3124", kParis)},
        {"EmptyInput", {""}, ""},
        {"OnlyEmptyLines", {"\n\r\n\n"}, ""},
        {"HeaderOnly", {"lat,lon\r\n"}, header("lat,lon")},
    };
}

class Layouts : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(Layouts, GiveTheExpectedOutput)
{
    const LayoutCase &c = GetParam();
    // The result must not depend on how the input is cut or read, so each case runs once for each
    // setting.
    struct Cut {
        unsigned threads;
        std::size_t chunkBytes, readPiece;
    };
    // Whole; a chunk per record, a byte a read; chunks of a few bytes and odd reads.
    for (const Cut cut : {Cut{1, std::size_t(1) << 18, std::string::npos}, Cut{3, 1, 1}, Cut{2, 16, 7}}) {
        // A copy, so the case's own columns and fields stay while the cut is changed.
        RunSetup setup = c.setup;
        setup.threads = cut.threads;
        // A size to aim for, not a cap: with 1 a chunk still has to hold a whole record, and a
        // megabyte field outgrows even the largest setting of 262144 bytes.
        setup.chunkBytes = cut.chunkBytes;
        // Reads of 1 or 7 bytes end inside quoted fields, between "\r" and "\n", and within
        // letters or the byte order mark, so state must carry over from one read to the next.
        setup.readPiece = cut.readPiece;
        const auto outcome = lookUp(c.inputs, setup);
        ASSERT_TRUE(outcome.ok) << outcome.error;
        // The three cuts share one test name, so the message says which of them failed.
        EXPECT_EQ(outcome.output, c.expected) << "threads " << cut.threads << ", chunks of " << cut.chunkBytes
                                              << ", reads of " << cut.readPiece;
    }
}

INSTANTIATE_TEST_SUITE_P(Lookup, Layouts, ::testing::ValuesIn(layoutCases()),
                         [](const auto &test) { return std::string(test.param.name); });

TEST(Lookup, CountsEachKindOfAnswer)
{
    // Five data rows: the Paris and New York points are nearest, 0;-30 is none, and 91;0 and x;y
    // are invalid. The header is not counted. A decimal point is accepted next to decimal commas
    // in the same file.
    const auto outcome = lookUp({"lat;lon\n48,8566;2,3124\n0;-30\n91;0\nx;y\n40.7506;-73.9972\n"});
    ASSERT_TRUE(outcome.ok) << outcome.error;
    EXPECT_EQ(outcome.counts.nearest, 2u);
    EXPECT_EQ(outcome.counts.none, 1u);
    EXPECT_EQ(outcome.counts.invalid, 2u);
    EXPECT_EQ(outcome.counts.area, 0u);
}

struct LayoutFailure {
    const char *name;
    std::string input;
    ColumnChoice columns;
    // A part of the error, chosen to show that it tells the user what is missing.
    std::string says;
};

class LayoutFailures : public ::testing::TestWithParam<LayoutFailure> {};

TEST_P(LayoutFailures, SayWhatToGive)
{
    RunSetup setup;
    setup.columns = GetParam().columns;
    const auto outcome = lookUp({GetParam().input}, setup);
    EXPECT_FALSE(outcome.ok);
    // The flag sets a layout the user can correct with options apart from other failures.
    EXPECT_TRUE(outcome.layoutFailure);
    EXPECT_NE(outcome.error.find(GetParam().says), std::string::npos) << outcome.error;
    // The layout is settled before anything is written, so not even a header comes out.
    EXPECT_EQ(outcome.output, "");
}

// Two bare columns would be taken as latitude and longitude, but three are ambiguous, so the first
// case must ask for the options. In the last case both numbers name column 1, which cannot hold
// the two coordinates.
INSTANTIATE_TEST_SUITE_P(
    Lookup, LayoutFailures,
    ::testing::Values(
        LayoutFailure{"ThreeColumnsNoHeader", "1,48.8566,2.3124\n", {}, "--lat COLUMN --lon COLUMN"},
        LayoutFailure{"LatitudeWithoutLongitude", "name,lat\nx,1\n", {}, "no longitude"},
        LayoutFailure{"HeaderOfOtherNames", "Breite,Länge\n1,2\n", {}, "names no latitude"},
        LayoutFailure{"NamedColumnMissing", "lat,lon\n1,2\n", {"Breite", "lon"}, "'Breite'"},
        LayoutFailure{"SameColumnTwice", "lat,lon\n1,2\n", {"1", "1"}, "same column"}),
    [](const auto &test) { return std::string(test.param.name); });

// The splitter must cut where the parser ends records, for any bytes: rows parsed chunk by chunk
// at its cuts are the rows of the whole.
TEST(RecordSplitter, CutsWhereTheParserEndsRecords)
{
    using geocoder::lookup::CsvParser;
    using geocoder::lookup::RecordSplitter;
    // Each piece gets a new parser and is finished by itself. A cut inside a quoted field or a
    // record therefore yields other rows than the whole text does.
    const auto rowsOf = [](const std::vector<std::string> &pieces) {
        std::vector<std::vector<std::string>> rows;
        for (const std::string &piece : pieces) {
            CsvParser parser(',', [&rows](const CsvParser::Row &r) { rows.push_back(r.fields()); });
            parser.parse(piece);
            parser.finish();
        }
        return rows;
    };
    // A fixed seed, so a failing text comes up again on the next run.
    std::mt19937 random(7);
    // Nearly every character matters to the format, so short texts are dense in odd quotes and
    // line breaks. The semicolon is plain text here, because the delimiter is the comma.
    const std::string alphabet = "a,\"\n\r;";
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        // From 0 to 39 characters, the empty text included.
        const int length = int(random() % 40);
        for (int i = 0; i < length; ++i)
            text += alphabet[random() % alphabet.size()];
        // Fed in random pieces, cut at the last record end seen after each.
        RecordSplitter splitter(',');
        std::vector<std::string> chunks;
        // cut is where the chunk in progress starts, and scanned is how much the splitter has
        // seen.
        std::size_t cut = 0, scanned = 0;
        while (scanned < text.size()) {
            const std::size_t piece = std::min<std::size_t>(text.size() - scanned, 1 + random() % 6);
            // The splitter keeps its quote state between calls, so the pieces must be fed in order
            // and without gaps. The result counts from the start of the piece and lies just past
            // the last record end in it.
            const std::size_t end = splitter.scan(std::string_view(text).substr(scanned, piece));
            if (end != RecordSplitter::npos) {
                // With cut 0, scanned 4 and end 2, the chunk is bytes 0 to 5 and the next one
                // starts at 6. A piece with no record end adds nothing, and the chunk goes on
                // growing.
                chunks.push_back(text.substr(cut, scanned + end - cut));
                cut = scanned + end;
            }
            scanned += piece;
        }
        // What follows the last record end, such as a last line with no break or an unclosed
        // quote. It may be empty, which parses to no rows.
        chunks.push_back(text.substr(cut));
        EXPECT_EQ(rowsOf(chunks), rowsOf({text})) << "input: " << ::testing::PrintToString(text);
        // With no complete record the result is npos, substr takes the whole text, and the checks
        // below are skipped. They are skipped too for a text that has no rows at all.
        const std::size_t first = geocoder::lookup::firstRecordEnd(text, ',');
        const auto firstRows = rowsOf({text.substr(0, first)});
        if (first != std::string::npos && !rowsOf({text}).empty()) {
            // Exactly one row: empty lines before the first record must be passed over with it,
            // not reported as its end.
            ASSERT_EQ(firstRows.size(), 1u) << ::testing::PrintToString(text);
            EXPECT_EQ(firstRows[0], rowsOf({text})[0]) << ::testing::PrintToString(text);
        }
    }
}

} // namespace
