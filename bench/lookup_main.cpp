// Single lookups, measured: marlet_bench_lookup PORT COUNT
// COUNT clicks on the real window's lookup button (one at a time), each timed from the click to
// the moment its line is in the results field. The floor: COUNT plain libcurl GETs, each on a new
// handle, as each lookup's new worker opens a new connection. Prints "key value" lines.
#include "BenchSupport.h"
#include "ControlNames.h"

#include "MarletAppDelegate.h"
#include "Start.h"
#include "platform/Fetch.h"
#include "platform/Worker.h"

#include <QApplication>
#include <QEventLoop>
#include <QLineEdit>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTextDocument>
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
    if (argc < 3) {
        std::fprintf(stdout, "usage: %s PORT COUNT\n", argv[0]);
        return 2;
    }
    const std::string base = std::string("http://127.0.0.1:") + argv[1];
    const long count = std::atol(argv[2]);
    dropProxyVariables();
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ::dup2(null, STDERR_FILENO);
    ::close(null);
    silenceQtMessages();

    platform::initialiseNetwork();
    QApplication app(argc, argv);
    MarletAppDelegate::Options options;
    options.geocoder.baseAddress = QByteArray::fromStdString(base);
    MarletAppDelegate delegate(options);
    const std::unique_ptr<QMainWindow> window = startMainWindow(delegate);
    if (!window)
        return 3;
    auto *field = window->findChild<QPlainTextEdit *>(QString::fromLatin1(marlet::controls::zipcodes));
    auto *button = window->findChild<QPushButton *>(QString::fromLatin1(marlet::controls::lookupButton));
    window->findChild<QLineEdit *>(QString::fromLatin1(marlet::controls::latitudeText))
        ->setText(QStringLiteral("-33.8674869"));
    window->findChild<QLineEdit *>(QString::fromLatin1(marlet::controls::longitudeText))
        ->setText(QStringLiteral("151.2069902"));

    // The line is in when the document holds more than the click's blank.
    std::int64_t appendedAt = 0;
    QObject::connect(field->document(), &QTextDocument::contentsChange, field, [&] {
        if (field->document()->characterCount() > 2)
            appendedAt = monotonicNs();
    });

    long failures = 0;
    const std::vector<double> floor = plainGets(base, count, false, failures);

    std::vector<double> latencies;
    long missing = 0;
    for (long i = 0; i < count; ++i) {
        appendedAt = 0;
        const std::int64_t clicked = monotonicNs();
        QTest::mouseClick(button, Qt::LeftButton);
        QEventLoop loop;
        QTimer tick;
        tick.setInterval(0);
        QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
            if (platform::workersRunning() == 0)
                loop.quit();
        });
        tick.start();
        loop.exec();
        if (appendedAt == 0)
            ++missing;
        else
            latencies.push_back(msBetween(clicked, appendedAt));
    }
    report("lookups", static_cast<double>(latencies.size()));
    report("missing", static_cast<double>(missing));
    report("floor_failures", static_cast<double>(failures));
    report("lookup_median_ms", median(latencies));
    report("lookup_p99_ms", percentile(latencies, 0.99));
    report("floor_median_ms", median(floor));
    report("floor_p99_ms", percentile(floor, 0.99));
    report("last_text", field->toPlainText().toStdString().substr(0, 80));
    return 0;
}
