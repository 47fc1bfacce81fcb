#pragma once

#include <QByteArray>
#include <QString>

namespace marlet::platform {

// The entry's prefix: "YYYY-MM-DD HH:MM:SS.mmm marlet[PID:TID] ".
QByteArray logPrefix();

// Writes one diagnostic entry to standard error in one write: the prefix, the text as plain data
// (never a format), a line feed.
void logText(const QString &text);

} // namespace marlet::platform
