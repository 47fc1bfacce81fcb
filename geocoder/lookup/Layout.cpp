/*
 * Works out how an input is laid out from a sample of its start: the delimiter, whether the first
 * row is a header, and which columns hold the coordinates. The delimiter comes first, because the
 * first row can only be split once it is known, and the header and columns are then judged from
 * that row. Columns chosen by the user take precedence over the known header names. What cannot be
 * settled is returned as a failure that quotes the first row, rather than guessed.
 */
#include "Layout.h"

#include "Decimal.h"

#include "CsvParser.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

namespace geocoder::lookup {

namespace {

constexpr std::size_t kSampleRows = 50;
// The order is one of preference, see columnNamed. The error messages in detectLayout repeat both
// lists and have to be changed with them.
constexpr std::array<std::string_view, 3> kLatitudeNames = {"lat", "latitude", "y"};
constexpr std::array<std::string_view, 5> kLongitudeNames = {"lon", "lng", "long", "longitude", "x"};

bool sameName(std::string_view a, std::string_view b)
{
    a = withoutBlanks(a);
    b = withoutBlanks(b);
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Folds ASCII letters only, whatever the locale: "LAT" equals "lat", while bytes of other
        // letters have to match exactly.
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

// The first column with the first of `names` that the header has.
template <std::size_t N>
std::optional<std::size_t> columnNamed(const std::vector<std::string> &header,
                                       const std::array<std::string_view, N> &names)
{
    // Names are the outer loop, so an earlier name beats an earlier column: in the header "y,lat"
    // the latitude is column 1, not column 0.
    for (std::string_view name : names)
        for (std::size_t i = 0; i < header.size(); ++i)
            if (sameName(header[i], name))
                return i;
    return std::nullopt;
}

std::vector<std::vector<std::string>> sampleRows(std::string_view sample, bool complete, char delimiter)
{
    std::vector<std::vector<std::string>> rows;
    CsvParser parser(delimiter, [&rows](const CsvParser::Row &row) {
        // Rows past the limit are still parsed but not stored.
        if (rows.size() < kSampleRows)
            rows.push_back(row.fields());
    });
    parser.parse(sample);
    // In a sample cut from a longer input the last row may be cut as well. Left unfinished, it
    // never reaches the handler, so its lower field count cannot make a good delimiter look
    // uneven.
    if (complete)
        parser.finish();
    return rows;
}

std::string joined(const std::vector<std::string> &fields, char delimiter)
{
    std::string out;
    for (const std::string &field : fields)
        out += (out.empty() ? "" : std::string(1, delimiter)) + field;
    // Keeps an error message readable when the first row is very long, as it is when a wrong file
    // has no line breaks.
    if (out.size() > 200)
        out = out.substr(0, 200) + "...";
    // A binary file's bytes stay off the terminal.
    for (char &c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '?';
    return out;
}

// A column given on the command line: a 1-based number or a header name.
struct Given {
    std::optional<std::size_t> number;
    std::string name;
};

Given given(const std::string &text)
{
    std::size_t number = 0;
    // The whole text has to be a number of at least 1: "3" gives index 2, while "0", "3a" and a
    // number too large for std::size_t are taken as names. A header made up of digits can thus
    // only be chosen by its position.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (ec == std::errc() && end == text.data() + text.size() && number >= 1)
        return {number - 1, {}};
    return {std::nullopt, text};
}

std::string_view delimiterName(char delimiter)
{
    switch (delimiter) {
    case ',':
        return "','";
    case ';':
        return "';'";
    case '\t':
        return "tab";
    case '|':
        return "'|'";
    default:
        return "the delimiter";
    }
}

} // namespace

std::size_t byteOrderMarkLength(std::string_view bytes)
{
    // The length lets a caller skip the mark, which would otherwise stick to the first field and
    // spoil its match as a name or number. Input shorter than three bytes gives 0.
    return bytes.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
}

char guessDelimiter(std::string_view sample, bool complete)
{
    // Of the candidates that split evenly the last one here wins: the comma only when nothing
    // else does. With none even, the most fields in the first row, the comma first on a tie.
    constexpr std::array<char, 4> candidates = {',', '|', ';', '\t'};
    char even = 0;
    char widest = ',';
    std::size_t widestWidth = 1;
    for (char candidate : candidates) {
        const auto rows = sampleRows(sample, complete, candidate);
        if (rows.empty())
            continue;
        const std::size_t width = rows.front().size();
        // A width of 1 does not count as even, since a character that never occurs splits all rows
        // into one field. For rows like "48,85;2,35" the comma gives 3 fields each and the
        // semicolon 2 each; both are even, and the semicolon wins as the later candidate.
        if (width >= 2 &&
            std::all_of(rows.begin(), rows.end(), [width](const auto &row) { return row.size() == width; }))
            even = candidate;
        else if (width > widestWidth) {
            widest = candidate;
            widestWidth = width;
        }
    }
    return even ? even : widest;
}

std::vector<std::string> firstRow(std::string_view bytes, char delimiter)
{
    std::vector<std::string> fields;
    bool seen = false;
    CsvParser parser(delimiter, [&](const CsvParser::Row &row) {
        // Only the first row is copied; the others are parsed and ignored.
        if (!seen)
            fields = row.fields();
        seen = true;
    });
    parser.parse(bytes);
    // Called even for a cut sample, so that a first row longer than the sample, or one without a
    // line break, is still seen.
    parser.finish();
    return fields;
}

Expected<Layout> detectLayout(std::string_view sample, bool complete, char delimiter,
                              const ColumnChoice &columns)
{
    Layout layout;
    // A delimiter of 0 asks for the guess.
    layout.delimiter = delimiter ? delimiter : guessDelimiter(sample, complete);
    const std::vector<std::string> first = firstRow(sample, layout.delimiter);
    if (first.empty()) {
        // No row at all is a result, not a failure: the caller has to test this flag before using
        // the width or the columns.
        layout.empty = true;
        return layout;
    }
    layout.width = first.size();
    // Tells data from names: true when the first row has this column and its text reads as a
    // coordinate. It depends on the delimiter being set already.
    const auto number = [&](std::size_t column) {
        return column < first.size() && readCoordinate(first[column], layout.decimalComma()).has_value();
    };
    const std::string shown = " (the first row: " + joined(first, layout.delimiter) + ")";

    if (!columns.latitude.empty()) {
        const Given lat = given(columns.latitude), lon = given(columns.longitude);
        // "--lat 2 --lon 3" on "Paris,48.85,2.35" gives columns 1 and 2; both read as numbers, so
        // the row is data. On "city,a,b" neither does, so it is a header.
        if (lat.number && lon.number) {
            layout.latitudeColumn = *lat.number;
            layout.longitudeColumn = *lon.number;
            // A header holds names where the coordinates would be; a first row with one bad
            // coordinate is still a row.
            layout.header = !number(*lat.number) && !number(*lon.number);
        } else {
            // A column given by name can only be found in a header, so the first row is taken as
            // one even if the other column was given by number.
            layout.header = true;
            struct Wanted {
                const Given *given;
                std::size_t *column;
                const char *option;
            };
            for (const Wanted &wanted : {Wanted{&lat, &layout.latitudeColumn, "--lat"},
                                         Wanted{&lon, &layout.longitudeColumn, "--lon"}}) {
                if (wanted.given->number) {
                    *wanted.column = *wanted.given->number;
                    continue;
                }
                const std::string &name = wanted.given->name;
                // Of several columns with this name the first is taken.
                const auto found = std::find_if(first.begin(), first.end(),
                                                [&name](const auto &f) { return sameName(f, name); });
                if (found == first.end())
                    return failure(std::string(wanted.option) + " names the column '" + name +
                                   "', which the header does not have" + shown);
                *wanted.column = std::size_t(found - first.begin());
            }
        }
        // Checked after names have become indexes, so a name and a number for the same column are
        // caught too.
        if (layout.latitudeColumn == layout.longitudeColumn)
            return failure("--lat and --lon name the same column");
    } else {
        const auto lat = columnNamed(first, kLatitudeNames);
        const auto lon = columnNamed(first, kLongitudeNames);
        if (lat && lon) {
            layout.header = true;
            layout.latitudeColumn = *lat;
            layout.longitudeColumn = *lon;
        } else if (lat || lon) {
            return failure(
                std::string("the header has a ") + (lat ? "latitude" : "longitude") + " column but no " +
                (lat ? "longitude (lon, lng, long, longitude, x)" : "latitude (lat, latitude, y)") +
                " column: give both with --lat COLUMN --lon COLUMN" + shown);
        } else if (first.size() == 2 && (number(0) || number(1))) {
            // One readable coordinate is enough, so a first row with one bad value still counts as
            // data. The column indexes keep the values Layout starts with.
            layout.header = false; // latitude,longitude with no header: the window's own format
        } else if (number(0) || number(1) || first.size() < 2) {
            return failure(
                "with no header naming them, the coordinate columns must be given with --lat COLUMN "
                "--lon COLUMN (1-based numbers)" +
                shown + "; the delimiter read is " + std::string(delimiterName(layout.delimiter)) +
                " (--delimiter to choose another)");
        } else {
            return failure("the header names no latitude (lat, latitude, y) and longitude (lon, lng, long, "
                           "longitude, x) columns: give them with --lat COLUMN --lon COLUMN" +
                           shown + "; the delimiter read is " + std::string(delimiterName(layout.delimiter)) +
                           " (--delimiter to choose another)");
        }
    }
    // Without a header the list is not filled, and the first row is left to be looked up like the
    // others.
    if (layout.header)
        layout.headerFields = first;
    return layout;
}

// Empty when the text is not a number. The range is not checked here: 95 is returned as it is, and
// ChunkLookup::row turns it down as a latitude.
std::optional<double> readCoordinate(std::string_view text, bool decimalComma)
{
    return readDecimal(withoutBlanks(text), decimalComma);
}

} // namespace geocoder::lookup
