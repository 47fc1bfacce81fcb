// The application as the program starts it, driven from inside so a test can quit it mid-work:
//   marlet_quit_probe SCENARIO QUIT_BY BASE_ADDRESS [CSV_PATH]
// SCENARIO: idle, lookup, lookups (twenty clicks), batch (Load then Convert on CSV_PATH),
//           alert (Convert with no file, so the alert stays open), panel (Load, and the file panel
//           stays open).
// QUIT_BY:  quit (QCoreApplication::quit), action (the Quit menu action), keys (Ctrl+Q typed into
//           the window), close (the window closed).
// Prints "ready" once the scenario's clicks are made and "dialog" when the alert or the file panel
// is up; quits
// when a line arrives on standard input.
#include "ControlNames.h"
#include "MarletAppDelegate.h"
#include "Start.h"
#include "platform/Dialogs.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

std::string scenario;
std::string quitBy;

void say(const char *line)
{
    std::printf("%s\n", line);
    std::fflush(stdout);
}

QMainWindow *mainWindow()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *window = qobject_cast<QMainWindow *>(widget))
            return window;
    }
    return nullptr;
}

QPushButton *button(QMainWindow *window, const char *name)
{
    return window->findChild<QPushButton *>(QString::fromLatin1(name));
}

void quitNow(QMainWindow *window)
{
    if (quitBy == "quit") {
        QCoreApplication::quit();
    } else if (quitBy == "action") {
        window->findChild<QAction *>(QString::fromLatin1(marlet::controls::quitAction))->trigger();
    } else if (quitBy == "keys") {
        QTest::keyClick(window->windowHandle(), Qt::Key_Q, Qt::ControlModifier);
    } else if (quitBy == "close") {
        window->close();
    }
}

void drive()
{
    QMainWindow *window = mainWindow();
    if (!window) {
        say("no window");
        return;
    }
    if (quitBy == "keys") {
        // Shortcuts reach only the active window.
        window->activateWindow();
        if (!QTest::qWaitForWindowActive(window, 5000)) {
            say("window not active");
            return;
        }
    }
    if (scenario == "lookup" || scenario == "lookups") {
        const int clicks = scenario == "lookup" ? 1 : 20;
        for (int i = 0; i < clicks; ++i) {
            window->findChild<QLineEdit *>(QString::fromLatin1(marlet::controls::latitudeText))
                ->setText(QString::number(i));
            window->findChild<QLineEdit *>(QString::fromLatin1(marlet::controls::longitudeText))
                ->setText(QStringLiteral("2"));
            button(window, marlet::controls::lookupButton)->click();
        }
    } else if (scenario == "batch") {
        button(window, marlet::controls::loadButton)->click();
        button(window, marlet::controls::executeButton)->click();
    } else if (scenario == "alert") {
        button(window, marlet::controls::executeButton)->click();
    }
    // The panel's own event loop runs until the quit, so it is opened after the reply to stdin is
    // set up.
    if (scenario == "panel")
        QTimer::singleShot(0, button(window, marlet::controls::loadButton), &QPushButton::click);

    auto *input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, window);
    QObject::connect(input, &QSocketNotifier::activated, window, [window, input] {
        char buffer[64];
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0)
            input->setEnabled(false);
        quitNow(window);
    });
    say("ready");
}

void scheduleDrive()
{
    QTimer::singleShot(0, &drive);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(scheduleDrive)

int main(int argc, char **argv)
{
    if (argc < 4) {
        std::fputs("usage: marlet_quit_probe SCENARIO QUIT_BY BASE_ADDRESS [CSV_PATH]\n", stderr);
        return 2;
    }
    scenario = argv[1];
    quitBy = argv[2];
    MarletAppDelegate::Options options;
    options.geocoder.baseAddress = QByteArray(argv[3]);
    options.pause = std::chrono::milliseconds(50);
    const QString csv = argc > 4 ? QString::fromLocal8Bit(argv[4]) : QString();
    if (scenario == "panel") {
        options.filePanel = [](QWidget *parent, const QString &folder, const QString &type) {
            QTimer::singleShot(0, [] { say("dialog"); });
            return marlet::platform::runOpenPanel(parent, folder, type);
        };
    } else {
        options.filePanel = [csv](QWidget *, const QString &, const QString &) -> std::optional<QString> {
            if (csv.isEmpty())
                return std::nullopt;
            return csv;
        };
    }
    options.alertPanel = [](QWidget *parent, const QString &title, const QString &message,
                            const QString &okay) {
        QTimer::singleShot(0, [] { say("dialog"); });
        marlet::platform::runAlertPanel(parent, title, message, okay);
    };
    return marlet::applicationMain(argc, argv, std::move(options));
}
