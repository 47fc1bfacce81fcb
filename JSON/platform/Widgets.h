#pragma once

#include <QColor>
#include <QPointer>
#include <QString>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QWidget;

// The control operations the controller relies on, as the window's widgets carry them out. The
// results field has a class of its own (ResultsField.h). UI thread only; every operation accepts
// a null control and then does nothing (or gives 0 / "").
namespace marlet::platform {

class FramePacer;

QColor darkGreen();
QColor orange();

// The controls are taken as the controller holds them, so its code needs no widget header.
void setStatus(const QPointer<QLabel> &label, const QString &text);
void setStatusColour(const QPointer<QLabel> &label, const QColor &colour);

// The text as typed, unchanged.
QString lineText(const QPointer<QLineEdit> &field);

// Disabled: greyed out, and a click sends no command.
void setEnabled(const QPointer<QPushButton> &button, bool enabled);

// A push button's state set to off.
void setButtonOff(QPushButton *button);

// The progress bar in its own double-valued terms; it repaints through the pacer.
class ProgressBar {
public:
    explicit ProgressBar(FramePacer &pacer) : pacer_(pacer) {}

    void attach(QProgressBar *widget);
    QProgressBar *widget() const;

    void setMaximum(double maximum);
    void setValue(double value);
    double value() const;

private:
    FramePacer &pacer_;
    QPointer<QProgressBar> widget_;
};

} // namespace marlet::platform
