/*
 * Loads a postal-code index into one private buffer, checks its tables, and turns coordinates into
 * postal codes. open() fills a Mapping, whose typed pointers all lead into that buffer, and hands
 * it to the PostalIndex that the queries then read. nearest() walks the k-d tree of places, while
 * answer() first looks for the area around the point and uses nearest() to fill up or to fall back
 * on. The area lookups index their tables without range tests, so they depend on checkAreas()
 * having passed. Tables that open() does not check entry by entry are guarded where they are read.
 */
#include "PostalIndex.h"

#include "AreaGeometry.h"
#include "Geometry.h"
#include "IndexFormat.h"
#include "KdTree.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <system_error>
#include <thread>
#include <vector>

namespace geocoder {

using namespace format;

// The index's bytes, read into memory of the process's own at open: what happens to the file
// afterwards (truncated, overwritten in place, replaced by cp) cannot reach a running search.
struct PostalIndex::Mapping {
    // Owned by this struct and released in its destructor; the typed pointers below lead into the
    // same block and own nothing.
    const unsigned char *base = nullptr;
    std::size_t bytes = 0;
    const Header *header = nullptr;
    // nodes, places and splits run in parallel: one tree position selects the same place in all
    // three.
    const PlaceNode *nodes = nullptr;
    const PlaceRecord *places = nullptr;
    const std::uint8_t *splits = nullptr;
    const EntryRecord *entries = nullptr;
    const CodeEntry *codes = nullptr;
    const CountryEntry *countries = nullptr;
    // Holds stringCount + 1 offsets into pool, so that the end of string i is the start of string
    // i + 1.
    const std::uint32_t *stringOffsets = nullptr;
    const char *pool = nullptr;
    // Parallel to countries: the flags at position c belong to country c.
    const std::uint8_t *countryFlags = nullptr;
    const std::uint32_t *credits = nullptr;
    const AreaRecord *areas = nullptr;
    const Vertex *vertices = nullptr;
    // The area grid is a chain of ranges: bands[b] to bands[b + 1] are a band's cells, a cell's
    // firstCandidate up to the next cell's are its candidates, a candidate is a record number, and
    // a record's firstEdge up to the next record's are its edges. bands, cells and records
    // therefore carry one closing element past their count.
    const std::uint32_t *bands = nullptr;
    const AreaCell *cells = nullptr;
    const std::uint32_t *candidates = nullptr;
    const BandRecord *records = nullptr;
    const std::uint32_t *edges = nullptr;

    ~Mapping() { std::free(const_cast<unsigned char *>(base)); }

    // Every id in the area tables in range and every range in order, so that the search can trust
    // them; empty when they are sound.
    std::string checkAreas() const
    {
        const Header &h = *header;
        // With no areas the remaining tables are not looked into, so reading their first and
        // closing elements starts after this test.
        if (h.areaCount == 0)
            return {};
        // The last band is the one that holds 900000000, and bands count from 0, hence the 1 added
        // to it.
        if (h.bandUnits <= 0 || h.cellUnits <= 0 || h.bandCount != area::bandOf(900000000, h.bandUnits) + 1)
            return "its area grid has a wrong shape";
        // Written as a negated range so that a value that is not a number fails too; a plain test
        // for too small or too large would let it through.
        if (!(h.areaReachMetres >= 0 && h.areaReachMetres < 100000))
            return "its area reach is out of range";
        for (std::uint32_t i = 0; i < h.creditCount; ++i)
            if (credits[i] >= h.stringCount)
                return "a credit names a string it does not have";
        // kNoEntry is a legal value here: areaAnswer() then leaves out the names an entry would
        // give.
        for (std::uint32_t i = 0; i < h.areaCount; ++i)
            if (areas[i].code >= h.codeCount ||
                (areas[i].entry != kNoEntry && areas[i].entry >= h.entryCount))
                return "an area names a code or entry it does not have";
        // Fixed ends together with rising order prove that each value between them is in range.
        // With 7 cells, the offsets 0, 3, 3, 7 give bands of 3, 0 and 4 cells; an empty band is
        // fine.
        if (bands[0] != 0 || bands[h.bandCount] != h.cellCount)
            return "its bands do not cover its cells";
        for (std::uint32_t i = 0; i < h.bandCount; ++i)
            if (bands[i] > bands[i + 1])
                return "its bands are out of order";
        if (cells[0].firstCandidate != 0 || cells[h.cellCount].firstCandidate != h.candidateCount)
            return "its cells do not cover their candidates";
        for (std::uint32_t i = 0; i < h.cellCount; ++i)
            if (cells[i].firstCandidate > cells[i + 1].firstCandidate)
                return "its cells are out of order";
        // Candidates are plain record numbers in no required order, so each is tested by itself.
        for (std::uint32_t i = 0; i < h.candidateCount; ++i)
            if (candidates[i] >= h.recordCount)
                return "a cell names a band record it does not have";
        if (records[0].firstEdge != 0 || records[h.recordCount].firstEdge != h.edgeCount)
            return "its band records do not cover their edges";
        // Checks the order of the edge ranges and the area number in one pass; the closing
        // record's area is not tested, since it serves as an end mark.
        for (std::uint32_t i = 0; i < h.recordCount; ++i)
            if (records[i].firstEdge > records[i + 1].firstEdge || records[i].area >= h.areaCount)
                return "a band record is out of order or names an area it does not have";
        // An edge runs from its vertex to the following one, so both must exist: of 10 vertices, 8
        // is the last valid start. The sum is made in 64 bits because the highest 32-bit id would
        // otherwise wrap to 0 and pass.
        for (std::uint32_t i = 0; i < h.edgeCount; ++i)
            if (std::uint64_t(edges[i]) + 1 >= h.vertexCount)
                return "an edge names a vertex it does not have";
        return {};
    }

    // The area the point lies in (the first in code order where areas overlap), or kNoEntry.
    std::uint32_t areaAt(std::int32_t qx, std::int32_t qy) const
    {
        const Header &h = *header;
        // Narrows the search in two steps, first to the latitude band and then to one cell in it,
        // so that few outlines need testing.
        const std::uint32_t band = area::bandOf(qy, h.bandUnits);
        if (h.areaCount == 0 || band >= h.bandCount)
            return kNoEntry;
        const std::uint32_t column = area::columnOf(qx, h.cellUnits);
        const AreaCell *lo = cells + bands[band], *hi = cells + bands[band + 1];
        // The binary search needs the cells of a band in rising column order. Columns without a
        // cell are simply absent, so landing on another column means that no area is near.
        const AreaCell *cell = std::lower_bound(
            lo, hi, column, [](const AreaCell &c, std::uint32_t col) { return c.column < col; });
        if (cell == hi || cell->column != column)
            return kNoEntry;
        // Starts at kNoEntry, which has to compare above the area numbers, so that the first area
        // containing the point is accepted and later ones replace it only with a lower number.
        std::uint32_t found = kNoEntry;
        for (std::uint32_t c = cell->firstCandidate; c < cell[1].firstCandidate; ++c) {
            const std::uint32_t r = candidates[c];
            const BandRecord &record = records[r];
            // West belongs to the record and east does not, so a point on a border shared by two
            // records falls into one range. An area that could not lower the result is passed over
            // before the costlier edge test.
            if (qx < record.west || qx >= record.east || record.area >= found)
                continue;
            // Each crossed edge flips the flag, so an odd number of crossings means inside: after
            // 1 or 3 the point is in, after 0 or 2 it is out.
            bool inside = false;
            for (std::uint32_t e = record.firstEdge; e < records[r + 1].firstEdge; ++e)
                inside ^= area::crossesEast(vertices[edges[e]], vertices[edges[e] + 1], qx, qy);
            if (inside)
                found = record.area;
        }
        return found;
    }

    // The areas with an edge within `metres` of the point (as far as the neighbouring bands and
    // columns reach), nearest first: (metres, area).
    std::vector<std::pair<double, std::uint32_t>> areasNear(std::int32_t qx, std::int32_t qy,
                                                            double metres) const
    {
        std::vector<std::pair<double, std::uint32_t>> out;
        const Header &h = *header;
        if (h.areaCount == 0)
            return out;
        // Degrees of longitude shrink with the cosine of the latitude: at 60 degrees north an
        // east-west unit covers half the metres of a north-south one.
        const double xScale = std::cos(qy / area::kUnitsPerDegree * kPi / 180);
        constexpr double kMetresPerUnit = kEarthRadiusMetres * kPi / 180 / area::kUnitsPerDegree;
        // Band and column are held as signed 64-bit values so that subtracting 1 from band or
        // column 0 gives -1 instead of wrapping to a huge number.
        const std::int64_t band = area::bandOf(qy, h.bandUnits);
        const std::int64_t column = area::columnOf(qx, h.cellUnits);
        std::vector<std::uint32_t> seen;
        for (std::int64_t b = std::max<std::int64_t>(0, band - 1); b <= band + 1 && b < h.bandCount; ++b)
            for (std::uint32_t ci = bands[b]; ci < bands[b + 1]; ++ci) {
                const AreaCell &cell = cells[ci];
                if (std::int64_t(cell.column) < column - 1)
                    continue;
                // Cells rise by column within a band, so the rest of the band lies farther east
                // and can be left.
                if (std::int64_t(cell.column) > column + 1)
                    break;
                for (std::uint32_t c = cell.firstCandidate; c < cells[ci + 1].firstCandidate; ++c) {
                    const std::uint32_t r = candidates[c];
                    const BandRecord &record = records[r];
                    // Units from the point to the record's west-east range, 0 when it lies within.
                    // For a range of 100 to 200, a point at 250 gives 50 and one at 40 gives 60.
                    const double gap = double(std::max<std::int64_t>(
                        {0, std::int64_t(record.west) - qx, qx - std::int64_t(record.east)}));
                    // The gap is a cheap lower limit on the distance, tried before the edges are
                    // measured. The same record can be a candidate of several cells, and seen
                    // keeps it from being measured again.
                    if (gap * xScale * kMetresPerUnit > metres ||
                        std::find(seen.begin(), seen.end(), r) != seen.end())
                        continue;
                    seen.push_back(r);
                    // A record without edges keeps the infinite distance and is dropped by the
                    // test below.
                    double best = INFINITY;
                    for (std::uint32_t e = record.firstEdge; e < records[r + 1].firstEdge; ++e)
                        best = std::min(best, area::metresToEdge(vertices[edges[e]], vertices[edges[e] + 1],
                                                                 qx, qy, xScale));
                    if (best > metres)
                        continue;
                    // An area can have records in more than one band; it is listed once, with the
                    // smallest distance found in them.
                    auto at = std::find_if(out.begin(), out.end(),
                                           [&](const auto &p) { return p.second == record.area; });
                    if (at == out.end())
                        out.emplace_back(best, record.area);
                    else
                        at->first = std::min(at->first, best);
                }
            }
        // Pairs compare by metres first and area number second, so equal distances come out in a
        // fixed order.
        std::sort(out.begin(), out.end());
        return out;
    }

    // Ids in the points were not all checked at open (that would read the whole file); an id out
    // of range reads as an empty string rather than outside the mapping.
    std::string_view string(std::uint32_t id) const
    {
        if (id >= header->stringCount)
            return {};
        return {pool + stringOffsets[id], std::size_t(stringOffsets[id + 1] - stringOffsets[id])};
    }

    // A code's country and text, and the names of one of its dump records when there is one.
    void name(PostalPlace &p, const CodeEntry &code, const EntryRecord *record) const
    {
        // Indexed without a test because open() has checked the country of each code and the
        // string ids of each country. Without a record, the place name and both admin fields keep
        // the values they had.
        const CountryEntry &country = countries[code.country];
        p.countryCode = string(country.code);
        p.countryName = string(country.name);
        p.postalCode = string(code.postalCode);
        if (record) {
            p.placeName = string(record->placeName);
            p.admin1 = string(record->admin1);
            p.admin2 = string(record->admin2);
        }
    }
};

namespace {

// Returns false in every case, so that a check can report and give up in one statement. A null
// error means the caller does not want the message.
bool fail(std::string *error, const std::string &message)
{
    if (error)
        *error = message;
    return false;
}

// Checks one section's place and size; on success points `out` at it.
template <typename T>
bool section(const unsigned char *base, std::size_t fileBytes, const Section &s, std::uint64_t count,
             const char *name, const T **out, std::string *error)
{
    // The offset is compared with the file size before the subtraction, which would wrap if the
    // offset were larger. Adding offset and bytes instead could overflow. In a file of 1000 bytes,
    // a section at 960 may hold up to 40.
    if (s.offset % kAlignment != 0 || s.offset < sizeof(Header) || s.offset > fileBytes ||
        s.bytes > fileBytes - s.offset)
        return fail(error, std::string("its ") + name + " section lies outside the file");
    // An exact match lets later loops go by the header's count without looking at the section's
    // size again.
    if (s.bytes != count * sizeof(T))
        return fail(error, std::string("its ") + name + " section has the wrong size");
    *out = reinterpret_cast<const T *>(base + s.offset);
    return true;
}

// The default state, no error and not shorter, stands for a complete read.
struct ReadOutcome {
    int error = 0;        // errno of a failed read
    bool shorter = false; // the file ended before `bytes`
};

// Reads [offset, offset + bytes) of the file into `to`.
ReadOutcome readRange(int fd, unsigned char *to, std::size_t offset, std::size_t bytes)
{
    std::size_t got = 0;
    while (got < bytes) {
        // pread takes its own offset and leaves the descriptor's position alone, which is what
        // lets several threads share one fd. It may return fewer bytes than asked for, hence the
        // loop.
        const ssize_t n = ::pread(fd, to + got, bytes - got, off_t(offset + got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return {errno, false};
        // Zero bytes while some are still wanted means the end of the file, not an error, and
        // errno says nothing about it.
        if (n == 0)
            return {0, true};
        got += std::size_t(n);
    }
    return {};
}

// The whole file into the buffer. Reading a large index is the kernel copying pages and faulting
// in the buffer's, one core's work: a few threads, each on its own slice, start the service
// several times sooner.
ReadOutcome readWhole(int fd, unsigned char *buffer, std::size_t bytes)
{
    constexpr std::size_t kSliceFloor = std::size_t(32) << 20;
    // hardware_concurrency() may return 0 when the number is not known; that counts as one core.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    // One slice below 32 MiB, then one more for each full 32 MiB, up to 4 and no more than the
    // cores: 40 MiB gives 2 slices, 100 MiB gives 4.
    const std::size_t slices = std::min<std::size_t>({4, cores, bytes / kSliceFloor + 1});
    if (slices <= 1)
        return readRange(fd, buffer, 0, bytes);
    // Slices on 2 MiB boundaries, so that no huge page is faulted in by two threads.
    constexpr std::size_t kStep = std::size_t(2) << 20;
    // Rounded up to whole steps, so the last slice is the short one: 100 MiB in 4 slices makes 26
    // MiB each, and the fourth reads from 78 to 100.
    const std::size_t slice = (bytes / slices + kStep - 1) / kStep * kStep;
    // Sized before any thread starts and not resized afterwards, so each thread writes its own
    // element without a lock.
    std::vector<ReadOutcome> outcomes(slices);
    std::vector<std::thread> readers;
    try {
        for (std::size_t i = 1; i < slices; ++i) {
            const std::size_t from = std::min(bytes, i * slice), to = std::min(bytes, (i + 1) * slice);
            readers.emplace_back([&outcomes, fd, buffer, i, from, to] {
                outcomes[i] = readRange(fd, buffer + from, from, to - from);
            });
        }
    } catch (const std::system_error &) {
        // No thread to be had: the rest is read here.
        for (std::size_t i = readers.size() + 1; i < slices; ++i) {
            const std::size_t from = std::min(bytes, i * slice), to = std::min(bytes, (i + 1) * slice);
            outcomes[i] = readRange(fd, buffer + from, from, to - from);
        }
    }
    // The calling thread reads the first slice itself, so 4 slices take 3 extra threads.
    outcomes[0] = readRange(fd, buffer, 0, std::min(bytes, slice));
    // The readers write into outcomes and the buffer, so all must have ended before the results
    // are examined or this function returns.
    for (std::thread &reader : readers)
        reader.join();
    // When several slices failed, the one earliest in the file is reported.
    for (const ReadOutcome &outcome : outcomes)
        if (outcome.error != 0 || outcome.shorter)
            return outcome;
    return {};
}

} // namespace

// Returns null with a reason in error when the file is refused. The steps build on each other: the
// size check makes the header readable, the header's marks give its counts a meaning, the counts
// size the sections, and the tables inside them are checked last.
std::unique_ptr<PostalIndex> PostalIndex::open(const std::string &path, std::string *error)
{
    // O_NONBLOCK: a FIFO or a device named as the index must not hang the open; only a regular
    // file is read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        fail(error, path + ": " + std::strerror(errno));
        return nullptr;
    }
    struct stat st {};
    // Asks about the open descriptor rather than the path, so the file examined is the very one
    // that is read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        fail(error, path + ": not a regular file");
        ::close(fd);
        return nullptr;
    }
    const auto fileBytes = std::size_t(st.st_size);
    auto m = std::make_unique<Mapping>();
    auto refuse = [&](const std::string &why) -> std::unique_ptr<PostalIndex> {
        fail(error, path + ": not a usable postal-code index: " + why);
        return nullptr;
    };
    if (fileBytes < sizeof(Header)) {
        ::close(fd);
        return refuse(fileBytes == 0 ? "the file is empty" : "the file is shorter than its header");
    }
    // Sections are used in place, so the buffer is aligned as the file's sections are; on 2 MiB
    // boundaries, in huge pages where the kernel gives them, so that reading a large index takes
    // fewer page faults.
    constexpr std::size_t kHugePage = std::size_t(2) << 20;
    // aligned_alloc wants a size that is a multiple of the alignment: 5 MiB becomes 6, while 4 MiB
    // stays 4. The bytes past fileBytes are not filled.
    const std::size_t rounded = (fileBytes + kHugePage - 1) / kHugePage * kHugePage;
    auto *buffer = static_cast<unsigned char *>(std::aligned_alloc(kHugePage, rounded));
    if (buffer)
        ::madvise(buffer, rounded, MADV_HUGEPAGE);
    if (!buffer) {
        ::close(fd);
        fail(error, path + ": not enough memory to read it (" + std::to_string(fileBytes) + " bytes)");
        return nullptr;
    }
    // From here on the Mapping owns the buffer, so every early return below frees it.
    m->base = buffer;
    m->bytes = fileBytes;
    const ReadOutcome read = readWhole(fd, buffer, fileBytes);
    ::close(fd);
    if (read.error != 0) {
        fail(error, path + ": cannot read it: " + std::strerror(read.error));
        return nullptr;
    }
    if (read.shorter)
        return refuse("the file became shorter while it was read");
    const auto *h = reinterpret_cast<const Header *>(m->base);
    m->header = h;

    // The magic comes first because in a foreign file the other fields mean nothing. The byte
    // order comes before the version, which would read as another number on a machine of the other
    // order.
    if (std::memcmp(h->magic, kMagic, sizeof kMagic) != 0)
        return refuse("it does not start with the index's magic bytes");
    if (h->byteOrder != kByteOrderMark)
        return refuse("it was written on a machine of another byte order");
    if (h->version != kVersion)
        return refuse("it is of format version " + std::to_string(h->version) + ", this program reads " +
                      std::to_string(kVersion) + " (rebuild it with marlet-geocoder-index)");
    // Both a shortfall and a surplus are refused; the message tells which it was.
    if (h->fileBytes != fileBytes)
        return refuse(fileBytes < h->fileBytes ? "the file is truncated (" + std::to_string(fileBytes) +
                                                     " of " + std::to_string(h->fileBytes) + " bytes)"
                                               : "the file has bytes beyond its end");
    std::string why;
    const std::uint32_t *offsets = nullptr;
    // The chain stops at the first section that fails, so why names that one. The text section
    // passes its own length as the count, as its size is recorded nowhere else; for it, just the
    // position and bounds are tested.
    if (!section(m->base, fileBytes, h->nodes, h->placeCount, "places", &m->nodes, &why) ||
        !section(m->base, fileBytes, h->places, h->placeCount, "place records", &m->places, &why) ||
        !section(m->base, fileBytes, h->splits, h->placeCount, "tree", &m->splits, &why) ||
        !section(m->base, fileBytes, h->entries, h->entryCount, "entries", &m->entries, &why) ||
        !section(m->base, fileBytes, h->codes, h->codeCount, "codes", &m->codes, &why) ||
        !section(m->base, fileBytes, h->countries, h->countryCount, "countries", &m->countries, &why) ||
        !section(m->base, fileBytes, h->strings, std::uint64_t(h->stringCount) + 1, "strings", &offsets,
                 &why) ||
        !section(m->base, fileBytes, h->pool, h->pool.bytes, "text", &m->pool, &why))
        return refuse(why);
    // bands, cells and records are asked for one element more than their count, the closing
    // element that ends the last range.
    if (!section(m->base, fileBytes, h->flags, h->countryCount, "country flags", &m->countryFlags, &why) ||
        !section(m->base, fileBytes, h->credits, h->creditCount, "credits", &m->credits, &why) ||
        !section(m->base, fileBytes, h->areas, h->areaCount, "areas", &m->areas, &why) ||
        !section(m->base, fileBytes, h->vertices, h->vertexCount, "vertices", &m->vertices, &why) ||
        !section(m->base, fileBytes, h->bands, std::uint64_t(h->bandCount) + 1, "bands", &m->bands, &why) ||
        !section(m->base, fileBytes, h->cells, std::uint64_t(h->cellCount) + 1, "cells", &m->cells, &why) ||
        !section(m->base, fileBytes, h->candidates, h->candidateCount, "candidates", &m->candidates, &why) ||
        !section(m->base, fileBytes, h->records, std::uint64_t(h->recordCount) + 1, "band records",
                 &m->records, &why) ||
        !section(m->base, fileBytes, h->edges, h->edgeCount, "edges", &m->edges, &why))
        return refuse(why);
    // The writer lays the sections out one after another; sections that overlap would let damage
    // in one table pass for sense in another.
    const Section *ordered[] = {&h->nodes, &h->places,    &h->splits,  &h->entries,
                                &h->codes, &h->countries, &h->strings, &h->pool};
    // Gaps between sections are allowed, overlaps are not. The sum cannot overflow, because
    // section() has already kept offset and bytes within the file.
    for (std::size_t i = 1; i < std::size(ordered); ++i)
        if (ordered[i]->offset < ordered[i - 1]->offset + ordered[i - 1]->bytes)
            return refuse("its sections overlap or are out of order");
    m->stringOffsets = offsets;

    // The small tables are checked whole: every id in them in range, every string inside the pool.
    if (offsets[0] != 0 || offsets[h->stringCount] != h->pool.bytes)
        return refuse("its string table does not cover its text");
    // With the first and last offsets fixed above, rising order keeps every string within the
    // text: 0, 2, 5 gives strings of 2 and 3 bytes. Equal neighbours are an empty string.
    for (std::uint32_t i = 0; i < h->stringCount; ++i)
        if (offsets[i] > offsets[i + 1])
            return refuse("its string table is out of order");
    for (std::uint32_t i = 0; i < h->countryCount; ++i)
        if (m->countries[i].code >= h->stringCount || m->countries[i].name >= h->stringCount)
            return refuse("a country names a string it does not have");
    // name() uses a code's country as an array index without testing it, so a bad one has to be
    // stopped here.
    for (std::uint32_t i = 0; i < h->codeCount; ++i)
        if (m->codes[i].country >= h->countryCount || m->codes[i].postalCode >= h->stringCount)
            return refuse("a postal code names a country or string it does not have");
    // nearest() caps its list at codeCount, and with a cap of 0 the list would have no last
    // element to compare an offered entry with.
    if (h->entryCount > 0 && h->codeCount == 0)
        return refuse("it has entries but no postal codes");
    // Runs after the sections are placed, since it reads through their pointers.
    if (const std::string areasWrong = m->checkAreas(); !areasWrong.empty())
        return refuse(areasWrong);
    return std::unique_ptr<PostalIndex>(new PostalIndex(std::move(m)));
}

PostalIndex::PostalIndex(std::unique_ptr<Mapping> mapping) : mapping_(std::move(mapping)) {}
// Defined here, where Mapping is a complete type, because destroying a unique_ptr to it requires
// that.
PostalIndex::~PostalIndex() = default;

// Counts entries, which can outnumber places, as one place may carry several codes.
std::size_t PostalIndex::size() const
{
    return mapping_->header->entryCount;
}

// Gathers the best distinct codes by squared chord in the tree, then measures those few exactly
// and sorts by that distance. Invalid coordinates, a limit of 0 or an index without places give an
// empty list. The result can be shorter than limit, as candidates beyond their place's reach are
// removed after the search.
std::vector<NearbyPlace> PostalIndex::nearest(double latitude, double longitude, std::size_t limit) const
{
    std::vector<NearbyPlace> out;
    const Mapping &m = *mapping_;
    const Header &h = *m.header;
    if (limit == 0 || h.placeCount == 0 || !std::isfinite(latitude) || !std::isfinite(longitude) ||
        std::fabs(latitude) > 90 || std::fabs(longitude) > 180)
        return out;
    // A little beyond the farthest reach: the chord of the float vectors is off by centimetres.
    const double maxChord2 = std::isfinite(h.maxReachMetres) && h.maxReachMetres >= 0
                                 ? metresToChordSquared(h.maxReachMetres + 10)
                                 : std::numeric_limits<double>::infinity();
    // Each code takes one slot, so slots beyond codeCount would stay empty. A list that cannot
    // fill would also keep the search bound from shrinking: with 3 codes and a limit of 10, the
    // cap of 3 lets the search tighten once all three are found.
    kd::Best best(std::min<std::size_t>({limit, kMaxNearest, h.codeCount}), maxChord2);
    const auto v = unitVector(latitude, longitude);
    const double q[3] = {v[0], v[1], v[2]};
    kd::search(m.nodes, m.splits, h.placeCount, q, best, [&](std::uint32_t place, double chord2) {
        // A place's codes come in tie order: once one cannot enter, none after it can.
        const std::uint64_t first = m.nodes[place].firstEntry;
        // Added in 64 bits so that the sum cannot wrap, then cut at the table's end. With first 8,
        // a count of 5 and 10 entries, just 8 and 9 are read; a first beyond the end gives an
        // empty loop.
        const std::uint64_t end = std::min<std::uint64_t>(first + m.places[place].entryCount, h.entryCount);
        for (std::uint64_t e = first; e < end; ++e) {
            const kd::Candidate c{chord2, m.entries[e].code, std::uint32_t(e), place};
            if (!best.couldEnter(c))
                break;
            // A code already listed from a farther place is replaced by this one, so a code
            // appears once, with its nearest place.
            best.offer(c);
        }
    });

    for (const kd::Candidate &c : best.list()) {
        const EntryRecord &entry = m.entries[c.entry];
        const PlaceRecord &place = m.places[c.place];
        // The codes of entries are not checked at open, so an id out of range is dropped here
        // before it can index the code table.
        if (entry.code >= h.codeCount)
            continue;
        NearbyPlace near;
        PostalPlace &p = near.place;
        // Stored as whole ten-millionths of a degree: 525200000 becomes 52.52.
        p.latitude = place.latitudeE7 / 1e7;
        p.longitude = place.longitudeE7 / 1e7;
        near.distanceMetres = greatCircleMetres(latitude, longitude, p.latitude, p.longitude);
        // Each place has a reach of its own, which can be smaller than the overall one that
        // bounded the search. The negated test also drops a distance that is not a number.
        if (!(near.distanceMetres <= place.reachMetres))
            continue;
        m.name(p, m.codes[entry.code], &entry);
        out.push_back(near);
    }
    // The chord order of the float vectors and the haversine of the exact coordinates can differ
    // by a few centimetres; the reply goes by the distance it reports.
    std::stable_sort(out.begin(), out.end(), [](const NearbyPlace &a, const NearbyPlace &b) {
        return a.distanceMetres < b.distanceMetres;
    });
    return out;
}

// Expects areaIndex below areaCount; the code and entry numbers it follows were checked by
// checkAreas().
Answer PostalIndex::areaAnswer(std::uint32_t areaIndex, double latitude, double longitude) const
{
    const Mapping &m = *mapping_;
    const AreaRecord &a = m.areas[areaIndex];
    Answer out;
    PostalPlace &p = out.place;
    m.name(p, m.codes[a.code], a.entry != kNoEntry ? &m.entries[a.entry] : nullptr);
    p.latitude = a.centreLatitude / area::kUnitsPerDegree;
    p.longitude = a.centreLongitude / area::kUnitsPerDegree;
    // Measured to the area's centre, not its edge, so a point inside the area usually has a
    // distance above 0.
    out.distanceMetres = greatCircleMetres(latitude, longitude, p.latitude, p.longitude);
    out.match = Match::Area;
    out.bounds = AreaBounds{a.south / area::kUnitsPerDegree, a.west / area::kUnitsPerDegree,
                            a.north / area::kUnitsPerDegree, a.east / area::kUnitsPerDegree};
    return out;
}

// Puts the containing or closest area first, then other areas nearby, then nearest codes not yet
// listed, until limit is reached. The groups are not merged by distance, so distanceMetres need
// not rise along the list.
std::vector<Answer> PostalIndex::answer(double latitude, double longitude, std::size_t limit) const
{
    std::vector<Answer> out;
    const Mapping &m = *mapping_;
    const Header &h = *m.header;
    limit = std::min(limit, kMaxNearest);
    if (limit == 0 || !std::isfinite(latitude) || !std::isfinite(longitude) || std::fabs(latitude) > 90 ||
        std::fabs(longitude) > 180)
        return out;
    // Without areas this is nearest() with each result marked as Match::Nearest and no bounds.
    if (h.areaCount == 0) {
        for (const NearbyPlace &n : nearest(latitude, longitude, limit))
            out.push_back({n.place, n.distanceMetres, Match::Nearest, std::nullopt});
        return out;
    }
    // 180 and -180 are one meridian; the areas are drawn from -180.
    const std::int32_t qx = area::toUnits(longitude == 180 ? -180 : longitude), qy = area::toUnits(latitude);
    std::uint32_t found = m.areaAt(qx, qy);
    std::vector<NearbyPlace> near;
    // A flag of its own, because an empty list is a valid result and must not set off the search
    // again.
    bool nearDone = false;
    // Runs the tree search on first use and keeps its result, so a point inside an area with a
    // limit of 1 skips it altogether.
    auto nearCodes = [&]() -> const std::vector<NearbyPlace> & {
        if (!nearDone)
            near = nearest(latitude, longitude, limit);
        nearDone = true;
        return near;
    };
    if (found == kNoEntry) {
        // In no area: a point of a covered country (as the nearest code says) takes the nearest
        // area close by; elsewhere, and past the reach, the nearest codes answer as ever.
        const auto &codes = nearCodes();
        // With no code in reach there is no country to go by, so the nearest area is still tried.
        bool covered = codes.empty();
        for (std::uint32_t c = 0; c < h.countryCount && !covered; ++c)
            covered = (m.countryFlags[c] & kCountryHasAreas) &&
                      m.string(m.countries[c].code) == codes[0].place.countryCode;
        if (covered) {
            // The list is sorted by distance to the outline, so its front is the closest area.
            const auto close = m.areasNear(qx, qy, h.areaReachMetres);
            if (!close.empty())
                found = close.front().second;
        }
        if (found == kNoEntry) {
            for (const NearbyPlace &n : codes)
                out.push_back({n.place, n.distanceMetres, Match::Nearest, std::nullopt});
            return out;
        }
    }
    out.push_back(areaAnswer(found, latitude, longitude));
    // Neighbours are sought within one band's height, which the product turns from degrees into
    // metres: a band of 0.1 degrees gives about 11,120. That suits areasNear(), which looks one
    // band to either side.
    if (limit > 1)
        for (const auto &[metres, other] :
             m.areasNear(qx, qy, double(h.bandUnits) / area::kUnitsPerDegree * 111195)) {
            if (out.size() >= limit)
                break;
            // The first answer normally turns up among its own neighbours and is left out here.
            if (other != found)
                out.push_back(areaAnswer(other, latitude, longitude));
        }
    if (out.size() >= limit)
        return out;
    for (const NearbyPlace &n : nearCodes()) {
        if (out.size() >= limit)
            break;
        // Compares country as well as code, since two countries can use the same postal code text.
        const bool listed = std::any_of(out.begin(), out.end(), [&](const Answer &a) {
            return a.place.postalCode == n.place.postalCode && a.place.countryCode == n.place.countryCode;
        });
        if (!listed)
            out.push_back({n.place, n.distanceMetres, Match::Nearest, std::nullopt});
    }
    return out;
}

// The views point into the index's buffer and are valid while this PostalIndex lives. An id out of
// range comes back from string() as an empty view.
std::vector<std::string_view> PostalIndex::credits() const
{
    std::vector<std::string_view> out;
    for (std::uint32_t i = 0; i < mapping_->header->creditCount; ++i)
        out.push_back(mapping_->string(mapping_->credits[i]));
    return out;
}

// Zero means that answer() goes by the nearest codes alone.
std::size_t PostalIndex::areaCount() const
{
    return mapping_->header->areaCount;
}

} // namespace geocoder
