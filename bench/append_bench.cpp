// The append step alone, in the real window (offscreen), at several lengths of the results text:
// reading the text and joining a line (what a step that took the whole text would start with),
// and the step as the program makes it, alone and with the event processing (paints) that
// follows it. Each benchmark's argument is the number of lines already
// in the field.
#include "MarletAppDelegate.h"
#include "geocode/Results.h"
#include "platform/Application.h"
#include "platform/Log.h"
#include "platform/Widgets.h"

#include <QApplication>
#include <QMainWindow>
#include <QPlainTextEdit>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

namespace {

std::unique_ptr<MarletAppDelegate> delegate;
std::unique_ptr<QMainWindow> window;
QPlainTextEdit *field = nullptr;

const QString line = QStringLiteral("2000 <Lat:-33.8675 Lon:151.2070>");

// The field as a batch of `lines` lines leaves it, read once so the step sees it as it would.
void fill(long lines)
{
    QString text;
    text.reserve(static_cast<qsizetype>(lines) * (line.size() + 1));
    for (long i = 0; i < lines; ++i)
        text += QLatin1Char('\n') + line;
    marlet::platform::setResultsText(field, text);
    (void)marlet::platform::resultsText(field);
    QCoreApplication::processEvents();
}

// Every benchmark runs a fixed number of steps, so the text grows by at most that many lines
// (MARLET_APPEND_STEPS overrides it, for a profiler).
const int steps = std::getenv("MARLET_APPEND_STEPS") ? std::atoi(std::getenv("MARLET_APPEND_STEPS")) : 100;

void stepInOneCall()
{
    marlet::platform::appendResultsTail(field, marlet::geocode::appendedTail(line), marlet::platform::logUtf8);
}

void oneCall(benchmark::State &state)
{
    fill(state.range(0));
    for (auto _ : state)
        stepInOneCall();
}

void oneCallAndEvents(benchmark::State &state)
{
    fill(state.range(0));
    for (auto _ : state) {
        stepInOneCall();
        QCoreApplication::processEvents();
    }
}

void readPart(benchmark::State &state)
{
    fill(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(marlet::platform::resultsText(field));
}

void joinPart(benchmark::State &state)
{
    fill(state.range(0));
    const QString current = marlet::platform::resultsText(field);
    for (auto _ : state)
        benchmark::DoNotOptimize(marlet::geocode::appendedResults(current, line));
}

void sizes(benchmark::internal::Benchmark *b)
{
    b->Arg(1000)->Arg(10000)->Arg(100000)->Iterations(steps)->Unit(benchmark::kMillisecond);
}

BENCHMARK(readPart)->Apply(sizes);
BENCHMARK(joinPart)->Apply(sizes);
BENCHMARK(oneCall)->Apply(sizes);
BENCHMARK(oneCallAndEvents)->Apply(sizes);

} // namespace

int main(int argc, char **argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ::dup2(null, STDERR_FILENO);
    ::close(null);
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    QApplication app(argc, argv);
    delegate = std::make_unique<MarletAppDelegate>();
    window = marlet::platform::startMainWindow(*delegate);
    field = window->findChild<QPlainTextEdit *>(QStringLiteral("zipcodes"));
    QCoreApplication::processEvents();

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    window.reset();
    delegate.reset();
    return 0;
}
