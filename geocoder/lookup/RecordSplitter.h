#pragma once
// Where the records of delimited text end, by the quoting rules of the CSV parser the lookup uses
// (libcsv, with no spaces trimmed): a line break (CR or LF) ends a record unless it lies inside a
// quoted field, and a quote opens a quoted field only at a field's start. The reader cuts the
// input into chunks of whole records with it, so that workers can parse chunks independently.

#include <cstddef>
#include <string_view>

namespace geocoder::lookup {

class RecordSplitter {
public:
    explicit RecordSplitter(char delimiter) : delimiter_(delimiter) {}

    // Scans `bytes`, which continue whatever was scanned before; returns the offset in `bytes`
    // just after the last record end among them, or npos when none ends there.
    std::size_t scan(std::string_view bytes);

    static constexpr std::size_t npos = std::string_view::npos;

private:
    enum class State : unsigned char { FieldStart, Unquoted, Quoted, QuoteInQuoted };
    char delimiter_;
    State state_ = State::FieldStart;
};

// The end of the first record of `bytes` (just after its line break), past any empty lines
// before it, as the parser sees it; npos when no record ends in them.
std::size_t firstRecordEnd(std::string_view bytes, char delimiter);

} // namespace geocoder::lookup
