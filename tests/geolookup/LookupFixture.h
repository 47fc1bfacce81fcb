/*
 * Builds one small postal index in a temporary directory on first use and runs the lookup over
 * strings instead of files. lookUp wraps each text in a TextInput, has prepare turn it into a
 * Source, then passes the sources and the shared index to run, which writes to a TextOutput.
 * Output, counts or the error come back in a RunOutcome. The index and its path are function-local
 * statics, so the tests of a process share them and the first call fixes the order of setup.
 */
#pragma once
// A small index of the tests' own, and the lookup run on text in and text out.

#include "DumpFiles.h"
#include "IndexBuilder.h"
#include "Pipeline.h"
#include "PostalIndex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace lookuptest {

// A few codes far apart, one of them with a comma and a quote in its name.
inline std::string dumpText()
{
    using geotest::line;
    return line("FR", "75007", "Paris 07", "48.8566", "2.3124", "Île-de-France", "11", "Paris") +
           line("FR", "75015", "Paris 15", "48.8412", "2.3003", "Île-de-France", "11", "Paris") +
           line("IS", "101", "Reykjavík", "64.1466", "-21.9426", "Capital Region", "1") +
           line("US", "10001", "New York", "40.7506", "-73.9972", "New York", "NY", "New York") +
           line("AU", "2000", "Sydney, \"City\"", "-33.8688", "151.2093", "New South Wales", "NSW");
}

// The index file, built once for all the tests of a program.
inline const std::string &smallIndexPath()
{
    // Declared before path, so the directory exists when the index is written and is destroyed
    // after path at exit.
    static geotest::TempDir dir;
    static const std::string path = [] {
        geocoder::BuildOptions options;
        options.countryNames = {
            {"FR", "France"}, {"IS", "Iceland"}, {"US", "United States"}, {"AU", "Australia"}};
        geocoder::IndexBuilder builder(options);
        const std::string text = dumpText();
        std::size_t start = 0;
        // Hands the builder one line at a time without its newline. The text has to end in a
        // newline, as the search for the next one relies on it.
        while (start < text.size()) {
            const std::size_t end = text.find('\n', start);
            builder.addLine(std::string_view(text).substr(start, end - start));
            start = end + 1;
        }
        const auto written = builder.write(dir.file("small.index"));
        EXPECT_TRUE(written) << written.error();
        return dir.file("small.index");
    }();
    return path;
}

inline const geocoder::PostalIndex &smallIndex()
{
    static std::unique_ptr<geocoder::PostalIndex> index = [] {
        std::string error;
        auto opened = geocoder::PostalIndex::open(smallIndexPath(), &error);
        if (!opened)
            ADD_FAILURE() << error;
        return opened;
    }();
    return *index;
}

// Text read in pieces of at most `piece` bytes, as a pipe hands it over.
class TextInput : public geocoder::lookup::Input {
public:
    // The default piece sets no limit, so a read is bounded by the caller's buffer and the text
    // left.
    explicit TextInput(std::string text, std::size_t piece = std::string::npos)
        : text_(std::move(text)), piece_(piece)
    {
    }
    geocoder::Expected<std::size_t> read(char *buffer, std::size_t capacity) override
    {
        // Ten bytes in pieces of 4 come as 4, 4, 2 and then 0, which marks the end; a piece of 0
        // would look like the end at once.
        const std::size_t n = std::min({capacity, piece_, text_.size() - at_});
        std::copy_n(text_.data() + at_, n, buffer);
        at_ += n;
        return n;
    }

private:
    std::string text_;
    std::size_t piece_;
    std::size_t at_ = 0;
};

class TextOutput : public geocoder::lookup::Output {
public:
    geocoder::Expected<void> write(std::string_view bytes) override
    {
        text.append(bytes);
        return {};
    }
    std::string text;
};

// Small values of chunkBytes and readPiece let a test put a boundary in the middle of a row.
struct RunSetup {
    char delimiter = 0;
    geocoder::lookup::ColumnChoice columns;
    std::vector<geocoder::lookup::Field> fields = geocoder::lookup::allFields();
    unsigned threads = 1;
    std::size_t chunkBytes = std::size_t(1) << 18;
    std::size_t readPiece = std::string::npos;
};

// Starts out as a failure; ok is set once run has succeeded, so early returns need not touch it.
struct RunOutcome {
    bool ok = false;
    bool layoutFailure = false;
    std::string error;
    std::string output;
    geocoder::lookup::Counts counts;
};

// The lookup over the texts as inputs, one after the other.
inline RunOutcome lookUp(const std::vector<std::string> &inputs, const RunSetup &setup = {})
{
    using namespace geocoder::lookup;
    RunOutcome outcome;
    std::vector<Source> sources;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        auto source =
            prepare("input " + std::to_string(i + 1), std::make_unique<TextInput>(inputs[i], setup.readPiece),
                    setup.delimiter, setup.columns, &outcome.layoutFailure);
        // The first input that cannot be prepared ends the lookup before anything is written, so
        // output stays empty.
        if (!source) {
            outcome.error = source.error();
            return outcome;
        }
        sources.push_back(std::move(*source));
    }
    TextOutput output;
    RunSettings settings;
    settings.fields = setup.fields;
    settings.threads = setup.threads;
    settings.chunkBytes = setup.chunkBytes;
    const auto counts = run(smallIndex(), sources, output, settings);
    // Taken before the result is checked, so a run that fails midway still shows what it had
    // written.
    outcome.output = output.text;
    if (!counts) {
        outcome.error = counts.error();
        return outcome;
    }
    outcome.ok = true;
    outcome.counts = *counts;
    return outcome;
}

} // namespace lookuptest
