/*
 * Builds the request by appending bytes to a copy of the base address, which goes in unescaped and
 * must not end in a slash, since the path brings its own.
 */
#include "geocode/Request.h"

#include "text/PercentEscape.h"

namespace marlet::geocode {

QByteArray percentEscape(const QString &text)
{
    return text::percentEscapeBytes(text.toUtf8());
}

QByteArray requestUrl(const QByteArray &baseAddress, const CoordinatePair &pair, QByteArrayView key)
{
    QByteArray url = baseAddress;
    url += "/maps/api/geocode/json?latlng=";
    url += percentEscape(pair.latitude);
    url += ',';
    url += percentEscape(pair.longitude);
    url += "&sensor=true";
    if (!key.isEmpty()) {
        url += "&key=";
        url += text::percentEscapeBytes(key);
    }
    return url;
}

} // namespace marlet::geocode
