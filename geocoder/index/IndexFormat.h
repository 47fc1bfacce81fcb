#pragma once
// The layout of an index file, shared by the writer and the reader. All integers are in the
// byte order of the machine that wrote the file (the header says which); every section starts at
// a multiple of 16 bytes, so the reader uses the loaded bytes in place.
//
//   Header
//   nodes      PlaceNode[placeCount]    the distinct coordinates, in k-d tree order (see below)
//   places     PlaceRecord[placeCount]  what a coordinate says, in the same order
//   splits     uint8[placeCount]        the axis (0, 1, 2) each place splits its range on
//   entries    EntryRecord[entryCount]  the codes at each place, place by place, in tie order
//   codes      CodeEntry[codeCount]     distinct (country, postal code) pairs, in tie order
//   countries  CountryEntry[countryCount]
//   strings    uint32[stringCount + 1]  offsets into the pool; string i is [off[i], off[i+1])
//   pool       char[poolBytes]          UTF-8 text, not terminated
//   flags      uint8[countryCount]      per country: kCountryHasAreas
//   credits    uint32[creditCount]      string ids: the credit text of each data source
//   areas      AreaRecord[areaCount]    the postal areas, in code order
//   vertices   Vertex[vertexCount]      the areas' rings, each closed (its first vertex again)
//   bands      uint32[bandCount + 1]    per band of latitude, its first cell; then the cells' end
//   cells      AreaCell[cellCount + 1]  per band, the occupied columns in order; one past the end
//   candidates uint32[candidateCount]   per cell, the band records whose extent meets it
//   records    BandRecord[recordCount + 1]  one area's edges in one band, by band; one past the end
//   edges      uint32[edgeCount]        per record, the vertex each edge starts at
//
// The k-d tree is implicit: for a range [lo, hi) of places, the place at mid = lo + (hi - lo) / 2
// splits it on axis splits[mid]; places of [lo, mid) are at or below it on that axis, places of
// (mid, hi) at or above. The whole array is the range [0, placeCount). Codes that share a
// coordinate are one place, so a search meets them together, already in order.
//
// Areas are searched in place too: a point's band of latitude (bandUnits of 1e-7 degree, from the
// south pole) and column (cellUnits, from the antimeridian) name a cell; its candidates are the
// areas whose edges in that band reach into the column; an eastward ray from the point against a
// candidate's edges in the band decides whether the point lies in it (see AreaGeometry.h).

#include <cstdint>

namespace geocoder::format {

inline constexpr char kMagic[8] = {'M', 'R', 'L', 'T', 'P', 'O', 'S', 'T'};
inline constexpr std::uint32_t kVersion = 4;
inline constexpr std::uint8_t kCountryHasAreas = 1;
inline constexpr std::uint32_t kNoEntry = 0xffffffffu;
inline constexpr std::uint32_t kByteOrderMark = 0x01020304;
inline constexpr std::uint64_t kAlignment = 16;

struct Section {
    std::uint64_t offset;
    std::uint64_t bytes;
};

struct Header {
    char magic[8];
    std::uint32_t version;
    std::uint32_t byteOrder;
    std::uint64_t fileBytes;
    std::uint32_t placeCount;
    std::uint32_t entryCount;
    std::uint32_t codeCount;
    std::uint32_t countryCount;
    std::uint32_t stringCount;
    std::uint32_t reserved; // zero
    double maxReachMetres;  // no place reaches farther: the search looks no farther
    Section nodes;
    Section places;
    Section splits;
    Section entries;
    Section codes;
    Section countries;
    Section strings;
    Section pool;
    // Version 4: the postal areas.
    std::uint32_t creditCount;
    std::uint32_t areaCount;
    std::uint32_t vertexCount;
    std::uint32_t bandCount;
    std::uint32_t cellCount;
    std::uint32_t candidateCount;
    std::uint32_t recordCount;
    std::uint32_t edgeCount;
    std::int32_t bandUnits; // height of a band, 1e-7 degree
    std::int32_t cellUnits; // width of a cell
    double areaReachMetres; // a point in no area takes the nearest one this close
    Section flags;
    Section credits;
    Section areas;
    Section vertices;
    Section bands;
    Section cells;
    Section candidates;
    Section records;
    Section edges;
};

// A place as the search reads it: the unit vector of its coordinate and its first entry.
struct PlaceNode {
    float x, y, z;
    std::uint32_t firstEntry;
};

struct PlaceRecord {
    std::int32_t latitudeE7; // degrees times 10^7, exact for the dump's decimals
    std::int32_t longitudeE7;
    float reachMetres;        // how far from this place a query may be and still get its codes
    std::uint32_t entryCount; // its entries are [firstEntry, firstEntry + entryCount)
};

// One code at one place.
struct EntryRecord {
    std::uint32_t code;      // index into codes; its order is the tie order between codes
    std::uint32_t placeName; // string ids
    std::uint32_t admin1;
    std::uint32_t admin2;
};

struct CodeEntry {
    std::uint32_t country;    // index into countries
    std::uint32_t postalCode; // string id
};

struct CountryEntry {
    std::uint32_t code; // string id of the ISO 3166-1 alpha-2 code
    std::uint32_t name; // string id
};

// A postal area: its code, the dump entry whose names it answers with, its box and centre.
struct AreaRecord {
    std::uint32_t code;                    // index into codes
    std::uint32_t entry;                   // index into entries, or kNoEntry: the code has no dump line
    std::int32_t south, west, north, east; // 1e-7 degree; west > east across the antimeridian
    std::int32_t centreLatitude, centreLongitude; // the code's dump point, else the box's middle
};

struct Vertex {
    std::int32_t x, y; // longitude, latitude, 1e-7 degree
};

struct AreaCell {
    std::uint32_t column;
    std::uint32_t firstCandidate;
};

struct BandRecord {
    std::uint32_t area;
    std::uint32_t firstEdge;
    std::int32_t west, east; // the x extent of these edges
};

static_assert(sizeof(Section) == 16);
static_assert(sizeof(AreaRecord) == 32);
static_assert(sizeof(Vertex) == 8);
static_assert(sizeof(AreaCell) == 8);
static_assert(sizeof(BandRecord) == 16);
static_assert(sizeof(Header) == 184 + 48 + 9 * 16);
static_assert(sizeof(PlaceNode) == 16);
static_assert(sizeof(PlaceRecord) == 16);
static_assert(sizeof(EntryRecord) == 16);
static_assert(sizeof(CodeEntry) == 8);
static_assert(sizeof(CountryEntry) == 8);

} // namespace geocoder::format
