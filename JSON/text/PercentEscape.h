#pragma once

#include <QByteArray>
#include <QByteArrayView>

namespace marlet::text {

// Percent-escapes bytes (UTF-8, or any: each byte is escaped on its own): the unreserved
// characters (letters, digits, "-", ".", "_", "~") stay, every other byte becomes %XX, so no text
// can add to or change the URL around it.
QByteArray percentEscapeBytes(QByteArrayView bytes);

} // namespace marlet::text
