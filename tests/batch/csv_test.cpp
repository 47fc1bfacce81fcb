// The pure parts of a batch run: decoding, pieces, pairs, the line count, the bar's arithmetic.
#include "PureHelpers.h"
#include "batch/Csv.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace marlet;
using namespace marlet::batch;
using marlet::test::csvPieces;
using namespace std::literals;

namespace {

// Copies UTF-16 units into a QString by explicit length. QChar wraps a single 16-bit unit, so the
// data can be reinterpreted in place, and a NUL inside the view is kept as text instead of ending
// the string.
QString u16(std::u16string_view s)
{
    return QString(reinterpret_cast<const QChar *>(s.data()), static_cast<qsizetype>(s.size()));
}

// Builds the expected list in order and keeps empty items, since the piece tests compare the
// number and position of empty pieces too.
QStringList list(std::initializer_list<std::u16string_view> items)
{
    QStringList out;
    for (std::u16string_view item : items)
        out.append(u16(item));
    return out;
}

// ---- Pieces -------------------------------------------------------------------------------

struct PiecesCase {
    const char *name;
    std::u16string_view text;
    // The list does not own its items: the backing array lives as long as the table element
    // initialised from the braces. A copy of a row shares that array and must not outlive the
    // table.
    std::initializer_list<std::u16string_view> pieces;
};

// Expected pieces number one more than the cutting characters, so the CR LF row with four of them
// gives five pieces. The row with a NUL needs the sv suffix, because a plain literal converts to a
// view that stops at the first NUL. An octal escape takes at most three digits, so \0003 is NUL
// followed by the digit 3.
const PiecesCase piecesCases[] = {
    {"two LF lines leave an empty last piece", u"12.5,45.3\n13.1,44.0\n", {u"12.5,45.3", u"13.1,44.0", u""}},
    {"CR LF leaves an empty piece per ending",
     u"12.5,45.3\r\n13.1,44.0\r\n",
     {u"12.5,45.3", u"", u"13.1,44.0", u"", u""}},
    {"blank lines stay as empty pieces", u"\n1,2\n\n\n3,4", {u"", u"1,2", u"", u"", u"3,4"}},
    {"empty text is one empty piece", u"", {u""}},
    {"no separator is one piece", u"1,2,3", {u"1,2,3"}},
    {"spaces are kept", u"  1 , 2  \n   ", {u"  1 , 2  ", u"   "}},
    {"LF", u"a\nb", {u"a", u"b"}},
    {"VT", u"a\vb", {u"a", u"b"}},
    {"FF", u"a\fb", {u"a", u"b"}},
    {"CR", u"a\rb", {u"a", u"b"}},
    {"NEL", u"a\u0085b", {u"a", u"b"}},
    {"LINE SEPARATOR", u"a\u2028b", {u"a", u"b"}},
    {"PARAGRAPH SEPARATOR", u"a\u2029b", {u"a", u"b"}},
    {"a separator alone gives two empty pieces", u"\u2029", {u"", u""}},
    {"every separator in a row", u"\n\v\f\r\u0085\u2028\u2029", {u"", u"", u"", u"", u"", u"", u"", u""}},
    {"tab, NUL and other controls do not cut",
     u"1\t,2\0003\u001c4\u00a05"sv,
     {u"1\t,2\0003\u001c4\u00a05"sv}},
    {"a surrogate pair stays whole", u"\U0001F600,1\n2", {u"\U0001F600,1", u"2"}},
};

TEST(CsvPieces, CutAtEachNewlineCharacterOnItsOwn)
{
    for (const PiecesCase &c : piecesCases) {
        // Adds the row's name to any failure reported inside this iteration, as all rows share the
        // same assertion lines.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(csvPieces(u16(c.text)), list(c.pieces));
        // A run walks the pieces without making them; the bar's maximum is their count.
        EXPECT_EQ(csvPieceCount(u16(c.text)), static_cast<qsizetype>(c.pieces.size()));
    }
}

// ---- Pairs --------------------------------------------------------------------------------

struct PairCase {
    const char *name;
    std::u16string_view piece;
    // nullopt marks a piece that yields no pair. A present pair may still hold empty fields, so
    // the two outcomes must stay distinct.
    std::optional<std::pair<std::u16string_view, std::u16string_view>> pair;
};

// The deciding rule is exactly one U+002C comma. \"1,2,3\" has two and gives nothing, while \",\"
// has one and gives two empty fields. Quoting, trimming and number checks play no part, which is
// why a header row passes as a pair.
const PairCase pairCases[] = {
    {"plain pair", u"12.5,45.3", {{u"12.5", u"45.3"}}},
    {"three fields", u"1,2,3", std::nullopt},
    {"two commas only", u",,", std::nullopt},
    {"no comma", u"12.5 45.3", std::nullopt},
    {"empty piece", u"", std::nullopt},
    {"spaces only", u"    ", std::nullopt},
    {"empty latitude", u",45.3", {{u"", u"45.3"}}},
    {"empty longitude", u"12.5,", {{u"12.5", u""}}},
    {"a lone comma", u",", {{u"", u""}}},
    {"spaces around the comma are kept", u" 12.5 , 45.3 ", {{u" 12.5 ", u" 45.3 "}}},
    {"tabs are kept", u"\t12.5,\t45.3\t", {{u"\t12.5", u"\t45.3\t"}}},
    {"quotes are kept", u"\"12.5\",\"45.3\"", {{u"\"12.5\"", u"\"45.3\""}}},
    {"a quoted comma is still a comma", u"\"12,5\",45.3", std::nullopt},
    {"a header is a pair", u"latitude,longitude", {{u"latitude", u"longitude"}}},
    {"NUL is an ordinary character", u"1\0002,3"sv, {{u"1\0002"sv, u"3"}}},
    {"non-numeric text is not checked", u"north,\U0001F600", {{u"north", u"\U0001F600"}}},
    {"a full-width comma is not a comma", u"1\uFF0C2", std::nullopt},
};

TEST(CsvPair, ExactlyTwoFieldsTakenCharacterForCharacter)
{
    for (const PairCase &c : pairCases) {
        SCOPED_TRACE(c.name);
        const std::optional<CoordinatePair> got = csvPair(u16(c.piece));
        // Must be fatal: once both sides agree on presence, checking got alone is enough to
        // dereference c.pair below. A mismatch ends the whole test, so later rows are not run.
        ASSERT_EQ(got.has_value(), c.pair.has_value());
        if (got) {
            EXPECT_EQ(got->latitude, u16(c.pair->first));
            EXPECT_EQ(got->longitude, u16(c.pair->second));
        }
    }
}

TEST(CsvPair, EachSeparatorAloneInAFileLeavesOnlySkippedPieces)
{
    for (char16_t sep : {u'\n', u'\v', u'\f', u'\r', u'\u0085', u'\u2028', u'\u2029'}) {
        // The cast makes the trace show the code unit as a decimal number, for example 8232 for
        // U+2028.
        SCOPED_TRACE(static_cast<int>(sep));
        const QStringList pieces = csvPieces(QString(QChar(sep)));
        ASSERT_EQ(pieces.size(), 2);
        for (const QString &p : pieces) {
            EXPECT_FALSE(csvPair(p));
        }
        // Between two pairs it cuts them apart.
        const QStringList two = csvPieces(QStringLiteral("1,2") + QChar(sep) + QStringLiteral("3,4"));
        // Stops the test before two[0] and two[1] could index past the end of a shorter list.
        ASSERT_EQ(two.size(), 2);
        EXPECT_TRUE(csvPair(two[0]));
        EXPECT_TRUE(csvPair(two[1]));
    }
}

// ---- Decoding -----------------------------------------------------------------------------

struct DecodeCase {
    const char *name;
    QByteArray bytes;
    // nullopt means the bytes are rejected as a whole. An empty file is valid and gives a present,
    // empty text.
    std::optional<std::u16string_view> text;
};

TEST(DecodeCsvText, StrictUtf8WithALeadingByteOrderMarkDropped)
{
    // Some literals are split because a hex escape swallows every hex digit after it: \xBF
    // followed directly by 1 would be read as one oversized escape. The NUL row passes its length,
    // 4, since the plain constructor stops at the first NUL. Among the rejected rows, C0 AF would
    // decode to 2F, a slash that fits in one byte, ED A0 80 to the surrogate D800, and F4 90 80 80
    // to 110000, one past the last code point.
    const DecodeCase cases[] = {
        {"plain ASCII", QByteArray("12.5,45.3\n"), u"12.5,45.3\n"},
        {"empty file", QByteArray(), u""},
        {"BOM dropped",
         QByteArray("\xEF\xBB\xBF"
                    "1,2"),
         u"1,2"},
        {"BOM alone", QByteArray("\xEF\xBB\xBF"), u""},
        {"only the first BOM dropped",
         QByteArray("\xEF\xBB\xBF\xEF\xBB\xBF"
                    "1"),
         u"\uFEFF1"},
        {"BOM inside stays", QByteArray("1\xEF\xBB\xBF,2"), u"1\uFEFF,2"},
        {"multi-byte text", QByteArray("\xC3\xA9,\xE2\x80\xA8,\xF0\x9F\x98\x80"),
         u"\u00E9,\u2028,\U0001F600"},
        {"NUL bytes are valid", QByteArray("1\0,2", 4), u"1\0,2"sv},
        {"a lone continuation byte", QByteArray("1,\x80"), std::nullopt},
        {"Latin-1 byte", QByteArray("caf\xE9,1"), std::nullopt},
        {"truncated sequence at the end", QByteArray("1,2\xE2\x82"), std::nullopt},
        {"overlong two-byte slash", QByteArray("\xC0\xAF"), std::nullopt},
        {"overlong two-byte NUL", QByteArray("\xC0\x80"), std::nullopt},
        {"overlong three-byte", QByteArray("\xE0\x80\xAF"), std::nullopt},
        {"overlong four-byte", QByteArray("\xF0\x80\x80\xAF"), std::nullopt},
        {"UTF-16 surrogate encoded", QByteArray("\xED\xA0\x80"), std::nullopt},
        {"above U+10FFFF", QByteArray("\xF4\x90\x80\x80"), std::nullopt},
        {"F5 lead byte", QByteArray("\xF5\x80\x80\x80"), std::nullopt},
        {"BOM then invalid", QByteArray("\xEF\xBB\xBF\xFF"), std::nullopt},
        {"a broken BOM is invalid", QByteArray("\xEF\xBB"), std::nullopt},
    };
    for (const DecodeCase &c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<QString> got = decodeCsvText(c.bytes);
        // Guards the dereference of c.text below, as a present result is compared only when a text
        // is expected.
        ASSERT_EQ(got.has_value(), c.text.has_value());
        if (got) {
            EXPECT_EQ(*got, u16(*c.text));
        }
    }
}

// ---- Line count ---------------------------------------------------------------------------

struct CountCase {
    const char *name;
    std::u16string_view text;
    quint32 lines;
};

// Line ends differ from the piece cuts above: VT and FF do not count, and CR LF counts once. The
// text \"\\r\\n\" is therefore one line here but three pieces there.
const CountCase countCases[] = {
    {"empty", u"", 0},
    {"one LF", u"\n", 1},
    {"LF then one result line", u"\n101 <Lat:1 Lon:2>", 2},
    {"LF, two lines", u"\na\nb", 3},
    {"unterminated single line", u"abc", 1},
    {"terminated single line", u"abc\n", 1},
    {"CR LF is one terminator", u"a\r\nb", 2},
    {"CR LF alone", u"\r\n", 1},
    {"LF CR is two", u"\n\r", 2},
    {"CR CR is two", u"\r\r", 2},
    {"lone CR", u"a\rb", 2},
    {"NEL ends a line", u"a\u0085b", 2},
    {"LINE SEPARATOR ends a line", u"a\u2028b", 2},
    {"PARAGRAPH SEPARATOR ends a line", u"a\u2029b", 2},
    {"VT does not", u"a\vb", 1},
    {"FF does not", u"a\fb", 1},
    {"a blank is one line", u" ", 1},
    {"blank, LF, line (a single lookup's text)", u" \nline", 2},
    {"surrogate pairs count as text", u"\U0001F600\n\U0001F600", 2},
};

// A last line adds one only if text follows the final terminator, so \"abc\" and \"abc\\n\" both
// count 1, and empty text counts 0.
TEST(CountLines, TerminatorsPlusAnUnterminatedLastLine)
{
    for (const CountCase &c : countCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(countLines(u16(c.text)), c.lines);
    }
}

TEST(CountLines, ManyLinesOfABatch)
{
    QString text;
    for (int i = 0; i < 10'000; ++i)
        text += QStringLiteral("\n101 <Lat:1 Lon:2>");
    // Each result is preceded by its LF, so the text opens with a blank line: 10,000 terminators
    // plus the unterminated last result.
    EXPECT_EQ(countLines(text), 10'001u);
}

// ---- Progress arithmetic ------------------------------------------------------------------

// Walks the bar as a run does: the value read back before each advance.
double advancedTimes(double start, int times)
{
    double value = start;
    for (int i = 0; i < times; ++i)
        value = static_cast<double>(progressAdvanced(value));
    return value;
}

TEST(Progress, ExactUpToTwoToTheTwentyFour)
{
    constexpr qint32 limit = 16'777'216; // 2^24
    for (qint32 count : {0, 1, 3, 5, 1'000'001, limit - 2, limit - 1, limit}) {
        EXPECT_EQ(static_cast<double>(progressMaximum(count)), static_cast<double>(count)) << count;
    }
    EXPECT_EQ(advancedTimes(0.0, 3), 3.0);
    // Starts at 16,777,213 and lands on the limit itself, covering the last steps that are still
    // exact.
    EXPECT_EQ(advancedTimes(limit - 3.0, 3), static_cast<double>(limit));
    // Every advance below the limit moves by exactly one.
    for (double v : {0.0, 1.0, 4095.0, 1'000'000.0, limit - 1.0}) {
        EXPECT_EQ(static_cast<double>(progressAdvanced(v)), v + 1.0) << v;
    }
}

// Past 2^24 single precision has no odd integers: counts round to even, and an advance from
// 2^24 rounds back to 2^24, so the bar stalls there while the end still fills it to its maximum.
TEST(Progress, AboveTwoToTheTwentyFourSinglePrecisionRounds)
{
    constexpr double limit = 16'777'216.0;
    EXPECT_EQ(static_cast<double>(progressMaximum(16'777'217)), limit);
    EXPECT_EQ(static_cast<double>(progressMaximum(16'777'218)), limit + 2);
    EXPECT_EQ(static_cast<double>(progressMaximum(16'777'219)), limit + 4);
    EXPECT_EQ(static_cast<double>(progressAdvanced(limit)), limit);
    EXPECT_EQ(advancedTimes(limit, 1000), limit);
    // 16,777,218 plus one is again a tie and rounds up, so an advance from here moves by two
    // instead of stalling.
    EXPECT_EQ(static_cast<double>(progressAdvanced(limit + 2)), limit + 4);
    // Just below 2^31 the spacing is 128, so the largest qint32 rounds up to 2^31. The comparison
    // is made in double because that value no longer fits a qint32.
    EXPECT_EQ(static_cast<double>(progressMaximum(2'147'483'647)), 2'147'483'648.0);
}

// The seven-digit count shows that no group separators or exponent appear, and the count of 1 pins
// the unchanged plural.
TEST(SavedLinesStatus, CountAsADecimalIntegerAndTheWordLinesAlways)
{
    EXPECT_EQ(savedLinesStatus(0), QStringLiteral("Status: 0 lines saved to Desktop"));
    EXPECT_EQ(savedLinesStatus(1), QStringLiteral("Status: 1 lines saved to Desktop"));
    EXPECT_EQ(savedLinesStatus(3), QStringLiteral("Status: 3 lines saved to Desktop"));
    EXPECT_EQ(savedLinesStatus(1'000'001), QStringLiteral("Status: 1000001 lines saved to Desktop"));
}

} // namespace
