#pragma once
// Looking up the rows of a chunk of whole records and writing their output rows: each row's
// fields as they were, then the result columns, as RFC 4180 CSV.

#include "CsvParser.h"
#include "Layout.h"
#include "LookupOptions.h"
#include "PostalIndex.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace geocoder::lookup {

// How the rows were answered.
struct Counts {
    std::uint64_t area = 0;
    std::uint64_t nearest = 0;
    std::uint64_t none = 0;    // a good point where no code answers
    std::uint64_t invalid = 0; // no usable coordinates: not numbers, out of range, missing
    std::uint64_t rows() const { return area + nearest + none + invalid; }
    Counts &operator+=(const Counts &other);
};

// One cell: quoted when it holds a comma, a quote or a line break, with quotes doubled.
void appendCell(std::string &out, std::string_view cell);

// The output's header row: the input's header fields (padded to `width`), then the result
// columns' names.
void appendHeader(std::string &out, const std::vector<std::string> &headerFields, std::size_t width,
                  const std::vector<Field> &fields);

// One per thread: keeps its parser and buffers from chunk to chunk.
class ChunkLookup {
public:
    ChunkLookup(const PostalIndex &index, std::vector<Field> fields);

    // Looks up every row of `records` (whole records of an input laid out as `layout`), appends
    // the output rows to `out` and adds them to `counts`. Rows shorter than `width` are padded
    // with empty fields so that the result columns stay in line.
    void run(std::string_view records, const Layout &layout, std::size_t width, std::string &out,
             Counts &counts);

private:
    // A row of the chunk between reading and writing: its cells are in cells_, its results in
    // results_.
    struct Row {
        std::size_t cellsEnd = 0;
        std::size_t resultStart = 0, resultEnd = 0;
        double latitude = 0, longitude = 0;
        bool valid = false;
    };
    void row(const CsvParser::Row &row);
    void appendResult(std::string &out, const Answer *best, bool valid, Counts &counts) const;

    const PostalIndex &index_;
    std::vector<Field> fields_;
    CsvParser parser_;
    const Layout *layout_ = nullptr;
    std::size_t width_ = 0;
    std::vector<Row> rows_;
    std::string cells_, results_;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> order_; // curve key, row
};

} // namespace geocoder::lookup
