#pragma once

#include "geocode/CoordinatePair.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace marlet::geocode {

// Percent-escapes a coordinate text on its own: the unreserved characters (letters, digits,
// "-", ".", "_", "~") stay, every other character becomes the %XX escapes of its UTF-8 bytes, so
// no text can add to or change the query around it.
QByteArray percentEscape(const QString &text);

// The request: base address, then "/maps/api/geocode/json?latlng=LAT,LON&sensor=true", and with a
// key "&key=KEY" behind it, the key escaped like a coordinate text.
QByteArray requestUrl(const QByteArray &baseAddress, const CoordinatePair &pair, QByteArrayView key = {});

} // namespace marlet::geocode
