/*
 * Checks UTF-8 strictly, one sequence at a time. The lead byte fixes the length and the lowest
 * code point allowed; continuation bytes then add six bits each. The whole-buffer check skips
 * ASCII in words and hands the rest to the sequence check, stopping at the first failure.
 */
#include "text/Utf8.h"

#include <cstdint>
#include <cstring>

namespace marlet::text {

std::size_t utf8SequenceLength(const unsigned char *s, std::size_t size)
{
    const unsigned char c = s[0];
    if (c < 0x80)
        return 1;
    std::size_t length = 0;
    std::uint32_t code = 0;
    std::uint32_t lowest = 0;
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
        code = c & 0x1Fu;
        lowest = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        code = c & 0x0Fu;
        lowest = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        code = c & 0x07u;
        lowest = 0x10000;
    } else {
        return 0; // continuation byte, overlong lead C0/C1, or F5 and above
    }
    if (size < length)
        return 0;
    for (std::size_t k = 1; k < length; ++k) {
        if ((s[k] & 0xC0u) != 0x80u)
            return 0;
        code = (code << 6) | (s[k] & 0x3Fu);
    }
    // E0 80 80 decodes to 0, below 0x800, so it is refused as overlong.
    if (code < lowest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return length;
}

bool isValidUtf8(const char *data, std::size_t size)
{
    const auto *s = reinterpret_cast<const unsigned char *>(data);
    std::size_t i = 0;
    while (i < size) {
        // Replies are mostly ASCII: take it eight bytes at a time.
        std::uint64_t word;
        while (size - i >= sizeof word) {
            std::memcpy(&word, s + i, sizeof word);
            // A set top bit in any of the eight bytes means non-ASCII, whatever the byte order.
            if (word & 0x8080808080808080ull)
                break;
            i += sizeof word;
        }
        // The word loop can end exactly at `size`, where reading s[i] would overrun.
        if (i >= size)
            break;
        const std::size_t length = utf8SequenceLength(s + i, size - i);
        if (length == 0)
            return false;
        i += length;
    }
    return true;
}

} // namespace marlet::text
