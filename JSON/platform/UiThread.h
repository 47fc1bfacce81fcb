#pragma once

#include <functional>

namespace marlet::platform {

// Hands one step to the UI thread and waits until it has run. A step runs whole, so a read and a
// change made in one step have nothing in between. Called on the UI thread, the step runs at once.
// Returns false, without running the step, once the application is shutting down: the caller then
// just carries on and its later steps do nothing either.
bool onUiThread(const std::function<void()> &step);

// Stops handing steps over and releases every worker waiting for one. Called when the event loop
// has ended, so no worker stays blocked on a UI thread that will never serve it.
void closeUiThread();

// For test programs that build more than one application in a process.
void reopenUiThread();

} // namespace marlet::platform
