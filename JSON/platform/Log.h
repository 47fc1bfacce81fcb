#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace marlet::platform {

// The entry's prefix: "YYYY-MM-DD HH:MM:SS.mmm marlet[PID:TID] ".
QByteArray logPrefix();

// Writes one diagnostic entry to standard error in one write: the prefix, the text (UTF-8, plain
// data, never a format), a line feed.
void logUtf8(QByteArrayView text);

} // namespace marlet::platform
