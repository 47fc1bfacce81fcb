#include "Pipeline.h"

#include "RecordSplitter.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace geocoder::lookup {

namespace {

// Enough lines to guess a delimiter from, without waiting long on a slow pipe.
constexpr std::size_t kSampleBytes = 64 * 1024;
constexpr std::size_t kSampleLines = 32;

// Appends up to `want` bytes of the input to `bytes` through `scratch`: resizing `bytes` for the
// read itself would clear the whole growth on every read, which a pipe that hands over a line at
// a time would pay for every line.
Expected<std::size_t> readInto(Input &input, std::vector<char> &scratch, std::string &bytes, std::size_t want)
{
    if (scratch.size() < want)
        scratch.resize(want);
    const Expected<std::size_t> got = input.read(scratch.data(), want);
    if (got)
        bytes.append(scratch.data(), *got);
    return got;
}

// Cuts one input into chunks of whole records of about `chunkBytes` each.
class ChunkReader {
public:
    ChunkReader(Source &source, std::size_t chunkBytes)
        : source_(source), splitter_(source.layout.delimiter), chunkBytes_(chunkBytes),
          pending_(std::move(source.start)), ended_(source.ended)
    {
    }

    // The next chunk into `records`; false at the input's end.
    Expected<bool> next(std::string &records)
    {
        while (true) {
            if (scanned_ < pending_.size()) {
                const std::size_t end = splitter_.scan(std::string_view(pending_).substr(scanned_));
                if (end != RecordSplitter::npos)
                    boundary_ = scanned_ + end;
                scanned_ = pending_.size();
            }
            if (ended_) {
                // The rest, with a last record that may have no line break.
                if (pending_.empty())
                    return false;
                records = std::move(pending_);
                pending_ = std::string();
                scanned_ = 0;
                boundary_ = RecordSplitter::npos;
                return true;
            }
            if (boundary_ != RecordSplitter::npos && pending_.size() >= chunkBytes_) {
                // Only the cut record's start is copied; the chunk keeps the buffer it was read into.
                records = std::move(pending_);
                pending_ = std::string();
                pending_.reserve(chunkBytes_ + (records.size() - boundary_));
                pending_.append(records, boundary_, std::string::npos);
                records.resize(boundary_);
                scanned_ -= boundary_;
                boundary_ = RecordSplitter::npos;
                return true;
            }
            if (pending_.capacity() < chunkBytes_)
                pending_.reserve(chunkBytes_ + pending_.size());
            const Expected<std::size_t> got =
                readInto(*source_.input, scratch_, pending_, std::min(chunkBytes_, kSampleBytes));
            if (!got)
                return failure("cannot read " + source_.name + ": " + got.error());
            if (*got == 0)
                ended_ = true;
        }
    }

private:
    Source &source_;
    RecordSplitter splitter_;
    std::size_t chunkBytes_;
    std::vector<char> scratch_;
    std::string pending_;
    bool ended_;
    std::size_t scanned_ = 0;
    std::size_t boundary_ = RecordSplitter::npos; // in pending_: the end of its last whole record
};

struct Chunk {
    std::uint64_t sequence = 0;
    const Layout *layout = nullptr;
    std::string records;
    std::string out;
    Counts counts;
    std::uint64_t inputBytes = 0; // its records, and the mark and header before the first chunk
};

// The width rows are padded to and the header: the first input that has a row gives them.
const Source *firstWithRows(const std::vector<Source> &sources)
{
    for (const Source &source : sources)
        if (!source.layout.empty)
            return &source;
    return nullptr;
}

} // namespace

std::size_t defaultChunkBytes(unsigned threads)
{
    constexpr std::size_t kMemory = std::size_t(48) << 20;
    constexpr std::size_t kMost = std::size_t(2) << 20, kLeast = std::size_t(128) << 10;
    if (threads <= 1)
        return kMost; // one chunk and one thread's rows at a time
    return std::clamp(kMemory / (10 * std::size_t(threads) + 9), kLeast, kMost);
}

Expected<Source> prepare(std::string name, std::unique_ptr<Input> input, char delimiter,
                         const ColumnChoice &columns, bool *layoutFailure)
{
    *layoutFailure = false;
    Source source;
    source.name = std::move(name);
    std::string &bytes = source.start;
    std::vector<char> scratch;
    const auto readMore = [&]() -> Expected<void> {
        const Expected<std::size_t> got = readInto(*input, scratch, bytes, kSampleBytes);
        if (!got)
            return failure("cannot read " + source.name + ": " + got.error());
        source.ended = *got == 0;
        return {};
    };
    // The sample: a few lines, however slowly they come, or what there is.
    std::size_t lines = 0;
    while (!source.ended && bytes.size() < kSampleBytes && lines < kSampleLines) {
        const std::size_t old = bytes.size();
        if (auto read = readMore(); !read)
            return failure(read.error());
        lines += std::size_t(std::count(bytes.begin() + std::ptrdiff_t(old), bytes.end(), '\n'));
    }
    const std::size_t mark = byteOrderMarkLength(bytes);
    bytes.erase(0, mark);
    if (!delimiter)
        delimiter = guessDelimiter(bytes, source.ended);
    // The first row whole, however long: looked for again only when a record has ended.
    RecordSplitter splitter(delimiter);
    std::size_t scanned = 0;
    while (!source.ended) {
        const std::size_t end = splitter.scan(std::string_view(bytes).substr(scanned));
        scanned = bytes.size();
        if (end != RecordSplitter::npos && firstRecordEnd(bytes, delimiter) != std::string::npos)
            break;
        if (auto read = readMore(); !read)
            return failure(read.error());
    }

    Expected<Layout> layout = detectLayout(bytes, source.ended, delimiter, columns);
    if (!layout) {
        *layoutFailure = true;
        return failure(source.name + ": " + layout.error());
    }
    source.layout = std::move(*layout);
    std::size_t header = 0;
    if (source.layout.header) {
        header = std::min(firstRecordEnd(bytes, delimiter), bytes.size());
        bytes.erase(0, header);
    }
    source.skipped = mark + header;
    source.input = std::move(input);
    return source;
}

Expected<Counts> run(const PostalIndex &index, std::vector<Source> &sources, Output &output,
                     const RunSettings &settings)
{
    Counts total;
    const Source *first = firstWithRows(sources);
    if (!first)
        return total;
    const std::size_t width = first->layout.width;
    if (first->layout.header) {
        std::string header;
        appendHeader(header, first->layout.headerFields, width, settings.fields);
        if (auto written = output.write(header); !written)
            return failure("cannot write the output: " + written.error());
    }
    std::uint64_t rows = 0, bytes = 0;
    const auto progress = [&](const Chunk &chunk) {
        rows += chunk.counts.rows();
        bytes += chunk.inputBytes;
        if (settings.progress)
            settings.progress(rows, bytes);
    };

    const std::size_t chunkBytes =
        settings.chunkBytes ? settings.chunkBytes : defaultChunkBytes(settings.threads);
    if (settings.threads <= 1) {
        ChunkLookup lookup(index, settings.fields);
        Chunk chunk;
        for (Source &source : sources) {
            ChunkReader reader(source, chunkBytes);
            std::uint64_t skipped = source.skipped;
            while (true) {
                const Expected<bool> more = reader.next(chunk.records);
                if (!more)
                    return failure(more.error());
                if (!*more)
                    break;
                chunk.inputBytes = chunk.records.size() + std::exchange(skipped, 0);
                chunk.out.clear();
                chunk.counts = {};
                lookup.run(chunk.records, source.layout, width, chunk.out, chunk.counts);
                if (auto written = output.write(chunk.out); !written)
                    return failure("cannot write the output: " + written.error());
                total += chunk.counts;
                progress(chunk);
            }
        }
        return total;
    }

    // The reader (this thread) hands chunks to the workers; the writer takes them back in order.
    // At most `limit` chunks are read and not yet written: one for each worker, one being read and
    // one being written.
    const std::size_t limit = std::size_t(settings.threads) + 2;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::unique_ptr<Chunk>> queue;
    std::map<std::uint64_t, std::unique_ptr<Chunk>> looked;
    std::size_t inFlight = 0;
    std::uint64_t issued = 0;
    bool readerDone = false;
    bool stop = false;
    std::string error;
    const auto fail = [&](std::string message) {
        std::lock_guard<std::mutex> lock(mutex);
        if (error.empty())
            error = std::move(message);
        stop = true;
        changed.notify_all();
    };

    std::vector<std::thread> workers;
    for (unsigned i = 0; i < settings.threads; ++i) {
        workers.emplace_back([&] {
            ChunkLookup lookup(index, settings.fields);
            while (true) {
                std::unique_ptr<Chunk> chunk;
                {
                    std::unique_lock<std::mutex> lock(mutex);
                    changed.wait(lock, [&] { return stop || !queue.empty() || readerDone; });
                    if (stop || queue.empty())
                        return;
                    chunk = std::move(queue.front());
                    queue.pop_front();
                }
                try {
                    lookup.run(chunk->records, *chunk->layout, width, chunk->out, chunk->counts);
                    chunk->records = std::string(); // only its output waits for the writer
                } catch (const std::exception &e) {
                    fail(std::string("cannot look up the rows: ") + e.what());
                    return;
                }
                std::lock_guard<std::mutex> lock(mutex);
                looked.emplace(chunk->sequence, std::move(chunk));
                changed.notify_all();
            }
        });
    }
    std::thread writer([&] {
        for (std::uint64_t next = 0;; ++next) {
            std::unique_ptr<Chunk> chunk;
            {
                std::unique_lock<std::mutex> lock(mutex);
                changed.wait(lock,
                             [&] { return stop || looked.count(next) || (readerDone && next == issued); });
                if (stop || !looked.count(next))
                    return;
                chunk = std::move(looked[next]);
                looked.erase(next);
            }
            if (auto written = output.write(chunk->out); !written) {
                fail("cannot write the output: " + written.error());
                return;
            }
            total += chunk->counts;
            progress(*chunk);
            std::lock_guard<std::mutex> lock(mutex);
            --inFlight;
            changed.notify_all();
        }
    });

    for (Source &source : sources) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (stop)
                break;
        }
        ChunkReader reader(source, chunkBytes);
        std::uint64_t skipped = source.skipped;
        while (true) {
            auto chunk = std::make_unique<Chunk>();
            const Expected<bool> more = reader.next(chunk->records);
            if (!more) {
                fail(more.error());
                break;
            }
            if (!*more)
                break;
            chunk->layout = &source.layout;
            chunk->inputBytes = chunk->records.size() + std::exchange(skipped, 0);
            chunk->out.reserve(chunk->records.size() * 3);
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait(lock, [&] { return stop || inFlight < limit; });
            if (stop)
                break;
            chunk->sequence = issued++;
            ++inFlight;
            queue.push_back(std::move(chunk));
            changed.notify_all();
        }
        std::lock_guard<std::mutex> lock(mutex);
        if (stop)
            break;
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        readerDone = true;
        changed.notify_all();
    }
    for (std::thread &worker : workers)
        worker.join();
    writer.join();
    if (!error.empty())
        return failure(error);
    return total;
}

} // namespace geocoder::lookup
