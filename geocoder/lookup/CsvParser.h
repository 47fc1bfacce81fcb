#pragma once
// Delimited text read by libcsv (RFC 4180 quoting, CR, LF or CRLF line ends), one row at a time.
// Fields are kept exactly as written: libcsv's trimming of spaces around unquoted fields is off.
// Empty lines are no rows.

#include <csv.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace geocoder::lookup {

class CsvParser {
public:
    // One row's fields, valid during the handler's call.
    class Row {
    public:
        std::size_t size() const { return ends_.size(); }
        std::string_view operator[](std::size_t i) const
        {
            const std::size_t start = i == 0 ? 0 : ends_[i - 1];
            return std::string_view(bytes_).substr(start, ends_[i] - start);
        }
        std::vector<std::string> fields() const;

    private:
        friend class CsvParser;
        std::string bytes_;
        std::vector<std::size_t> ends_;
    };
    using RowHandler = std::function<void(const Row &)>;

    CsvParser(char delimiter, RowHandler handler);
    ~CsvParser();
    CsvParser(const CsvParser &) = delete;
    CsvParser &operator=(const CsvParser &) = delete;

    void setDelimiter(char delimiter);
    // Throws std::bad_alloc when a field outgrows the memory.
    void parse(std::string_view bytes);
    // The last row of an input that does not end with a line break; the parser starts afresh.
    void finish();

private:
    static void onField(void *data, std::size_t length, void *self);
    static void onRow(int terminator, void *self);

    csv_parser parser_{};
    RowHandler handler_;
    Row row_;
};

} // namespace geocoder::lookup
