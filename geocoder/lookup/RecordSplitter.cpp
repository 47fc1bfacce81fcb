#include "RecordSplitter.h"

#include <cstring>

namespace geocoder::lookup {

namespace {

bool lineBreak(char c)
{
    return c == '\n' || c == '\r';
}

} // namespace

std::size_t RecordSplitter::scan(std::string_view bytes)
{
    const char *const p = bytes.data();
    const std::size_t n = bytes.size();
    std::size_t last = npos;
    std::size_t i = 0;
    while (i < n) {
        switch (state_) {
        case State::Quoted: {
            // Nothing ends inside quotes: on to the next quote.
            const void *quote = std::memchr(p + i, '"', n - i);
            if (!quote)
                return last;
            i = std::size_t(static_cast<const char *>(quote) - p) + 1;
            state_ = State::QuoteInQuoted;
            break;
        }
        case State::QuoteInQuoted: {
            const char c = p[i++];
            if (c == delimiter_) {
                state_ = State::FieldStart;
            } else if (lineBreak(c)) {
                state_ = State::FieldStart;
                last = i;
            } else {
                state_ = State::Quoted; // "" is a quote inside; anything else stays inside as well
            }
            break;
        }
        case State::FieldStart:
        case State::Unquoted: {
            // Up to the next quote there is none, so the last line break before it ends a record.
            const void *quote = std::memchr(p + i, '"', n - i);
            const std::size_t stop = quote ? std::size_t(static_cast<const char *>(quote) - p) : n;
            for (std::size_t j = stop; j > i; --j) {
                if (lineBreak(p[j - 1])) {
                    last = j;
                    break;
                }
            }
            if (stop > i) {
                const char before = p[stop - 1];
                state_ = before == delimiter_ || lineBreak(before) ? State::FieldStart : State::Unquoted;
            }
            if (!quote)
                return last;
            // A quote opens a field only at its start; inside an unquoted field it is a character.
            if (state_ == State::FieldStart)
                state_ = State::Quoted;
            i = stop + 1;
            break;
        }
        }
    }
    return last;
}

std::size_t firstRecordEnd(std::string_view bytes, char delimiter)
{
    enum class State { FieldStart, Unquoted, Quoted, QuoteInQuoted } state = State::FieldStart;
    bool begun = false; // a line break before anything else is an empty line, which is no record
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        switch (state) {
        case State::FieldStart:
        case State::Unquoted:
        case State::QuoteInQuoted:
            if (lineBreak(c)) {
                if (begun)
                    return i + 1;
                continue;
            }
            if (c == delimiter)
                state = State::FieldStart;
            else if (c == '"')
                state = state == State::FieldStart || state == State::QuoteInQuoted ? State::Quoted
                                                                                    : State::Unquoted;
            else
                state = state == State::QuoteInQuoted ? State::Quoted : State::Unquoted;
            break;
        case State::Quoted:
            if (c == '"')
                state = State::QuoteInQuoted;
            break;
        }
        begun = true;
    }
    return std::string_view::npos;
}

} // namespace geocoder::lookup
