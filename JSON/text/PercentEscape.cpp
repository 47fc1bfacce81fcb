/*
 * Builds the escaped copy byte by byte, so a multi-byte character becomes several escapes: U+00E9,
 * C3 A9 in UTF-8, gives %C3%A9.
 */
#include "text/PercentEscape.h"

namespace marlet::text {

QByteArray percentEscapeBytes(QByteArrayView utf8)
{
    static const char hex[] = "0123456789ABCDEF";
    QByteArray escaped;
    // Three bytes for each input byte is the worst case, so the appends never outgrow the buffer.
    escaped.reserve(utf8.size() * 3);
    for (const char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                                (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' ||
                                byte == '~';
        if (unreserved) {
            escaped += c;
        } else {
            escaped += '%';
            escaped += hex[byte >> 4];
            escaped += hex[byte & 0xF];
        }
    }
    return escaped;
}

} // namespace marlet::text
