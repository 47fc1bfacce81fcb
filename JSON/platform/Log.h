#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

namespace marlet::platform {

// The entry's prefix: "YYYY-MM-DD HH:MM:SS.mmm marlet[PID:TID] ".
QByteArray logPrefix();

// Writes one diagnostic entry to standard error in one write: the prefix, `formed` (a text in its
// log form, text/LogForm.h: plain data, never a format), a line feed.
void writeLogEntry(QByteArrayView formed);

// One entry holding the text, in its log form.
void logText(QStringView text);

} // namespace marlet::platform
