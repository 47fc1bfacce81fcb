/*
 * Validates bytes by skipping ASCII in blocks and decoding other sequences to their code points:
 * the lead byte sets the length and the lowest value allowed, each continuation byte adds six
 * bits, and the result is range-checked. Empty input is valid.
 */
#include "text/Utf8.h"

#include <cstdint>
#include <cstring>

namespace marlet::text {

bool isValidUtf8(const char *data, std::size_t size)
{
    const auto *s = reinterpret_cast<const unsigned char *>(data);
    std::size_t i = 0;
    while (i < size) {
        // Replies are mostly ASCII: take it eight bytes at a time.
        std::uint64_t word;
        while (size - i >= sizeof word) {
            std::memcpy(&word, s + i, sizeof word);
            // A set top bit in any of the eight bytes means non-ASCII; the code below then goes
            // byte by byte up to it, so byte order does not matter.
            if (word & 0x8080808080808080ull)
                break;
            i += sizeof word;
        }
        if (i >= size)
            break;
        const unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t extra = 0;
        unsigned lowest = 0;
        unsigned code = 0;
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
            code = c & 0x1Fu;
            lowest = 0x80;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            code = c & 0x0Fu;
            lowest = 0x800;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            code = c & 0x07u;
            lowest = 0x10000;
        } else {
            return false; // continuation byte, overlong lead C0/C1, or F5 and above
        }
        // The remaining size counts the lead byte too, so a sequence cut off by the end is refused
        // before it is read.
        if (size - i <= extra)
            return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            const unsigned char t = s[i + k];
            if ((t & 0xC0u) != 0x80u)
                return false;
            code = (code << 6) | (t & 0x3Fu);
        }
        // E0 80 80 decodes to 0, below 0x800; ED A0 80 decodes to 0xD800, a surrogate.
        if (code < lowest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

} // namespace marlet::text
