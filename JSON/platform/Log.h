#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace marlet::platform {

// The entry's prefix: "YYYY-MM-DD HH:MM:SS.mmm marlet[PID:TID] ".
QByteArray logPrefix();

// Writes one diagnostic entry to standard error in one write: the prefix, the text as plain data
// (never a format), a line feed.
void logText(const QString &text);
// The same entry for a text already in UTF-8: the prefix, the bytes, a line feed, in one write.
void logUtf8(QByteArrayView text);

} // namespace marlet::platform
