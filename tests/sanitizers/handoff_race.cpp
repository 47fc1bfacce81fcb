// Checks, under ThreadSanitizer and its suppressions, both sides of the UI-thread hand-off:
//   handoff_race clean  workers hand steps to the UI thread the way the program does; data
//                       written before a hand-off is read in the step and the other way round.
//                       Nothing may be reported.
//   handoff_race race   one worker changes a value inside steps on the UI thread while another
//                       changes it with no step at all. The race must be reported, although one
//                       side of it runs inside Qt's event loop.
#include "platform/UiThread.h"
#include "platform/Worker.h"

#include <QCoreApplication>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

using namespace marlet::platform;

namespace {

constexpr int workers = 8;
constexpr int stepsPerWorker = 200;

// Plain, unsynchronised data: only the hand-off may order the accesses to it.
struct Slot {
    long fromWorker = 0;
    long fromStep = 0;
};
std::vector<Slot> lanes(workers);
long uiTotal = 0;

// The planted race: no hand-off, no lock.
long unguarded = 0;

void __attribute__((noinline)) plantedStepWrite()
{
    unguarded += 1;
}
void __attribute__((noinline)) plantedWorkerWrite()
{
    unguarded += 2;
}

// Quits once every worker has finished.
void quitWhenDone(QCoreApplication &app)
{
    auto *timer = new QTimer(&app);
    QObject::connect(timer, &QTimer::timeout, &app, [&app] {
        if (workersRunning() == 0)
            app.quit();
    });
    timer->start(10);
}

int noThread()
{
    closeUiThread(); // let any worker already started stop waiting
    std::fprintf(stderr, "could not start a worker thread\n");
    return 1;
}

int runClean(QCoreApplication &app)
{
    std::atomic<bool> mismatch{false};
    for (int w = 0; w < workers; ++w) {
        const bool started = startWorker([w, &mismatch] {
            Slot &slot = lanes[static_cast<std::size_t>(w)];
            for (long i = 1; i <= stepsPerWorker; ++i) {
                slot.fromWorker = i; // written by the worker, read in the step
                onUiThread([&slot] {
                    slot.fromStep = slot.fromWorker * 10; // written in the step, read by the worker
                    uiTotal += 1;
                });
                if (slot.fromStep != i * 10)
                    mismatch = true;
                // An idle UI thread often runs the step before the hand-off call has returned
                // here: the order in which Qt then frees its copy of the call differs.
                if (i % 8 == 0)
                    std::this_thread::sleep_for(std::chrono::microseconds(500));
            }
        });
        if (!started)
            return noThread();
    }
    quitWhenDone(app);
    app.exec();
    closeUiThread();
    if (mismatch || uiTotal != long{workers} * stepsPerWorker) {
        std::fprintf(stderr, "hand-off lost or reordered a step\n");
        return 1;
    }
    std::printf("%ld steps handed over\n", uiTotal);
    return 0;
}

int runRace(QCoreApplication &app)
{
    const bool stepper = startWorker([] {
        for (int i = 0; i < 50; ++i) {
            onUiThread([] { plantedStepWrite(); });
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    const bool writer = startWorker([] {
        for (int i = 0; i < 50; ++i) {
            plantedWorkerWrite();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    if (!stepper || !writer)
        return noThread();
    quitWhenDone(app);
    app.exec();
    closeUiThread();
    std::printf("value %ld\n", unguarded);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc == 2 && std::strcmp(argv[1], "clean") == 0)
        return runClean(app);
    if (argc == 2 && std::strcmp(argv[1], "race") == 0)
        return runRace(app);
    std::fprintf(stderr, "usage: handoff_race clean|race\n");
    return 2;
}
