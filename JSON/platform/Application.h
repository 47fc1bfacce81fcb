#pragma once

#include <QString>

#include <memory>

class QMainWindow;

// The platform's part of the application start (the start itself is Start.h).
namespace marlet::platform {

// Before the application object: a closed standard error must not end the program when the log
// is written, and the network is set up once before any thread fetches.
void prepareProcess();

// The application's name, desktop entry and icon, once the application object exists.
void describeApplication();

// The main window from an interface file (a path or a resource). Nothing when it cannot be
// loaded or holds no main window.
std::unique_ptr<QMainWindow> loadInterfaceWindow(const QString &path);

// Runs the event loop until the user quits, then releases the workers; gives the exit status.
// Workers may still wait for the UI thread or for the network: when any is left the process
// ends here, since tearing down the window and the libraries under a running worker is not safe
// and nothing needs saving at exit.
int runUntilQuit();

} // namespace marlet::platform
