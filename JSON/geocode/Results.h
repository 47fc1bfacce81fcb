#pragma once

#include <QString>

namespace marlet::geocode {

// A single lookup starts the results text from one blank, a batch from the empty text.
inline QString singleLookupStart()
{
    return QStringLiteral(" ");
}
inline QString batchStart()
{
    return QString();
}

// What one more line adds at the end of the results text: a line feed, then the line as it came.
QString appendedTail(const QString &line);

} // namespace marlet::geocode
