#include "platform/FramePacer.h"

#include <QWidget>

#include <utility>

namespace marlet::platform {

namespace {
// The longest a held repaint waits: one frame at 60 Hz.
constexpr int frameMs = 16;
} // namespace

FramePacer::FramePacer(QObject *parent) : QObject(parent)
{
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, &FramePacer::release);
}

void FramePacer::hold(QWidget *control)
{
    if (!control || !control->updatesEnabled())
        return; // held already, by this pacer or by someone else
    control->setUpdatesEnabled(false);
    held_.append(control);
    if (!timer_.isActive())
        timer_.start(frameMs);
}

void FramePacer::release()
{
    const QList<QPointer<QWidget>> held = std::exchange(held_, {});
    for (const QPointer<QWidget> &control : held) {
        if (control)
            control->setUpdatesEnabled(true);
    }
}

} // namespace marlet::platform
