/*
 * Times the events the application delivers by wrapping QApplication::notify, and files each
 * outermost delivery under a StepStats by its event type and by what it changed in the watched bar
 * or field. GapProbe separately measures how long the event loop stays away. Both take figures
 * only while their own recording is on, and watch() has to come before a recording for append and
 * advance steps to be told apart.
 */
#include "UiProbe.h"

#include "BenchSupport.h"

#include <QEvent>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTextDocument>

#include <algorithm>
#include <ctime>

namespace marlet::bench {

namespace {
std::int64_t threadCpuNs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}
} // namespace

void StepStats::add(double ms, double cpuMs)
{
    // The CPU time kept is that of the longest step by wall time, not the largest CPU time seen.
    if (ms > maxMs) {
        maxMs = ms;
        maxCpuMs = cpuMs;
    }
    totalMs += ms;
    ++count;
    // Steps after the 200th leave this sample alone, so it stays small and free of long-text
    // costs.
    if (firstMs.size() < 200)
        firstMs.push_back(ms);
}

double StepStats::startMs() const
{
    return median(firstMs);
}

ProbedApplication::ProbedApplication(int &argc, char **argv) : QApplication(argc, argv) {}

void ProbedApplication::watch(QProgressBar *bar, QPlainTextEdit *field)
{
    bar_ = bar;
    field_ = field;
}

void ProbedApplication::setRecording(bool on)
{
    recording_ = on;
}

bool ProbedApplication::notify(QObject *receiver, QEvent *event)
{
    // Only the outermost delivery is one step; what it sends on is part of it.
    if (!recording_ || depth_ > 0) {
        ++depth_;
        const bool handled = QApplication::notify(receiver, event);
        --depth_;
        return handled;
    }
    const QEvent::Type type = event->type();
    // A call queued to the application object itself arrives as a MetaCall with this receiver;
    // other objects' queued calls count as other events.
    const bool handedOver = type == QEvent::MetaCall && receiver == this;
    const int valueBefore = handedOver && bar_ ? bar_->value() : 0;
    const int charsBefore = handedOver && field_ ? field_->document()->characterCount() : 0;
    // The document's revision also moves when a change keeps the length.
    const int revisionBefore = handedOver && field_ ? field_->document()->revision() : 0;

    // Steps and paints also take the thread's CPU clock (a system call, so not for every event).
    const bool costly = handedOver || type == QEvent::UpdateRequest || type == QEvent::Paint;
    const std::int64_t cpuStart = costly ? threadCpuNs() : 0;
    const std::int64_t start = monotonicNs();
    ++depth_;
    const bool handled = QApplication::notify(receiver, event);
    --depth_;
    const double ms = msBetween(start, monotonicNs());
    const double cpuMs = costly ? msBetween(cpuStart, threadCpuNs()) : ms;

    if (handedOver) {
        // The text is tested first, so a step that changes both text and bar counts as an append.
        if (field_ && (field_->document()->characterCount() != charsBefore ||
                       field_->document()->revision() != revisionBefore))
            append.add(ms, cpuMs);
        else if (bar_ && bar_->value() != valueBefore)
            advance.add(ms, cpuMs);
        else
            otherStep.add(ms, cpuMs);
    } else if (type == QEvent::UpdateRequest || type == QEvent::Paint || type == QEvent::Expose ||
               type == QEvent::UpdateLater) {
        paint.add(ms, cpuMs);
    } else {
        other.add(ms, cpuMs);
    }
    return handled;
}

GapProbe::GapProbe(std::function<void()> onTick) : onTick_(std::move(onTick))
{
    timer_.setInterval(0);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
        const std::int64_t now = monotonicNs();
        // Zero means no earlier tick, so the first one only sets the starting point.
        if (recording_ && last_ != 0) {
            maxGapMs_ = std::max(maxGapMs_, msBetween(last_, now));
            ++ticks_;
        }
        last_ = now;
        if (onTick_)
            onTick_();
    });
    timer_.start();
}

void GapProbe::setRecording(bool on)
{
    recording_ = on;
    // Forgetting the last tick keeps time spent outside a recording from counting as a gap.
    last_ = 0;
}

} // namespace marlet::bench
