#pragma once

// Watches the UI thread from outside the program: how long each event it delivers takes, sorted
// into the steps workers hand over (told apart by what they change), paints and the rest, and how
// late a zero-interval timer fires, which is the longest the thread went without serving its
// event loop.

#include <QApplication>
#include <QPointer>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <vector>

class QPlainTextEdit;
class QProgressBar;

namespace marlet::bench {

struct StepStats {
    double maxMs = 0;
    double maxCpuMs = 0; // the UI thread's own CPU time in its longest step: the rest is waiting
    double totalMs = 0;
    long count = 0;
    std::vector<double> firstMs; // the first steps' times, for what a step costs before the text grows
    void add(double ms, double cpuMs);
    // The median of the first steps: the step's cost while the text is still short.
    double startMs() const;
};

class ProbedApplication : public QApplication {
public:
    ProbedApplication(int &argc, char **argv);

    // The controls whose changes tell an append step from a progress step.
    void watch(QProgressBar *bar, QPlainTextEdit *field);
    void setRecording(bool on);

    bool notify(QObject *receiver, QEvent *event) override;

    StepStats append;  // a handed-over step that changed the results text
    StepStats advance; // one that changed the progress bar's value
    StepStats otherStep;
    StepStats paint; // update requests, paints, exposes
    StepStats other; // every other event

private:
    QPointer<QProgressBar> bar_;
    QPointer<QPlainTextEdit> field_;
    int depth_ = 0;
    bool recording_ = false;
};

// A zero-interval timer: the gap between two of its ticks is how long the event loop was away.
// Each tick also runs `onTick`, which the harness uses to notice that a run has ended.
class GapProbe {
public:
    explicit GapProbe(std::function<void()> onTick);
    void setRecording(bool on);
    double maxGapMs() const { return maxGapMs_; }
    long ticks() const { return ticks_; }

private:
    QTimer timer_;
    std::function<void()> onTick_;
    std::int64_t last_ = 0;
    double maxGapMs_ = 0;
    long ticks_ = 0;
    bool recording_ = false;
};

} // namespace marlet::bench
