/*
 * Turns a chunk of input records into output rows in three passes. The parser first calls row for
 * each record, which stores the rewritten cells and, for a usable point, a sort key; the points
 * are then looked up in key order, and the output is finally put together in the rows' own order.
 * Cells and results gather in two shared strings, and each row remembers its place in them by
 * offset, since growing a string may move its bytes. All of this state belongs to one run, which
 * clears it before parsing.
 */
#include "ChunkLookup.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

namespace geocoder::lookup {

namespace {

// RFC 4180's line break.
constexpr std::string_view kLineEnd = "\r\n";

// Every output cell goes through here: a table lookup a byte is cheaper than four comparisons.
constexpr std::array<bool, 256> kQuoted = [] {
    std::array<bool, 256> quoted{};
    for (unsigned char c : {',', '"', '\n', '\r'})
        quoted[c] = true;
    return quoted;
}();

bool needsQuotes(std::string_view cell)
{
    for (char c : cell)
        if (kQuoted[static_cast<unsigned char>(c)])
            return true;
    return false;
}

// Writes kilometres with three decimals, so 1500 metres becomes "1.500". std::to_chars ignores the
// locale, so the decimal sign is a point and the cell needs no quotes; 32 bytes are ample for a
// distance on the Earth.
void appendDistance(std::string &out, double metres)
{
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, metres / 1000, std::chars_format::fixed, 3);
    out.append(text, result.ptr);
}

} // namespace

Counts &Counts::operator+=(const Counts &other)
{
    area += other.area;
    nearest += other.nearest;
    none += other.none;
    invalid += other.invalid;
    return *this;
}

void appendCell(std::string &out, std::string_view cell)
{
    if (!needsQuotes(cell)) {
        out.append(cell);
        return;
    }
    out += '"';
    for (char c : cell) {
        // A quote is written twice, so the cell a"b comes out as "a""b".
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
}

void appendHeader(std::string &out, const std::vector<std::string> &headerFields, std::size_t width,
                  const std::vector<Field> &fields)
{
    // Runs to the larger of the two sizes: three names at a width of five give two empty names,
    // and a header longer than the width is not cut.
    for (std::size_t i = 0; i < std::max(width, headerFields.size()); ++i) {
        if (i > 0)
            out += ',';
        if (i < headerFields.size())
            appendCell(out, headerFields[i]);
    }
    for (Field field : fields) {
        out += ',';
        // Written without appendCell, so a field's name must not contain a character that needs
        // quoting.
        out.append(fieldName(field));
    }
    out.append(kLineEnd);
}

ChunkLookup::ChunkLookup(const PostalIndex &index, std::vector<Field> fields)
    : index_(index), fields_(std::move(fields)), parser_(',', [this](const CsvParser::Row &r) { row(r); })
{
}

void ChunkLookup::run(std::string_view records, const Layout &layout, std::size_t width, std::string &out,
                      Counts &counts)
{
    // Only borrowed: row reads the layout through this pointer while parsing, so it has to outlive
    // this call and no more.
    layout_ = &layout;
    width_ = width;
    rows_.clear();
    cells_.clear();
    results_.clear();
    order_.clear();
    parser_.setDelimiter(layout.delimiter);
    parser_.parse(records);
    // Hands over a last record without a line break and resets the parser, so that nothing of this
    // chunk leaks into the next.
    parser_.finish();

    // Points are looked up in the order of a curve through space rather than the rows': near
    // points then follow each other, and the index's pages and cache lines that one point brings
    // in serve the next ones too. The rows keep their order in the output.
    std::sort(order_.begin(), order_.end());
    for (const auto &[key, i] : order_) {
        Row &r = rows_[i];
        // One answer is enough, as a row has room for the best result alone.
        const std::vector<Answer> answers = index_.answer(r.latitude, r.longitude, 1);
        r.resultStart = results_.size();
        appendResult(results_, answers.empty() ? nullptr : &answers.front(), true, counts);
        r.resultEnd = results_.size();
    }
    // The result columns of an unusable row are the same for all such rows, so they are built
    // once. With a postal code and a match column they read ",,invalid". The counts passed are a
    // dummy: these rows are counted at the end.
    std::string invalid;
    Counts unused;
    appendResult(invalid, nullptr, false, unused);

    out.reserve(out.size() + cells_.size() + results_.size() +
                rows_.size() * (invalid.size() + kLineEnd.size()));
    // Cells lie in row order, so each row's cells start where the previous row's ended. Results
    // lie in lookup order, which is why they need both a start and an end.
    std::size_t cellsStart = 0;
    for (const Row &r : rows_) {
        out.append(cells_, cellsStart, r.cellsEnd - cellsStart);
        cellsStart = r.cellsEnd;
        if (r.valid)
            out.append(results_, r.resultStart, r.resultEnd - r.resultStart);
        else
            out.append(invalid);
        out.append(kLineEnd);
    }
    // Only usable rows have an entry in order_: 10 rows with 7 entries add 3.
    counts.invalid += rows_.size() - order_.size();
}

namespace {

// Where a point lies on a Z-order curve over a grid of 65536 by 65536 cells (about 600 by 300 m
// at the equator): points near each other are mostly near on the curve.
std::uint32_t curveKey(double latitude, double longitude)
{
    // Moves the 16 low bits of v apart so that a zero follows each: binary 11 becomes 0101.
    // Longitude then takes the even bits and latitude the odd ones, so x = 3 and y = 1 give 5 | 2
    // = 7.
    const auto spread = [](std::uint32_t v) {
        v = (v | (v << 8)) & 0x00FF00FFu;
        v = (v | (v << 4)) & 0x0F0F0F0Fu;
        v = (v | (v << 2)) & 0x33333333u;
        v = (v | (v << 1)) & 0x55555555u;
        return v;
    };
    // Needs a longitude within 180 and a latitude within 90 degrees, which row checks first. The
    // largest value is then 65535, which still fits the 16 bits that spread can handle.
    const auto x = std::uint32_t((longitude + 180) / 360 * 65535);
    const auto y = std::uint32_t((latitude + 90) / 180 * 65535);
    return spread(x) | (spread(y) << 1);
}

} // namespace

void ChunkLookup::row(const CsvParser::Row &row)
{
    const std::size_t columns = row.size();
    for (std::size_t i = 0; i < columns; ++i) {
        if (i > 0)
            cells_ += ',';
        appendCell(cells_, row[i]);
    }
    for (std::size_t i = columns; i < width_; ++i)
        cells_ += ',';

    const Layout &layout = *layout_;
    std::optional<double> latitude, longitude;
    // Row's operator[] does no bounds check of its own, so a row too short to hold both columns is
    // kept from it here and comes out as invalid.
    if (layout.latitudeColumn < columns && layout.longitudeColumn < columns) {
        latitude = readCoordinate(row[layout.latitudeColumn], layout.decimalComma());
        longitude = readCoordinate(row[layout.longitudeColumn], layout.decimalComma());
    }
    Row r;
    r.cellsEnd = cells_.size();
    // The comparisons are false for NaN, so it counts as invalid too. Both limits themselves are
    // allowed.
    r.valid = latitude && longitude && std::fabs(*latitude) <= 90 && std::fabs(*longitude) <= 180;
    if (r.valid) {
        r.latitude = *latitude;
        r.longitude = *longitude;
        order_.emplace_back(curveKey(r.latitude, r.longitude), std::uint32_t(rows_.size()));
    }
    rows_.push_back(r);
}

void ChunkLookup::appendResult(std::string &out, const Answer *best, bool valid, Counts &counts) const
{
    if (valid) {
        if (!best)
            ++counts.none;
        else if (best->match == Match::Area)
            ++counts.area;
        else
            ++counts.nearest;
    }
    for (Field field : fields_) {
        out += ',';
        if (field == Field::Match) {
            // Tests valid before best, because a null best occurs both for an unusable row and for
            // a good point without an answer.
            out.append(!valid ? "invalid" : !best ? "none" : best->match == Match::Area ? "area" : "nearest");
            continue;
        }
        if (!best)
            continue;
        const PostalPlace &place = best->place;
        switch (field) {
        case Field::PostalCode:
            appendCell(out, place.postalCode);
            break;
        case Field::Locality:
            appendCell(out, place.placeName);
            break;
        case Field::Admin1:
            appendCell(out, place.admin1);
            break;
        case Field::Admin2:
            appendCell(out, place.admin2);
            break;
        case Field::CountryCode:
            appendCell(out, place.countryCode);
            break;
        case Field::Country:
            // As the service names it: by its code when the index has no name for it.
            appendCell(out, place.countryName.empty() ? place.countryCode : place.countryName);
            break;
        case Field::DistanceKm:
            // The column stays empty for an area match, though its answer carries a distance to
            // the code's centre as well.
            if (best->match == Match::Nearest)
                appendDistance(out, best->distanceMetres);
            break;
        // Handled before the switch; listed so that the switch names this field too.
        case Field::Match:
            break;
        }
    }
}

} // namespace geocoder::lookup
