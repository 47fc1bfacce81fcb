#pragma once

#include <QByteArrayView>
#include <QColor>
#include <QString>

#include <functional>

class QLabel;
class QPlainTextEdit;
class QProgressBar;

// The control operations the controller relies on, as the window's widgets carry them out.
// UI thread only; every function accepts a null control and then does nothing (or gives 0 / "").
namespace marlet::platform {

QColor darkGreen();
QColor orange();

void setStatus(QLabel *label, const QString &text);
void setStatusColour(QLabel *label, const QColor &colour);

// The results field's whole text, including what the user typed.
QString resultsText(QPlainTextEdit *field);
void setResultsText(QPlainTextEdit *field, const QString &text);
// The append step on the field, whole: reads its text, joins `tail` to it, hands the whole new
// text as UTF-8 to `logWhole` (one entry), and sets it. Only the tail is converted and inserted,
// so the step's own cost does not grow with the text.
void appendResultsTail(QPlainTextEdit *field, const QString &tail,
                       const std::function<void(QByteArrayView)> &logWhole);

// Progress in the bar's own double-valued terms.
void setProgressMaximum(QProgressBar *bar, double maximum);
void setProgressValue(QProgressBar *bar, double value);
double progressValue(QProgressBar *bar);

} // namespace marlet::platform
