/*
 * Builds the main window, wires it to the controller and runs the application. loadMainWindow
 * hands the controls it finds to the controller's setters and connects buttons and menu actions to
 * the controller's commands; startMainWindow adds showing the window and the launch hook.
 * applicationMain puts the application object, the controller and the window around these steps,
 * in an order that also decides their destruction.
 */
#include "Start.h"

#include "ControlNames.h"
#include "platform/Application.h"
#include "platform/ServiceKey.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>

#include <cstdio>
#include <cstdlib>

namespace marlet {

namespace {

// findChild searches the whole widget tree and gives null when no child has both this name and
// this type, so a control of another class under the right name counts as absent.
template <typename Control> Control *control(QWidget *window, const char *name)
{
    return window->findChild<Control *>(QString::fromLatin1(name));
}

} // namespace

std::unique_ptr<QMainWindow> loadMainWindow(MarletAppDelegate &delegate)
{
    std::unique_ptr<QMainWindow> window = platform::loadInterfaceWindow(QStringLiteral(":/MainMenu.ui"));
    if (!window)
        return nullptr;
    // A plain pointer for the lookups and the setters; ownership stays with the unique_ptr, and
    // returning that does not move the window itself.
    QMainWindow *shown = window.get();

    delegate.setLatitudeText(control<QLineEdit>(shown, controls::latitudeText));
    delegate.setLongitudeText(control<QLineEdit>(shown, controls::longitudeText));
    delegate.setLoadButton(control<QPushButton>(shown, controls::loadButton));
    delegate.setExecuteButton(control<QPushButton>(shown, controls::executeButton));
    delegate.setProgress(control<QProgressBar>(shown, controls::progress));
    delegate.setStatusLabel(control<QLabel>(shown, controls::statusLabel));
    delegate.setZipcodes(control<QPlainTextEdit>(shown, controls::zipcodes));
    delegate.setWindow(shown);
    auto *lookup = control<QPushButton>(shown, controls::lookupButton);
    delegate.setLookupButton(lookup);

    // The controller is the context object of the connections to its commands, so Qt drops them
    // when it is destroyed. The lambdas copy the pointers, because they run long after this
    // function has returned.
    MarletAppDelegate *controller = &delegate;
    if (auto *load = control<QPushButton>(shown, controls::loadButton))
        QObject::connect(load, &QPushButton::clicked, controller,
                         [controller, load] { controller->openCSV(load); });
    if (auto *execute = control<QPushButton>(shown, controls::executeButton))
        QObject::connect(execute, &QPushButton::clicked, controller,
                         [controller, execute] { controller->executeConversion(execute); });
    if (lookup) {
        QObject::connect(lookup, &QPushButton::clicked, controller,
                         [controller, lookup] { controller->parseIndividual(lookup); });
        // Return in either coordinate field works like the button.
        for (const char *name : {controls::latitudeText, controls::longitudeText}) {
            if (auto *field = control<QLineEdit>(shown, name))
                QObject::connect(field, &QLineEdit::returnPressed, lookup, [lookup] {
                    // A batch run disables the lookup button, so Return does nothing during one.
                    // Otherwise click() emits clicked and takes the same path to parseIndividual
                    // as the mouse.
                    if (lookup->isEnabled())
                        lookup->click();
                });
        }
    }
    if (auto *about = control<QAction>(shown, controls::aboutAction))
        QObject::connect(about, &QAction::triggered, controller,
                         [controller] { controller->showAboutPanel(); });
    // Queued, so quit runs from the event loop after the action's own signal handling has
    // finished.
    if (auto *quit = control<QAction>(shown, controls::quitAction))
        QObject::connect(quit, &QAction::triggered, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    return window;
}

std::unique_ptr<QMainWindow> startMainWindow(MarletAppDelegate &delegate)
{
    std::unique_ptr<QMainWindow> window = loadMainWindow(delegate);
    if (!window)
        return nullptr;
    window->show();
    delegate.applicationDidFinishLaunching();
    return window;
}

int applicationMain(int argc, char **argv)
{
    MarletAppDelegate::Options options;
    // The key travels inside the options. The overload below reads none itself, so a caller with
    // its own options decides which key is used.
    options.geocoder.key = platform::readServiceKey(); // once, at start
    return applicationMain(argc, argv, std::move(options));
}

int applicationMain(int argc, char **argv, MarletAppDelegate::Options options)
{
    platform::prepareProcess();
    QApplication app(argc, argv);
    platform::describeApplication();

    // Locals are destroyed in reverse order: the window first, then the controller its signals
    // call, and the QApplication last, as widgets must not outlive it.
    MarletAppDelegate delegate(std::move(options));
    const std::unique_ptr<QMainWindow> window = startMainWindow(delegate);
    if (!window) {
        std::fputs("marlet: the interface file could not be loaded\n", stderr);
        return EXIT_FAILURE;
    }
    return platform::runUntilQuit();
}

} // namespace marlet
