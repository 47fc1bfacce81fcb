#pragma once

#include "geocode/CoordinatePair.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace marlet::geocode {

// What one reply says about the pair it answers.
struct ReplyOutcome {
    enum class Kind {
        PostalCode,   // `text` is the first postal component's "long_name"
        NoPostalCode, // the service answered; nothing matched
        Failed,       // `text` is why the reply could not be used
    };
    Kind kind = Kind::Failed;
    QString text;
};

constexpr int maxReplyDepth = 64;

// Parses one reply body and walks it: the first component, in document order, whose "types" hold
// "postal_code" or "postal_code_prefix" gives its "long_name". Only when nothing matched does the
// outcome tell why: the service's own error status, a reply of an unexpected shape, or no
// postal code at all.
ReplyOutcome walkReply(const QByteArray &body);

// A failure reason as it goes into a result line: one line, at most 300 characters.
QString oneLineReason(const QString &reason);

// "CODE <Lat:LAT Lon:LON>", "No postal code <Lat:LAT Lon:LON>" or
// "Lookup failed (REASON) <Lat:LAT Lon:LON>". CODE and the coordinates go in unchanged.
QString resultLine(const ReplyOutcome &outcome, const CoordinatePair &pair);

// The line as it leaves a lookup: resultLine with every appearance of the key, in any part of
// the line, shown as "[key]" (text::withoutKey), whatever fields a line comes to hold.
QString finishedLine(const ReplyOutcome &outcome, const CoordinatePair &pair, QByteArrayView key);

} // namespace marlet::geocode
