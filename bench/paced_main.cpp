// One paced batch run as the program makes it: marlet_bench_paced PORT INPUT WORKDIR
// The real window and controller, with the real 400 ms pause, run INPUT against the fake service
// on 127.0.0.1:PORT; the program's log goes to a file in WORKDIR. The service times the gaps; the
// harness adds nothing to the event loop until the bar is full. Prints "key value" lines.
#include "BenchSupport.h"
#include "ControlNames.h"

#include "MarletAppDelegate.h"
#include "Start.h"
#include "platform/Fetch.h"
#include "platform/Worker.h"

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

using namespace marlet;
using namespace marlet::bench;

int main(int argc, char **argv)
{
    if (argc < 4) {
        std::fprintf(stdout, "usage: %s PORT INPUT WORKDIR\n", argv[0]);
        return 2;
    }
    const std::string base = std::string("http://127.0.0.1:") + argv[1];
    const std::string input = argv[2];
    const std::string dir = argv[3];
    const std::string home = dir + "/home-paced";
    useOwnHome(home);
    dropProxyVariables();
    const std::string log = dir + "/paced-log.txt";
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return 2;
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
    silenceQtMessages();

    platform::initialiseNetwork();
    QApplication app(argc, argv);
    MarletAppDelegate::Options options; // the program's own pause
    options.geocoder.baseAddress = QByteArray::fromStdString(base);
    options.filePanel = [input](QWidget *, const QString &, const QString &) {
        return std::optional<QString>(QString::fromStdString(input));
    };
    MarletAppDelegate delegate(options);
    const std::unique_ptr<QMainWindow> window = startMainWindow(delegate);
    if (!window)
        return 3;
    auto *bar = window->findChild<QProgressBar *>(QString::fromLatin1(controls::progress));
    auto *status = window->findChild<QLabel *>(QString::fromLatin1(controls::statusLabel));
    auto *field = window->findChild<QPlainTextEdit *>(QString::fromLatin1(controls::zipcodes));
    auto *load = window->findChild<QPushButton *>(QString::fromLatin1(controls::loadButton));
    auto *convert = window->findChild<QPushButton *>(QString::fromLatin1(controls::executeButton));

    // Once the bar is full the run is at its end: only then does the harness look for it.
    QTimer endCheck;
    QObject::connect(&endCheck, &QTimer::timeout, [] {
        if (platform::workersRunning() == 0)
            QCoreApplication::quit();
    });
    QObject::connect(bar, &QProgressBar::valueChanged, [&](int value) {
        if (value > 0 && value == bar->maximum())
            endCheck.start(20);
    });
    QTimer::singleShot(300, [&] {
        load->click();
        convert->click();
    });
    const std::int64_t start = monotonicNs();
    QApplication::exec();

    report("wall_ms", msBetween(start, monotonicNs()));
    report("status", status->text().toStdString());
    report("text_lines", static_cast<double>(field->toPlainText().count(QLatin1Char('\n'))));
    report("platform", QApplication::platformName().toStdString());
    report("accessibility_active", QAccessible::isActive() ? 1.0 : 0.0);
    ::unlink(log.c_str());
    QDir(QString::fromStdString(home)).removeRecursively();
    return 0;
}
