#pragma once

#include <functional>

namespace marlet::platform {

// Starts a new detached thread for one job; the job owns whatever its closure holds.
// False when no thread could be made: the job has not run and never will.
bool startWorker(std::function<void()> job);

// Workers whose job has not returned yet. Only the shutdown path looks at it: with none left the
// process can tear down normally, otherwise it must not wait for them.
int workersRunning();

} // namespace marlet::platform

#include <chrono>

namespace marlet::platform {

// Suspends the calling worker.
void pause(std::chrono::milliseconds duration);

} // namespace marlet::platform
