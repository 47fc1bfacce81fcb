// The append step alone, in the real window (offscreen), at several lengths of the results text:
// reading the text and joining a line (what a step that took the whole text would start with),
// and the step as the program makes it, alone and with the event processing (paints) that
// follows it. Each benchmark's argument is the number of lines already
// in the field.
#include "ControlNames.h"
#include "MarletAppDelegate.h"
#include "Start.h"
#include "geocode/Results.h"
#include "platform/FramePacer.h"
#include "platform/Log.h"
#include "platform/ResultsField.h"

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
// The field's model on the window's widget, as the controller holds it.
std::unique_ptr<marlet::platform::FramePacer> pacer;
std::unique_ptr<marlet::platform::ResultsField> field;

const QString line = QStringLiteral("2000 <Lat:-33.8675 Lon:151.2070>");

// The field as a batch of `lines` lines leaves it, read once so the step sees it as it would.
void fill(long lines)
{
    QString text;
    text.reserve(static_cast<qsizetype>(lines) * (line.size() + 1));
    for (long i = 0; i < lines; ++i)
        text += QLatin1Char('\n') + line;
    field->setText(text);
    (void)field->text();
    QCoreApplication::processEvents();
}

// Every benchmark runs a fixed number of steps, so the text grows by at most that many lines
// (MARLET_APPEND_STEPS overrides it, for a profiler).
const int steps = std::getenv("MARLET_APPEND_STEPS") ? std::atoi(std::getenv("MARLET_APPEND_STEPS")) : 100;

void stepInOneCall()
{
    field->appendTail(marlet::geocode::appendedTail(line), marlet::platform::writeLogEntry);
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
        benchmark::DoNotOptimize(field->text());
}

void joinPart(benchmark::State &state)
{
    fill(state.range(0));
    const QString current = field->text();
    for (auto _ : state)
        benchmark::DoNotOptimize(current + marlet::geocode::appendedTail(line));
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
    window = marlet::startMainWindow(*delegate);
    pacer = std::make_unique<marlet::platform::FramePacer>();
    field = std::make_unique<marlet::platform::ResultsField>(*pacer);
    // The controller's own model leaves the widget to this one.
    delegate->setZipcodes(nullptr);
    field->attach(window->findChild<QPlainTextEdit *>(QString::fromLatin1(marlet::controls::zipcodes)));
    QCoreApplication::processEvents();

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    field.reset();
    pacer.reset();
    window.reset();
    delegate.reset();
    return 0;
}
