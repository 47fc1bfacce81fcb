#pragma once

#include <QString>

namespace marlet::geocode {

// A single lookup starts the results text from one blank, a batch from the empty text.
inline QString singleLookupStart() { return QStringLiteral(" "); }
inline QString batchStart() { return QString(); }

// The results text after one more line: the text, a line feed, the line as it came.
QString appendedResults(const QString &text, const QString &line);

} // namespace marlet::geocode
