#pragma once

#include <functional>

namespace marlet::platform {

// Hands one step to the UI thread and waits until it has run. Steps of other workers wait for it,
// so a read and a change made in one step have nothing in between; unless the step itself runs an
// event loop, as a modal dialog does (the batch's alert), in which the steps of other workers run.
// Called on the UI thread, the step runs at once.
// Returns false, without running the step, once the application is shutting down: the caller then
// just carries on and its later steps do nothing either.
bool onUiThread(const std::function<void()> &step);

// Stops handing steps over and releases every worker waiting for one. Called when the event loop
// has ended, so no worker stays blocked on a UI thread that will never serve it.
void closeUiThread();

} // namespace marlet::platform
