#include "geocode/Results.h"

namespace marlet::geocode {

QString appendedResults(const QString &text, const QString &line)
{
    QString joined;
    joined.reserve(text.size() + 1 + line.size());
    joined += text;
    joined += QLatin1Char('\n');
    joined += line;
    return joined;
}

} // namespace marlet::geocode
