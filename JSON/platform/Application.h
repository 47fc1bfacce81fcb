#pragma once

#include "MarletAppDelegate.h"

#include <memory>

class QMainWindow;

namespace marlet::platform {

// Loads the window from the interface file, connects the controller's outlets through its setters
// and the buttons to its commands. The caller owns the window.
std::unique_ptr<QMainWindow> loadMainWindow(MarletAppDelegate &delegate);

// The start up to the event loop: the window loaded and connected, shown, and the launch hook
// called before any input. Nothing when the interface file cannot be loaded.
std::unique_ptr<QMainWindow> startMainWindow(MarletAppDelegate &delegate);

// The application start: the application object, the window and the one controller, the launch
// hook before any input, then the event loop until the user quits. Gives the exit status.
int applicationMain(int argc, char **argv);
// The same start with a controller built from these options: test programs point it at their own
// service and answer its dialogs.
int applicationMain(int argc, char **argv, MarletAppDelegate::Options options);

} // namespace marlet::platform
