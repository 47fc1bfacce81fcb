#pragma once

#include "MarletAppDelegate.h"

#include <memory>

class QMainWindow;

// The application start, as the platform's start does it for the controller: the window loaded
// from the interface file, the controller's outlets connected through its setters by the controls'
// object names (ControlNames.h) and the buttons to its commands, the launch hook, the event loop.
namespace marlet {

// The window, loaded and connected. The caller owns it. Nothing when the interface file cannot
// be loaded.
std::unique_ptr<QMainWindow> loadMainWindow(MarletAppDelegate &delegate);

// The start up to the event loop: the window loaded and connected, shown, and the launch hook
// called before any input.
std::unique_ptr<QMainWindow> startMainWindow(MarletAppDelegate &delegate);

// The whole run: the application object, the window and the one controller, the launch hook
// before any input, then the event loop until the user quits. Gives the exit status.
int applicationMain(int argc, char **argv);
// The same run with a controller built from these options: test programs point it at their own
// service and answer its dialogs.
int applicationMain(int argc, char **argv, MarletAppDelegate::Options options);

} // namespace marlet
