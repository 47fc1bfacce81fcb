#pragma once
// How an input is laid out, guessed from its first bytes as people's files come: the delimiter,
// whether the first row is a header, which columns hold the coordinates; and reading a
// coordinate as a person or a spreadsheet wrote it.

#include "Expected.h"
#include "LookupOptions.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace geocoder::lookup {

struct Layout {
    char delimiter = ',';
    bool header = false;
    std::vector<std::string> headerFields; // the first row's fields when it is a header
    std::size_t latitudeColumn = 0;        // 0-based
    std::size_t longitudeColumn = 1;
    std::size_t width = 0; // the fields of the first row: shorter rows are padded to it
    bool empty = false;    // no row at all

    // A decimal comma ("48,8584") is read where the comma cannot be the delimiter.
    bool decimalComma() const { return delimiter != ','; }
};

// The length of a UTF-8 byte-order mark at the start of `bytes`: 3 or 0.
std::size_t byteOrderMarkLength(std::string_view bytes);

// The delimiter of the first lines: of ',', ';', TAB and '|' the one that splits every sampled
// row into the same number of fields (at least two); a delimiter other than the comma first,
// since a decimal comma splits rows evenly too. `complete` when `sample` is the whole input
// (else its last row may be cut short and is left out).
char guessDelimiter(std::string_view sample, bool complete);

// The layout of an input from its first bytes (after any byte-order mark), which hold at least
// the first row whole, or all of the input. `delimiter` 0 is guessed. A failure says which
// columns could not be found and what to give instead.
Expected<Layout> detectLayout(std::string_view sample, bool complete, char delimiter,
                              const ColumnChoice &columns);

// The fields of the first row of `bytes` (none when there is no row).
std::vector<std::string> firstRow(std::string_view bytes, char delimiter);

// A coordinate as written: a plain decimal number with an optional sign, spaces and tabs around
// it allowed (the service's rule: no exponent, no "inf" or "nan"); with `decimalComma`, a comma
// in place of the point too. Nothing when it is not such a number; the range is not checked.
std::optional<double> readCoordinate(std::string_view text, bool decimalComma);

} // namespace geocoder::lookup
