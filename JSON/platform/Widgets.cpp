/*
 * Carries out simple operations on labels, buttons, a text field and a progress bar. A null
 * control is skipped, or reads as empty text or zero, and a QPointer turns null by itself when its
 * widget is deleted. The progress bar takes doubles, turns them into whole units through one
 * shared conversion, and has its pacer hold the widget before a changed value is set.
 */
#include "platform/Widgets.h"

#include "platform/FramePacer.h"

#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QProgressBar>
#include <QPushButton>

#include <cmath>
#include <limits>

namespace marlet::platform {

QColor darkGreen()
{
    return QColor::fromRgbF(0.194f, 0.5f, 0.0f, 1.0f);
}

QColor orange()
{
    return QColor::fromRgbF(1.0f, 0.5f, 0.0f, 1.0f);
}

void setStatus(const QPointer<QLabel> &label, const QString &text)
{
    if (label)
        label->setText(text);
}

void setStatusColour(const QPointer<QLabel> &label, const QColor &colour)
{
    if (!label)
        return;
    // Only this role changes, in a copy of the label's own palette, so its other colours stay.
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
}

QString lineText(const QPointer<QLineEdit> &field)
{
    return field ? field->text() : QString();
}

void setEnabled(const QPointer<QPushButton> &button, bool enabled)
{
    if (button)
        button->setEnabled(enabled);
}

void setButtonOff(QPushButton *button)
{
    if (button)
        button->setChecked(false);
}

namespace {
int toBarUnits(double value)
{
    // Written as a negation so that NaN, which fails the comparison, also gives 0.
    if (!(value > 0))
        return 0;
    // Casting a double too large for int is undefined, so such values and infinity stop here.
    if (value >= static_cast<double>(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    return static_cast<int>(std::floor(value));
}
} // namespace

void ProgressBar::attach(QProgressBar *widget)
{
    widget_ = widget;
}

QProgressBar *ProgressBar::widget() const
{
    return widget_;
}

void ProgressBar::setMaximum(double maximum)
{
    if (widget_)
        widget_->setRange(0, toBarUnits(maximum));
}

void ProgressBar::setValue(double value)
{
    if (!widget_)
        return;
    const int units = toBarUnits(value);
    // 41.2 and then 41.9 both give 41, so the second call neither holds nor repaints.
    if (units == widget_->value())
        return;
    // QProgressBar repaints at once on a new value; held, it is repainted with the next frame.
    pacer_.hold(widget_);
    widget_->setValue(units);
}

double ProgressBar::value() const
{
    return widget_ ? static_cast<double>(widget_->value()) : 0.0;
}

} // namespace marlet::platform
