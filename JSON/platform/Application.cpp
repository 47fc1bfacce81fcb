#include "platform/Application.h"

#include "MarletAppDelegate.h"
#include "platform/Fetch.h"
#include "platform/ServiceKey.h"
#include "platform/UiThread.h"
#include "platform/Worker.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QUiLoader>

#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace marlet::platform {

namespace {

template <typename Control>
Control *control(QWidget *window, const char *name)
{
    return window->findChild<Control *>(QString::fromLatin1(name));
}

} // namespace

std::unique_ptr<QMainWindow> loadMainWindow(MarletAppDelegate &delegate)
{
    QFile file(QStringLiteral(":/MainMenu.ui"));
    if (!file.open(QIODevice::ReadOnly))
        return nullptr;
    // The loader looks for designer plugins when it is made, and the one found on a usual system
    // pulls in Qt Quick and QML; the window uses only Qt's own widgets, so it looks nowhere.
    const QStringList libraryPaths = QCoreApplication::libraryPaths();
    QCoreApplication::setLibraryPaths({});
    QUiLoader loader;
    QCoreApplication::setLibraryPaths(libraryPaths);
    std::unique_ptr<QWidget> loaded(loader.load(&file));
    auto *window = qobject_cast<QMainWindow *>(loaded.get());
    if (!window)
        return nullptr;
    loaded.release();
    std::unique_ptr<QMainWindow> owned(window);

    delegate.setLatitudeText(control<QLineEdit>(window, "latitudeText"));
    delegate.setLongitudeText(control<QLineEdit>(window, "longitudeText"));
    delegate.setLoadButton(control<QPushButton>(window, "loadButton"));
    delegate.setExecuteButton(control<QPushButton>(window, "executeButton"));
    delegate.setProgress(control<QProgressBar>(window, "progress"));
    delegate.setStatusLabel(control<QLabel>(window, "statusLabel"));
    delegate.setZipcodes(control<QPlainTextEdit>(window, "zipcodes"));
    delegate.setWindow(window);
    auto *lookup = control<QPushButton>(window, "lookupButton");
    delegate.setLookupButton(lookup);

    MarletAppDelegate *controller = &delegate;
    if (auto *load = control<QPushButton>(window, "loadButton"))
        QObject::connect(load, &QPushButton::clicked, controller, [controller, load] { controller->openCSV(load); });
    if (auto *execute = control<QPushButton>(window, "executeButton"))
        QObject::connect(execute, &QPushButton::clicked, controller,
                         [controller, execute] { controller->executeConversion(execute); });
    if (lookup) {
        QObject::connect(lookup, &QPushButton::clicked, controller,
                         [controller, lookup] { controller->parseIndividual(lookup); });
        // Return in either coordinate field works like the button.
        for (const char *name : {"latitudeText", "longitudeText"}) {
            if (auto *field = control<QLineEdit>(window, name))
                QObject::connect(field, &QLineEdit::returnPressed, lookup, [lookup] {
                    if (lookup->isEnabled())
                        lookup->click();
                });
        }
    }
    if (auto *quit = window->findChild<QAction *>(QStringLiteral("actionQuit")))
        QObject::connect(quit, &QAction::triggered, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    return owned;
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
    options.geocoder.key = readServiceKey(); // once, at start
    return applicationMain(argc, argv, std::move(options));
}

int applicationMain(int argc, char **argv, MarletAppDelegate::Options options)
{
    // A closed standard error must not end the program when the log is written.
    std::signal(SIGPIPE, SIG_IGN);
    initialiseNetwork();

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Marlet"));
    QApplication::setDesktopFileName(QStringLiteral("marlet"));
    // The installed icon, where the icon theme has it.
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("marlet")));

    MarletAppDelegate delegate(std::move(options));
    const std::unique_ptr<QMainWindow> window = startMainWindow(delegate);
    if (!window) {
        std::fputs("marlet: the interface file could not be loaded\n", stderr);
        return EXIT_FAILURE;
    }

    const int status = QApplication::exec();

    // Workers may still wait for the UI thread or for the network. Release them and, when any is
    // left, end the process here: tearing down the window and the libraries under a running
    // worker is not safe, and nothing needs saving at exit.
    closeUiThread();
    if (workersRunning() > 0) {
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}

} // namespace marlet::platform
