#include "platform/Worker.h"

#include <atomic>
#include <system_error>
#include <thread>

namespace marlet::platform {

namespace {
std::atomic<int> running{0};
}

bool startWorker(std::function<void()> job)
{
    running.fetch_add(1);
    try {
        std::thread([job = std::move(job)]() mutable {
            job();
            job = nullptr; // release what the job held before counting it as finished
            running.fetch_sub(1);
        }).detach();
    } catch (const std::system_error &) {
        // Out of threads: the job does not run, and the command that asked for it must say so.
        running.fetch_sub(1);
        return false;
    }
    return true;
}

int workersRunning()
{
    return running.load();
}

} // namespace marlet::platform

void marlet::platform::pause(std::chrono::milliseconds duration)
{
    if (duration.count() > 0)
        std::this_thread::sleep_for(duration);
}
