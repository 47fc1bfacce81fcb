#include "geocode/Request.h"

namespace marlet::geocode {

QByteArray percentEscape(const QString &text)
{
    static const char hex[] = "0123456789ABCDEF";
    const QByteArray utf8 = text.toUtf8();
    QByteArray escaped;
    escaped.reserve(utf8.size() * 3);
    for (const char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z')
                                || (byte >= '0' && byte <= '9') || byte == '-' || byte == '.'
                                || byte == '_' || byte == '~';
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

QByteArray requestUrl(const QByteArray &baseAddress, const CoordinatePair &pair)
{
    QByteArray url = baseAddress;
    url += "/maps/api/geocode/json?latlng=";
    url += percentEscape(pair.latitude);
    url += ',';
    url += percentEscape(pair.longitude);
    url += "&sensor=true";
    return url;
}

} // namespace marlet::geocode
