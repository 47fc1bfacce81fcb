#include "ChunkLookup.h"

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
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
}

void appendHeader(std::string &out, const std::vector<std::string> &headerFields, std::size_t width,
                  const std::vector<Field> &fields)
{
    for (std::size_t i = 0; i < std::max(width, headerFields.size()); ++i) {
        if (i > 0)
            out += ',';
        if (i < headerFields.size())
            appendCell(out, headerFields[i]);
    }
    for (Field field : fields) {
        out += ',';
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
    layout_ = &layout;
    width_ = width;
    out_ = &out;
    counts_ = &counts;
    parser_.setDelimiter(layout.delimiter);
    parser_.parse(records);
    parser_.finish();
}

void ChunkLookup::row(const CsvParser::Row &row)
{
    std::string &out = *out_;
    const std::size_t columns = row.size();
    for (std::size_t i = 0; i < columns; ++i) {
        if (i > 0)
            out += ',';
        appendCell(out, row[i]);
    }
    for (std::size_t i = columns; i < width_; ++i)
        out += ',';

    const Layout &layout = *layout_;
    std::optional<double> latitude, longitude;
    if (layout.latitudeColumn < columns && layout.longitudeColumn < columns) {
        latitude = readCoordinate(row[layout.latitudeColumn], layout.decimalComma());
        longitude = readCoordinate(row[layout.longitudeColumn], layout.decimalComma());
    }
    const bool valid = latitude && longitude && std::fabs(*latitude) <= 90 && std::fabs(*longitude) <= 180;
    std::vector<Answer> answers;
    if (valid)
        answers = index_.answer(*latitude, *longitude, 1);
    const Answer *best = answers.empty() ? nullptr : &answers.front();
    if (!valid)
        ++counts_->invalid;
    else if (!best)
        ++counts_->none;
    else if (best->match == Match::Area)
        ++counts_->area;
    else
        ++counts_->nearest;

    for (Field field : fields_) {
        out += ',';
        if (field == Field::Match) {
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
            if (best->match == Match::Nearest)
                appendDistance(out, best->distanceMetres);
            break;
        case Field::Match:
            break;
        }
    }
    out.append(kLineEnd);
}

} // namespace geocoder::lookup
