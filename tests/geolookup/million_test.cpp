// A million rows through the threads, made and counted as they pass: every row comes out once,
// in order, whatever the sanitizers watching.
#include "LookupFixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

constexpr std::uint64_t kRows = 1000000;

// Rows "id,lat,lon" made as they are read, so that the input is never held whole.
class MadeRows : public geocoder::lookup::Input {
public:
    // Fills the buffer as far as it can, going on through as many rows as fit. A return of 0 means
    // that the rows are used up.
    geocoder::Expected<std::size_t> read(char *buffer, std::size_t capacity) override
    {
        std::size_t n = 0;
        while (true) {
            if (at_ == line_.size()) {
                // Row 0 is the header and the ids run from 1 to kRows, so the row numbered kRows
                // must still be made.
                if (made_ > kRows)
                    break;
                // The id modulo 3 sets the kind of answer: 0 is the Paris point, 1 is at sea and
                // has none, 2 is invalid.
                line_ = made_ == 0 ? "id,lat,lon\n"
                                   : std::to_string(made_) + (made_ % 3 == 0   ? ",48.8566,2.3124\n"
                                                              : made_ % 3 == 1 ? ",0,-30\n"
                                                                               : ",\"40,7506\",x\n");
                ++made_;
                at_ = 0;
            }
            // A row that does not fit is copied in part, and at_ marks where the next read goes
            // on. Since some of the row is left here, a take of 0 means that the buffer is full.
            const std::size_t take = std::min(capacity - n, line_.size() - at_);
            if (take == 0)
                break;
            std::memcpy(buffer + n, line_.data() + at_, take);
            n += take;
            at_ += take;
        }
        return n;
    }

private:
    std::uint64_t made_ = 0;
    std::string line_;
    std::size_t at_ = 0;
};

// Checks each row's id as it is written: one after the other, none missing.
class CheckedRows : public geocoder::lookup::Output {
public:
    geocoder::Expected<void> write(std::string_view bytes) override
    {
        // A write may end anywhere in a row, so the unfinished part waits in line_. No cell has a
        // line break in it, so each '\n' ends a row.
        for (char c : bytes) {
            if (c == '\n') {
                checkLine();
                line_.clear();
            } else {
                line_ += c;
            }
        }
        return {};
    }
    // lines includes the header, so while a row is checked it equals the id that the row should
    // have.
    std::uint64_t lines = 0, outOfOrder = 0;

private:
    void checkLine()
    {
        if (lines > 0 && line_.compare(0, std::to_string(lines).size() + 1, std::to_string(lines) + ",") != 0)
            ++outOfOrder;
        ++lines;
    }
    std::string line_;
};

TEST(Lookup, MillionRowsOnThreadsComeOutOnceInOrder)
{
    bool layoutFailure = false;
    auto source = geocoder::lookup::prepare("made rows", std::make_unique<MadeRows>(), 0, {}, &layoutFailure);
    // Stops here on failure, before the source is taken out of the result below.
    ASSERT_TRUE(source) << source.error();
    std::vector<geocoder::lookup::Source> sources;
    sources.push_back(std::move(*source));
    CheckedRows output;
    geocoder::lookup::RunSettings settings;
    settings.threads = 4;
    // Chunks of 64 KiB cut the input into more than two hundred parts, so the four threads finish
    // out of turn many times and the order has to be restored.
    settings.chunkBytes = 64 * 1024;
    const auto counts = geocoder::lookup::run(lookuptest::smallIndex(), sources, output, settings);
    ASSERT_TRUE(counts) << counts.error();
    // The header is not counted as a row, though it is among the lines written.
    EXPECT_EQ(counts->rows(), kRows);
    EXPECT_EQ(counts->nearest, kRows / 3);
    // 1000000 leaves 1 when divided by 3, so the rows at sea get one more: 333334 against 333333
    // for each of the others.
    EXPECT_EQ(counts->none, kRows / 3 + 1);
    EXPECT_EQ(counts->invalid, kRows / 3);
    EXPECT_EQ(output.lines, kRows + 1);
    EXPECT_EQ(output.outOfOrder, 0u);
}

} // namespace
