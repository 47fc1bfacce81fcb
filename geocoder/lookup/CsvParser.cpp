/*
 * Adapts libcsv's callbacks to a row handler: parse feeds in bytes, finished fields gather in one
 * reused row, and the handler gets that row before it is emptied. A row may span several parse
 * calls; finish ends the last one.
 */
#include "CsvParser.h"

#include <new>

namespace geocoder::lookup {

namespace {

int noSpaces(unsigned char)
{
    return 0;
}

// libcsv grows a field's buffer by this much at a time: large steps keep a long field from
// being copied thousands of times.
constexpr std::size_t kFieldGrowth = 1 << 20;

} // namespace

std::vector<std::string> CsvParser::Row::fields() const
{
    std::vector<std::string> out;
    for (std::size_t i = 0; i < size(); ++i)
        out.emplace_back((*this)[i]);
    return out;
}

CsvParser::CsvParser(char delimiter, RowHandler handler) : handler_(std::move(handler))
{
    csv_init(&parser_, 0);
    csv_set_space_func(&parser_, noSpaces);
    csv_set_blk_size(&parser_, kFieldGrowth);
    csv_set_delim(&parser_, static_cast<unsigned char>(delimiter));
}

CsvParser::~CsvParser()
{
    csv_free(&parser_);
}

void CsvParser::setDelimiter(char delimiter)
{
    csv_set_delim(&parser_, static_cast<unsigned char>(delimiter));
}

void CsvParser::parse(std::string_view bytes)
{
    // Without libcsv's strict mode, malformed quoting is accepted, so a short count means that
    // memory ran out.
    if (csv_parse(&parser_, bytes.data(), bytes.size(), onField, onRow, this) != bytes.size())
        throw std::bad_alloc();
}

void CsvParser::finish()
{
    csv_fini(&parser_, onField, onRow, this);
}

void CsvParser::onField(void *data, std::size_t length, void *self)
{
    Row &row = static_cast<CsvParser *>(self)->row_;
    // Fields lie end to end: "ab", "" and "c" give "abc" with ends 2, 2 and 3.
    row.bytes_.append(static_cast<const char *>(data), length);
    row.ends_.push_back(row.bytes_.size());
}

void CsvParser::onRow(int, void *self)
{
    auto *parser = static_cast<CsvParser *>(self);
    parser->handler_(parser->row_);
    parser->row_.bytes_.clear();
    parser->row_.ends_.clear();
}

} // namespace geocoder::lookup
