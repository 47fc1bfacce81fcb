// The reply walk alone: geocode::walkReply over each recorded reply, next to its floor, yajl's
// parse of the same bytes with no callbacks (the walk cannot do less than that).
#include "geocode/Reply.h"

#include <QDir>
#include <QFile>

#include <benchmark/benchmark.h>
#include <yajl/yajl_parse.h>

#include <string>
#include <vector>

#ifndef MARLET_FIXTURES_DIR
#error "MARLET_FIXTURES_DIR must point at the recorded replies"
#endif

namespace {

// Reads each file whole before anything is timed, so disk access stays out of the measurements. A
// file that can't be opened is left out, and its two benchmarks with it.
std::vector<std::pair<std::string, QByteArray>> fixtures()
{
    std::vector<std::pair<std::string, QByteArray>> found;
    const QDir dir(QStringLiteral(MARLET_FIXTURES_DIR));
    // Sorting by name keeps the benchmarks in the same order from run to run.
    for (const QString &name : dir.entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name)) {
        QFile file(dir.filePath(name));
        if (file.open(QIODevice::ReadOnly))
            found.emplace_back(name.toStdString(), file.readAll());
    }
    return found;
}

} // namespace

int main(int argc, char **argv)
{
    const auto replies = fixtures();
    for (const auto &[name, body] : replies) {
        // The closure holds its own QByteArray, which shares the bytes rather than copying them,
        // as the benchmark runs only after this loop has ended.
        benchmark::RegisterBenchmark(("walk/" + name).c_str(), [body = body](benchmark::State &state) {
            for (auto _ : state)
                benchmark::DoNotOptimize(marlet::geocode::walkReply(body));
            state.SetItemsProcessed(state.iterations());
            state.SetBytesProcessed(state.iterations() * body.size());
        });
        benchmark::RegisterBenchmark(("parse/" + name).c_str(), [body = body](benchmark::State &state) {
            const auto *bytes = reinterpret_cast<const unsigned char *>(body.constData());
            const auto size = static_cast<size_t>(body.size());
            for (auto _ : state) {
                // A yajl handle keeps the state of its parse, so each iteration needs a new one;
                // allocating and freeing it is part of the measured time.
                yajl_handle parser = yajl_alloc(nullptr, nullptr, nullptr);
                benchmark::DoNotOptimize(yajl_parse(parser, bytes, size));
                // Tells the parser that the input has ended, which completes the parse.
                benchmark::DoNotOptimize(yajl_complete_parse(parser));
                yajl_free(parser);
            }
            state.SetItemsProcessed(state.iterations());
            state.SetBytesProcessed(state.iterations() * body.size());
        });
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
