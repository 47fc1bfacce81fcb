#include "platform/Worker.h"

#include <iterator>
#include <list>
#include <mutex>
#include <system_error>
#include <thread>

#include <sys/prctl.h>

namespace marlet::platform {

namespace {

struct Worker {
    std::thread thread;
    bool jobDone = false;
};

// Every worker until it has been joined. Its thread runs on after its job has returned: the
// thread's own clean-up (its curl handle, Qt's data for the thread) comes after. A worker whose
// job is done is joined, which waits for just that, before it stops counting. Never destroyed,
// so a process that ends with workers still running does not end in std::terminate.
std::mutex registryLock;
std::list<Worker> &registry()
{
    static auto *workers = new std::list<Worker>;
    return *workers;
}

void joinDoneLocked()
{
    std::list<Worker> &workers = registry();
    for (auto it = workers.begin(); it != workers.end();) {
        if (it->jobDone) {
            it->thread.join();
            it = workers.erase(it);
        } else {
            ++it;
        }
    }
}

} // namespace

bool startWorker(std::function<void()> job)
{
    std::lock_guard lock(registryLock);
    joinDoneLocked();
    std::list<Worker> &workers = registry();
    const auto entry = workers.emplace(workers.end());
    try {
        // The thread marks its entry only once the lock is free again, after the entry holds it.
        entry->thread = std::thread([job = std::move(job), entry]() mutable {
            job();
            job = nullptr; // release what the job held
            std::lock_guard done(registryLock);
            entry->jobDone = true;
        });
    } catch (const std::system_error &) {
        // Out of threads: the job does not run, and the command that asked for it must say so.
        workers.erase(entry);
        return false;
    }
    return true;
}

int workersRunning()
{
    std::lock_guard lock(registryLock);
    joinDoneLocked();
    return static_cast<int>(registry().size());
}

} // namespace marlet::platform

void marlet::platform::pause(std::chrono::milliseconds duration)
{
    if (duration.count() <= 0)
        return;
    // The kernel may end a sleep up to the thread's timer slack late (50 us unless told), to
    // bunch wake-ups; the pause is a lower bound to keep, and every microsecond past it waits for
    // nothing. Set once for the thread, which does nothing but the batch.
    thread_local const bool exact = ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL) == 0;
    (void)exact;
    std::this_thread::sleep_for(duration);
}
