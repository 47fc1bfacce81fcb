#include "PostalIndex.h"

#include "Geometry.h"
#include "IndexFormat.h"
#include "KdTree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>

namespace geocoder {

using namespace format;

// The index's bytes, read into memory of the process's own at open: what happens to the file
// afterwards (truncated, overwritten in place, replaced by cp) cannot reach a running search.
struct PostalIndex::Mapping {
    const unsigned char *base = nullptr;
    std::size_t bytes = 0;
    const Header *header = nullptr;
    const PlaceNode *nodes = nullptr;
    const PlaceRecord *places = nullptr;
    const std::uint8_t *splits = nullptr;
    const EntryRecord *entries = nullptr;
    const CodeEntry *codes = nullptr;
    const CountryEntry *countries = nullptr;
    const std::uint32_t *stringOffsets = nullptr;
    const char *pool = nullptr;

    ~Mapping() { std::free(const_cast<unsigned char *>(base)); }

    // Ids in the points were not all checked at open (that would read the whole file); an id out
    // of range reads as an empty string rather than outside the mapping.
    std::string_view string(std::uint32_t id) const
    {
        if (id >= header->stringCount)
            return {};
        return {pool + stringOffsets[id], std::size_t(stringOffsets[id + 1] - stringOffsets[id])};
    }
};

namespace {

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
    if (s.offset % kAlignment != 0 || s.offset < sizeof(Header) || s.offset > fileBytes ||
        s.bytes > fileBytes - s.offset)
        return fail(error, std::string("its ") + name + " section lies outside the file");
    if (s.bytes != count * sizeof(T))
        return fail(error, std::string("its ") + name + " section has the wrong size");
    *out = reinterpret_cast<const T *>(base + s.offset);
    return true;
}

} // namespace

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
    // Sections are used in place, so the buffer is aligned as the file's sections are.
    const std::size_t rounded = (fileBytes + kAlignment - 1) / kAlignment * kAlignment;
    auto *buffer = static_cast<unsigned char *>(std::aligned_alloc(kAlignment, rounded));
    if (!buffer) {
        ::close(fd);
        fail(error, path + ": not enough memory to read it (" + std::to_string(fileBytes) + " bytes)");
        return nullptr;
    }
    m->base = buffer;
    m->bytes = fileBytes;
    std::size_t got = 0;
    while (got < fileBytes) {
        const ssize_t n = ::pread(fd, buffer + got, fileBytes - got, off_t(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int readErrno = errno;
            ::close(fd);
            fail(error, path + ": cannot read it: " + std::strerror(readErrno));
            return nullptr;
        }
        if (n == 0)
            break;
        got += std::size_t(n);
    }
    ::close(fd);
    if (got != fileBytes)
        return refuse("the file became shorter while it was read");
    const auto *h = reinterpret_cast<const Header *>(m->base);
    m->header = h;

    if (std::memcmp(h->magic, kMagic, sizeof kMagic) != 0)
        return refuse("it does not start with the index's magic bytes");
    if (h->byteOrder != kByteOrderMark)
        return refuse("it was written on a machine of another byte order");
    if (h->version != kVersion)
        return refuse("it is of format version " + std::to_string(h->version) + ", this program reads " +
                      std::to_string(kVersion) + " (rebuild it with marlet-geocoder-index)");
    if (h->fileBytes != fileBytes)
        return refuse(fileBytes < h->fileBytes ? "the file is truncated (" + std::to_string(fileBytes) +
                                                     " of " + std::to_string(h->fileBytes) + " bytes)"
                                               : "the file has bytes beyond its end");
    std::string why;
    const std::uint32_t *offsets = nullptr;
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
    // The writer lays the sections out one after another; sections that overlap would let damage
    // in one table pass for sense in another.
    const Section *ordered[] = {&h->nodes, &h->places,    &h->splits,  &h->entries,
                                &h->codes, &h->countries, &h->strings, &h->pool};
    for (std::size_t i = 1; i < std::size(ordered); ++i)
        if (ordered[i]->offset < ordered[i - 1]->offset + ordered[i - 1]->bytes)
            return refuse("its sections overlap or are out of order");
    m->stringOffsets = offsets;

    // The small tables are checked whole: every id in them in range, every string inside the pool.
    if (offsets[0] != 0 || offsets[h->stringCount] != h->pool.bytes)
        return refuse("its string table does not cover its text");
    for (std::uint32_t i = 0; i < h->stringCount; ++i)
        if (offsets[i] > offsets[i + 1])
            return refuse("its string table is out of order");
    for (std::uint32_t i = 0; i < h->countryCount; ++i)
        if (m->countries[i].code >= h->stringCount || m->countries[i].name >= h->stringCount)
            return refuse("a country names a string it does not have");
    for (std::uint32_t i = 0; i < h->codeCount; ++i)
        if (m->codes[i].country >= h->countryCount || m->codes[i].postalCode >= h->stringCount)
            return refuse("a postal code names a country or string it does not have");
    if (h->entryCount > 0 && h->codeCount == 0)
        return refuse("it has entries but no postal codes");
    return std::unique_ptr<PostalIndex>(new PostalIndex(std::move(m)));
}

PostalIndex::PostalIndex(std::unique_ptr<Mapping> mapping) : mapping_(std::move(mapping)) {}
PostalIndex::~PostalIndex() = default;

std::size_t PostalIndex::size() const
{
    return mapping_->header->entryCount;
}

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
    kd::Best best(std::min<std::size_t>({limit, kMaxNearest, h.codeCount}), maxChord2);
    const auto v = unitVector(latitude, longitude);
    const double q[3] = {v[0], v[1], v[2]};
    kd::search(m.nodes, m.splits, h.placeCount, q, best, [&](std::uint32_t place, double chord2) {
        // A place's codes come in tie order: once one cannot enter, none after it can.
        const std::uint64_t first = m.nodes[place].firstEntry;
        const std::uint64_t end = std::min<std::uint64_t>(first + m.places[place].entryCount, h.entryCount);
        for (std::uint64_t e = first; e < end; ++e) {
            const kd::Candidate c{chord2, m.entries[e].code, std::uint32_t(e), place};
            if (!best.couldEnter(c))
                break;
            best.offer(c);
        }
    });

    for (const kd::Candidate &c : best.list()) {
        const EntryRecord &entry = m.entries[c.entry];
        const PlaceRecord &place = m.places[c.place];
        if (entry.code >= h.codeCount)
            continue;
        NearbyPlace near;
        PostalPlace &p = near.place;
        p.latitude = place.latitudeE7 / 1e7;
        p.longitude = place.longitudeE7 / 1e7;
        near.distanceMetres = greatCircleMetres(latitude, longitude, p.latitude, p.longitude);
        if (!(near.distanceMetres <= place.reachMetres))
            continue;
        const CodeEntry &code = m.codes[entry.code];
        const CountryEntry &country = m.countries[code.country];
        p.countryCode = m.string(country.code);
        p.countryName = m.string(country.name);
        p.postalCode = m.string(code.postalCode);
        p.placeName = m.string(entry.placeName);
        p.admin1 = m.string(entry.admin1);
        p.admin2 = m.string(entry.admin2);
        out.push_back(near);
    }
    // The chord order of the float vectors and the haversine of the exact coordinates can differ
    // by a few centimetres; the reply goes by the distance it reports.
    std::stable_sort(out.begin(), out.end(), [](const NearbyPlace &a, const NearbyPlace &b) {
        return a.distanceMetres < b.distanceMetres;
    });
    return out;
}

std::vector<Answer> PostalIndex::answer(double latitude, double longitude, std::size_t limit) const
{
    std::vector<Answer> out;
    for (const NearbyPlace &near : nearest(latitude, longitude, limit))
        out.push_back({near.place, near.distanceMetres, Match::Nearest, std::nullopt});
    return out;
}

} // namespace geocoder
