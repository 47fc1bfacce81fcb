#pragma once
// A whole lookup run: inputs read in chunks of whole records, looked up by worker threads, and
// written in their order. Memory stays flat in the number of rows: a bounded number of chunks is
// in flight at any time.

#include "ChunkLookup.h"
#include "Expected.h"
#include "Layout.h"
#include "LookupOptions.h"
#include "PostalIndex.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace geocoder::lookup {

// Where rows come from: a file, standard input, or a test's text.
class Input {
public:
    virtual ~Input() = default;
    // Up to `capacity` bytes into `buffer`; 0 at the end.
    virtual Expected<std::size_t> read(char *buffer, std::size_t capacity) = 0;
};

// Where the output goes.
class Output {
public:
    virtual ~Output() = default;
    // All of `bytes`, or why not.
    virtual Expected<void> write(std::string_view bytes) = 0;
};

// An input with its layout, read as far as guessing it took.
struct Source {
    std::string name; // for messages
    std::unique_ptr<Input> input;
    Layout layout;
    std::string start;         // the bytes read so far, after the byte-order mark and the header
    bool ended = false;        // `start` is all of the input
    std::uint64_t skipped = 0; // bytes of the mark and the header, for the progress
};

// Reads the start of an input and guesses its layout (or takes `delimiter` and `columns`). A
// failure is the input that cannot be read, or (with *layoutFailure set) a layout that the
// command line must say more about.
Expected<Source> prepare(std::string name, std::unique_ptr<Input> input, char delimiter,
                         const ColumnChoice &columns, bool *layoutFailure);

struct RunSettings {
    std::vector<Field> fields = allFields();
    unsigned threads = 1;
    std::size_t chunkBytes = 0; // 0: chosen by the threads (defaultChunkBytes)
    // Called after each chunk is written, with the rows and input bytes so far.
    std::function<void(std::uint64_t rows, std::uint64_t bytes)> progress;
};

// Input bytes per chunk: the more rows a chunk holds, the nearer its points lie to each other and
// the faster the index answers them, but every chunk in flight and every thread's rows take about
// ten times its size in memory, which stays within a few tens of megabytes.
std::size_t defaultChunkBytes(unsigned threads);

// Looks up every row of the sources in turn and writes the output: the first source's header
// with the result columns' names when it has one, then every row. A later source's header is not
// repeated. The first failure (an input that cannot be read, the output that cannot be written)
// ends the run.
Expected<Counts> run(const PostalIndex &index, std::vector<Source> &sources, Output &output,
                     const RunSettings &settings);

} // namespace geocoder::lookup
