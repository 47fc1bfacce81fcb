#pragma once

#include <QByteArray>
#include <QStringView>

namespace marlet::text {

// A text in the form the log writes it: its UTF-8, with nothing in it that a terminal would act
// on. The C0 controls but line feed and tab, and DEL, become \xHH (ESC is \x1b); the C1 controls
// U+0080-U+009F become \u00HH (the one-character CSI is \u009b); a backslash becomes \\, so an
// escape always reads apart from the same characters in the text. The form goes character by
// character, so the form of a joined text is the join of the forms.
QByteArray logForm(QStringView text);
void appendLogForm(QByteArray &formed, QStringView text);

} // namespace marlet::text
