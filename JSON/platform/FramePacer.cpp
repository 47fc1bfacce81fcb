#include "platform/FramePacer.h"

#include <QWidget>

#include <algorithm>
#include <utility>

namespace marlet::platform {

namespace {
// The longest a held repaint waits: one frame at 60 Hz.
constexpr qint64 frameMs = 16;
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
    if (!timer_.isActive()) {
        const qint64 sinceFrame = lastFrame_.isValid() ? lastFrame_.elapsed() : frameMs;
        timer_.start(static_cast<int>(std::max<qint64>(0, frameMs - sinceFrame)));
    }
}

void FramePacer::release()
{
    const QList<QPointer<QWidget>> held = std::exchange(held_, {});
    for (const QPointer<QWidget> &control : held) {
        if (control)
            control->setUpdatesEnabled(true);
    }
    lastFrame_.start();
}

} // namespace marlet::platform
