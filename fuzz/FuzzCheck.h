#pragma once
// Reference versions of the rules the program's fuzz targets hold it to, written plainly.

#include "Check.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace fuzzref {

// Well-formed UTF-8 as Unicode's table of byte sequences gives it, decoded to UTF-16. Nothing
// for anything else: overlong forms, surrogates, code points past U+10FFFF, cut sequences.
inline std::optional<QString> decodeUtf8(const std::uint8_t *s, std::size_t n)
{
    QString out;
    std::size_t i = 0;
    while (i < n) {
        const std::uint8_t b = s[i];
        std::size_t len = 0;
        std::uint8_t lo = 0x80, hi = 0xBF; // range of the second byte
        if (b <= 0x7F) {
            out.append(QChar(char16_t(b)));
            ++i;
            continue;
        }
        if (b >= 0xC2 && b <= 0xDF)
            len = 2;
        else if (b == 0xE0)
            len = 3, lo = 0xA0;
        else if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF)
            len = 3;
        else if (b == 0xED)
            len = 3, hi = 0x9F;
        else if (b == 0xF0)
            len = 4, lo = 0x90;
        else if (b >= 0xF1 && b <= 0xF3)
            len = 4;
        else if (b == 0xF4)
            len = 4, hi = 0x8F;
        else
            return std::nullopt;
        if (n - i < len)
            return std::nullopt;
        char32_t cp = b & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
        for (std::size_t k = 1; k < len; ++k) {
            const std::uint8_t t = s[i + k];
            const std::uint8_t min = k == 1 ? lo : 0x80, max = k == 1 ? hi : 0xBF;
            if (t < min || t > max)
                return std::nullopt;
            cp = (cp << 6) | (t & 0x3F);
        }
        if (cp >= 0x10000) {
            out.append(QChar(char16_t(0xD800 + ((cp - 0x10000) >> 10))));
            out.append(QChar(char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF))));
        } else {
            out.append(QChar(char16_t(cp)));
        }
        i += len;
    }
    return out;
}

// The seven characters that each cut a CSV piece.
inline bool isPieceSeparator(char16_t c)
{
    return c == 0x0A || c == 0x0B || c == 0x0C || c == 0x0D || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// The line terminators of the line count and of a one-line reason (CR LF is one).
inline bool isLineTerminator(char16_t c)
{
    return c == 0x0A || c == 0x0D || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// Terminators counted, CR LF once, plus one for a last line without a terminator.
inline unsigned long countLines(const QString &text)
{
    unsigned long count = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (c == 0x0D && i + 1 < text.size() && text.at(i + 1).unicode() == 0x0A)
            continue; // the LF that follows ends this line
        if (isLineTerminator(c))
            ++count;
    }
    if (!text.isEmpty() && !isLineTerminator(text.back().unicode()))
        ++count;
    return count;
}

// Characters (code points), not UTF-16 units.
inline qsizetype characterCount(const QString &text)
{
    qsizetype count = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i).isLowSurrogate() && i > 0 && text.at(i - 1).isHighSurrogate())
            continue;
        ++count;
    }
    return count;
}

} // namespace fuzzref
