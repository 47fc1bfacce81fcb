#pragma once
// What the key and TLS suites share: one pair looked up with a given service address and key, and
// the lines it can give.
#include "geocode/CoordinatePair.h"
#include "geocode/LookUpLine.h"
#include "platform/Fetch.h"
#include "text/PercentEscape.h"

#include <QByteArray>
#include <QString>

namespace marlet::test {

inline const CoordinatePair reykjavikPair{QStringLiteral("64.1466"), QStringLiteral("-21.9426")};
inline const QByteArray reykjavikTarget = "/maps/api/geocode/json?latlng=64.1466,-21.9426&sensor=true";
inline const QString reykjavikLine = QStringLiteral("101 <Lat:64.1466 Lon:-21.9426>");
inline const QString keyRefusedLine =
    QStringLiteral("Lookup failed (the key is only sent over HTTPS) <Lat:64.1466 Lon:-21.9426>");

// The line of one lookup of the pair, as the program makes it, with the program's limits unless
// told otherwise.
inline QString lookUpWith(platform::FetchOptions options, const QByteArray &baseAddress,
                          const QByteArray &withKey)
{
    options.baseAddress = baseAddress;
    options.key = withKey;
    return geocode::lookUpLine(reykjavikPair, options);
}

// Whether a text shows the key in any of the forms it could take: as it is, or escaped.
inline bool showsKey(const QByteArray &text, const QByteArray &secret)
{
    const QByteArray lower = text.toLower();
    return lower.contains(secret.toLower()) || lower.contains(text::percentEscapeBytes(secret).toLower());
}

} // namespace marlet::test
