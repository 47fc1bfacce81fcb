#pragma once

#include <QColor>
#include <QString>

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
// Sets the text to `updated`, which the caller built from the field's current text `current`:
// when `updated` only extends it, just the new tail is inserted and nothing already laid out is
// touched.
void replaceResultsText(QPlainTextEdit *field, const QString &current, const QString &updated);

// Progress in the bar's own double-valued terms.
void setProgressMaximum(QProgressBar *bar, double maximum);
void setProgressValue(QProgressBar *bar, double value);
double progressValue(QProgressBar *bar);

} // namespace marlet::platform
