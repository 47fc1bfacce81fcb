#include "platform/Application.h"

#include "platform/Fetch.h"
#include "platform/UiThread.h"
#include "platform/Worker.h"

#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QMainWindow>
#include <QUiLoader>

#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace marlet::platform {

void prepareProcess()
{
    std::signal(SIGPIPE, SIG_IGN);
    initialiseNetwork();
}

void describeApplication()
{
    QApplication::setApplicationName(QStringLiteral("Marlet"));
    QApplication::setDesktopFileName(QStringLiteral("marlet"));
    // The installed icon, where the icon theme has it.
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("marlet")));
}

std::unique_ptr<QMainWindow> loadInterfaceWindow(const QString &path)
{
    QFile file(path);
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
    return std::unique_ptr<QMainWindow>(window);
}

int runUntilQuit()
{
    const int status = QApplication::exec();
    closeUiThread();
    if (workersRunning() > 0) {
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}

} // namespace marlet::platform
