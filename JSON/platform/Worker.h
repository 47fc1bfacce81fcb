#pragma once

#include <functional>

namespace marlet::platform {

// Starts a new thread for one job; the job owns whatever its closure holds. Nothing waits for the
// job: the thread is joined only once the job has returned (workersRunning).
// False when no thread could be made: the job has not run and never will.
bool startWorker(std::function<void()> job);

// Workers that have not finished: whose job has not returned, or whose thread is still cleaning
// up after it. Those whose job has returned are joined here first, which waits for their
// clean-up alone. The shutdown path looks at it: with none left the process can tear down
// normally, otherwise it must not wait for them.
int workersRunning();

} // namespace marlet::platform

#include <chrono>

namespace marlet::platform {

// Suspends the calling worker.
void pause(std::chrono::milliseconds duration);

} // namespace marlet::platform
