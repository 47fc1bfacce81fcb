#include "platform/UiThread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#if defined(__SANITIZE_THREAD__)
#define MARLET_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define MARLET_TSAN 1
#endif
#endif

#ifdef MARLET_TSAN
extern "C" void __tsan_acquire(void *addr);
extern "C" void __tsan_release(void *addr);
extern "C" void __tsan_ignore_thread_begin();
extern "C" void __tsan_ignore_thread_end();
#define MARLET_HANDOFF_RELEASE(p) __tsan_release(p)
#define MARLET_HANDOFF_ACQUIRE(p) __tsan_acquire(p)
#define MARLET_QT_OWNED_BEGIN() __tsan_ignore_thread_begin()
#define MARLET_QT_OWNED_END() __tsan_ignore_thread_end()
#else
#define MARLET_HANDOFF_RELEASE(p) ((void)(p))
#define MARLET_HANDOFF_ACQUIRE(p) ((void)(p))
#define MARLET_QT_OWNED_BEGIN() ((void)0)
#define MARLET_QT_OWNED_END() ((void)0)
#endif

namespace marlet::platform {

namespace {

std::mutex gate;
std::condition_variable stepDone;
bool closed = false;

struct Pending {
    std::atomic<bool> done{false}; // set under the gate, also read without it while spinning
};

// How long a worker keeps checking for its step to be done before it sleeps. A step takes a few
// tenths of a millisecond, and a thread put to sleep for it can take as long again to be woken
// after it (an idle processor wakes slowly); a longer step (an alert, a long text) is waited for
// asleep. While checking, the worker yields its processor, which the UI thread may be waiting for.
constexpr auto spinFor = std::chrono::microseconds(1000);

} // namespace

bool onUiThread(const std::function<void()> &step)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return false;
    if (QThread::currentThread() == app->thread()) {
        {
            std::lock_guard lock(gate);
            if (closed)
                return false;
        }
        step();
        return true;
    }

    auto pending = std::make_shared<Pending>();
    {
        std::lock_guard lock(gate);
        if (closed)
            return false;
    }
    // The step is only referenced while the worker waits below; once the gate closes the worker
    // stops waiting, so the queued call must not touch the step after that.
    const std::function<void()> *stepPtr = &step;
    MARLET_HANDOFF_RELEASE(pending.get());
    // Qt copies the call into an object that it shares between this thread and the UI thread
    // through a reference count of its own, which ThreadSanitizer cannot see; this thread's
    // accesses to that object (building it, and freeing it when the UI thread has already run
    // and dropped it) are left out. The step's own data stays checked: the gate orders it, and
    // the release and acquire say so where the hand-off is.
    MARLET_QT_OWNED_BEGIN();
    const bool queued = QMetaObject::invokeMethod(
        app,
        [pending, stepPtr] {
            {
                std::lock_guard lock(gate);
                if (closed)
                    return;
            }
            MARLET_HANDOFF_ACQUIRE(pending.get());
            (*stepPtr)();
            MARLET_HANDOFF_RELEASE(pending.get());
            {
                std::lock_guard lock(gate);
                pending->done.store(true, std::memory_order_release);
            }
            stepDone.notify_all();
        },
        Qt::QueuedConnection);
    MARLET_QT_OWNED_END();
    if (!queued)
        return false;

    for (const auto until = std::chrono::steady_clock::now() + spinFor;
         !pending->done.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < until;)
        std::this_thread::yield();
    std::unique_lock lock(gate);
    stepDone.wait(lock, [&] { return pending->done.load() || closed; });
    if (pending->done.load()) {
        MARLET_HANDOFF_ACQUIRE(pending.get());
        return true;
    }
    return false;
}

void closeUiThread()
{
    {
        std::lock_guard lock(gate);
        closed = true;
    }
    stepDone.notify_all();
}

} // namespace marlet::platform
