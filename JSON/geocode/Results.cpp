/*
 * Puts the line feed first, so a batch's first line follows an empty one.
 */
#include "geocode/Results.h"

namespace marlet::geocode {

QString appendedTail(const QString &line)
{
    QString tail;
    tail.reserve(1 + line.size());
    tail += QLatin1Char('\n');
    tail += line;
    return tail;
}

} // namespace marlet::geocode
