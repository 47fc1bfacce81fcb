// One batch run, measured: marlet_bench_batch PORT LINES WORKDIR LOG
// The real window and controller (pause 0) run a generated file of LINES pairs against the fake
// service on 127.0.0.1:PORT; the program's log goes to LOG ("-" for /dev/null). Before the run,
// the floor: the same number of plain libcurl GETs on one handle. Prints "key value" lines.
#include "BenchSupport.h"
#include "ControlNames.h"
#include "UiProbe.h"

#include "MarletAppDelegate.h"
#include "Start.h"
#include "platform/Fetch.h"
#include "platform/Worker.h"

#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QLabel>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

using namespace marlet;
using namespace marlet::bench;

namespace {

// Points the process's standard error at the file, so whatever is logged from here on lands there.
// Truncating it makes the size read after the run this run's alone. A file that cannot be opened
// ends the process with status 2.
void redirectStderr(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        std::perror(path.c_str());
        std::exit(2);
    }
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
}

long long fileBytes(const std::string &path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? static_cast<long long>(info.st_size) : -1;
}

// Writes one generated pair per line and gives the path. The line count is in the name, so runs of
// different sizes can share a work folder.
std::string writeInput(const std::string &dir, long lines)
{
    const std::string path = dir + "/input-" + std::to_string(lines) + ".csv";
    std::FILE *file = std::fopen(path.c_str(), "w");
    if (!file) {
        std::perror(path.c_str());
        std::exit(2);
    }
    for (long i = 0; i < lines; ++i)
        std::fprintf(file, "%s\n", pairText(i).c_str());
    std::fclose(file);
    return path;
}

// Serves the event loop until `done` holds, with the gap probe ticking all along; gives the
// longest gap between its ticks.
double serveUntil(const std::function<bool()> &done)
{
    QEventLoop loop;
    // The condition is only asked on a timer tick, which needs the loop to be running, so quit()
    // cannot come before exec() and be lost.
    GapProbe probe([&] {
        if (done())
            loop.quit();
    });
    probe.setRecording(true);
    loop.exec();
    return probe.maxGapMs();
}

// Keeps serving events while it waits, unlike a plain sleep, so the window can finish its pending
// work.
void idleFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 5) {
        std::fprintf(stdout, "usage: %s PORT LINES WORKDIR LOG\n", argv[0]);
        return 2;
    }
    const std::string port = argv[1];
    const long lines = std::atol(argv[2]);
    const std::string dir = argv[3];
    const std::string log = std::string(argv[4]) == "-" ? std::string("/dev/null") : std::string(argv[4]);
    const std::string base = "http://127.0.0.1:" + port;

    const std::string input = writeInput(dir, lines);
    // The run saves to the Desktop folder: keep it inside the work folder.
    const std::string home = dir + "/home-" + std::to_string(lines);
    // The environment is settled before the network and the application are set up, because Qt
    // picks its platform while the application object is constructed. The last argument 0 of
    // setenv keeps a platform the caller has already chosen.
    useOwnHome(home);
    dropProxyVariables();
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    redirectStderr(log);
    silenceQtMessages();

    platform::initialiseNetwork();
    ProbedApplication app(argc, argv);

    MarletAppDelegate::Options options;
    options.geocoder.baseAddress = QByteArray::fromStdString(base);
    options.pause = std::chrono::milliseconds(0);
    // Answers the file panel at once with the generated input, so the load button works with
    // nobody there to choose a file.
    options.filePanel = [input](QWidget *, const QString &, const QString &) {
        return std::optional<QString>(QString::fromStdString(input));
    };
    // Alerts become output lines instead of dialogs; the driver files such a line under the key
    // "alert".
    options.alertPanel = [](QWidget *, const QString &, const QString &message, const QString &) {
        std::printf("alert %s\n", message.toUtf8().constData());
    };
    MarletAppDelegate delegate(options);
    const std::unique_ptr<QMainWindow> window = startMainWindow(delegate);
    if (!window)
        return 3;
    auto *field = window->findChild<QPlainTextEdit *>(QString::fromLatin1(marlet::controls::zipcodes));
    auto *bar = window->findChild<QProgressBar *>(QString::fromLatin1(marlet::controls::progress));
    auto *status = window->findChild<QLabel *>(QString::fromLatin1(marlet::controls::statusLabel));
    auto *load = window->findChild<QPushButton *>(QString::fromLatin1(marlet::controls::loadButton));
    auto *convert = window->findChild<QPushButton *>(QString::fromLatin1(marlet::controls::executeButton));
    app.watch(bar, field);

    // Lets the window settle before the idle memory is read, since the end figures are compared
    // with it.
    idleFor(300);
    const long idleHwm = procStatusKb("VmHWM");
    const long idleRss = procStatusKb("VmRSS");

    // The floor, in the same process and against the same service, before the run.
    long failures = 0;
    // The floor is timed as a whole, the same number of requests over one kept-alive handle, and
    // the driver divides it by the line count.
    const std::int64_t floorStart = monotonicNs();
    plainGets(base, lines, true, failures);
    const double floorMs = msBetween(floorStart, monotonicNs());

    // Loading comes before the clock starts, so reading the input file is not part of wall_ms.
    // Recording starts before the second click so that the first handed-over steps are caught.
    load->click();
    const std::int64_t runStart = monotonicNs();
    app.setRecording(true);
    convert->click();
    // The run counts as ended at the first tick that finds no worker running. A worker must
    // therefore be counted by that first tick, or the wait would end before the run had begun.
    const double maxGapMs = serveUntil([] { return platform::workersRunning() == 0; });
    const std::int64_t runEnd = monotonicNs();
    app.setRecording(false);
    const long endHwm = procStatusKb("VmHWM");
    const long endRss = procStatusKb("VmRSS");
    const long long logBytes = fileBytes(log);

    report("lines", static_cast<double>(lines));
    report("floor_ms", floorMs);
    report("floor_failures", static_cast<double>(failures));
    report("wall_ms", msBetween(runStart, runEnd));
    report("append_max_ms", app.append.maxMs);
    report("append_max_cpu_ms", app.append.maxCpuMs);
    report("append_total_ms", app.append.totalMs);
    report("append_count", static_cast<double>(app.append.count));
    report("advance_max_ms", app.advance.maxMs);
    report("advance_max_cpu_ms", app.advance.maxCpuMs);
    report("advance_total_ms", app.advance.totalMs);
    report("advance_count", static_cast<double>(app.advance.count));
    report("otherstep_max_ms", app.otherStep.maxMs);
    report("paint_max_ms", app.paint.maxMs);
    report("paint_max_cpu_ms", app.paint.maxCpuMs);
    report("paint_total_ms", app.paint.totalMs);
    report("paint_count", static_cast<double>(app.paint.count));
    report("other_max_ms", app.other.maxMs);
    report("gap_max_ms", maxGapMs);
    report("idle_hwm_kb", static_cast<double>(idleHwm));
    report("idle_rss_kb", static_cast<double>(idleRss));
    report("end_hwm_kb", static_cast<double>(endHwm));
    report("end_rss_kb", static_cast<double>(endRss));
    report("input_bytes", static_cast<double>(fileBytes(input)));
    report("log_bytes", static_cast<double>(log == "/dev/null" ? 0 : logBytes));
    report("saved_bytes", static_cast<double>(fileBytes(home + "/Desktop/marlet.txt")));
    report("status", status->text().toStdString());

    const QString finalText = field->toPlainText();
    report("text_chars", static_cast<double>(finalText.size()));
    report("text_utf8_bytes", static_cast<double>(finalText.toUtf8().size()));
    // Counts line feeds, and the driver expects exactly as many as there were input lines.
    report("text_lines", static_cast<double>(finalText.count(QLatin1Char('\n'))));
    // The part that grows with the text: what the append steps took beyond their cost at the
    // start of the run, when the text was short.
    report("append_start_ms", app.append.startMs());
    // Takes the append steps' total less what they would have cost at the early median, spread
    // over the lines. With 1000 appends, 300 ms in total and a start cost of 0.1 ms, that is (300
    // - 100) / 1000 = 0.2 ms per line.
    report("growing_ms_per_line",
           (app.append.totalMs - static_cast<double>(app.append.count) * app.append.startMs()) /
               static_cast<double>(lines));

    // The log was created by this run and goes with it; the null device must stay.
    if (log != "/dev/null")
        ::unlink(log.c_str());
    ::unlink(input.c_str());
    QDir(QString::fromStdString(home)).removeRecursively();
    return 0;
}
