// The reply walk alone: geocode::walkReply over each recorded reply, next to its floor, yajl's
// tree parse and free of the same bytes (the walk cannot do less than that).
#include "geocode/Reply.h"

#include <QDir>
#include <QFile>

#include <benchmark/benchmark.h>
#include <yajl/yajl_tree.h>

#include <string>
#include <vector>

#ifndef MARLET_FIXTURES_DIR
#error "MARLET_FIXTURES_DIR must point at the recorded replies"
#endif

namespace {

std::vector<std::pair<std::string, QByteArray>> fixtures()
{
    std::vector<std::pair<std::string, QByteArray>> found;
    const QDir dir(QStringLiteral(MARLET_FIXTURES_DIR));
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
        benchmark::RegisterBenchmark(("walk/" + name).c_str(), [body = body](benchmark::State &state) {
            for (auto _ : state)
                benchmark::DoNotOptimize(marlet::geocode::walkReply(body));
            state.SetItemsProcessed(state.iterations());
            state.SetBytesProcessed(state.iterations() * body.size());
        });
        benchmark::RegisterBenchmark(("parse/" + name).c_str(), [body = body](benchmark::State &state) {
            char error[256];
            for (auto _ : state) {
                yajl_val root = yajl_tree_parse(body.constData(), error, sizeof error);
                benchmark::DoNotOptimize(root);
                yajl_tree_free(root);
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
