#pragma once
// What the key and TLS suites share: one pair looked up with a given service address and key, and
// the lines it can give.
#include "MarletAppDelegate.h"
#include "geocode/CoordinatePair.h"

#include <QByteArray>
#include <QString>

namespace marlet::test {

inline const CoordinatePair reykjavikPair{QStringLiteral("64.1466"), QStringLiteral("-21.9426")};
inline const QByteArray reykjavikTarget = "/maps/api/geocode/json?latlng=64.1466,-21.9426&sensor=true";
inline const QString reykjavikLine = QStringLiteral("101 <Lat:64.1466 Lon:-21.9426>");
inline const QString keyRefusedLine =
    QStringLiteral("Lookup failed (the key is only sent over HTTPS) <Lat:64.1466 Lon:-21.9426>");

// The line of one lookup of the pair, through the controller as the program makes it.
inline QString lookUpWith(MarletAppDelegate::Options options, const QByteArray &baseAddress,
                          const QByteArray &withKey)
{
    options.geocoder.baseAddress = baseAddress;
    options.geocoder.key = withKey;
    return MarletAppDelegate(options).parseJSON(reykjavikPair);
}

} // namespace marlet::test
