#pragma once
// Building an index file from dump lines: drop what is not a place, merge duplicates, name the
// countries, work out how far each code reaches, lay out the k-d tree, write the file.

#include "AreaReader.h"
#include "DumpReader.h"
#include "Expected.h"
#include "GeoNamesCredit.h"
#include "IndexFormat.h"

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace geocoder {

// How far from its centre a code still answers: a multiple of the distance to the
// kReachNeighbour-th nearest other coordinate (so it follows the local density of codes), never
// less than kMinReachMetres, never more than kMaxReachMetres (so the open sea gets nothing).
inline constexpr unsigned kReachNeighbour = 3;
inline constexpr double kReachFactor = 3.0;
inline constexpr double kMinReachMetres = 5000;
inline constexpr double kMaxReachMetres = 50000;

// The areas' search grid: bands of latitude 0.01 degree high, cells 0.1 degree wide.
inline constexpr std::int32_t kBandUnits = 100000;
inline constexpr std::int32_t kCellUnits = 1000000;
// A point of a covered country in no area (a river, a sliver between areas, the coast) takes the
// nearest area this close. Neighbouring areas of the shipped data are edge to edge, so what lies
// outside every area is water, coast and the few holes the sources leave: 300 m keeps a point on
// a river bank or a quay with its side, and stops well short of the next town.
inline constexpr double kAreaReachMetres = 300;

// A point that kGenericCodes or more codes share is a candidate for a city's generic centre.
inline constexpr std::size_t kGenericCodes = 3;

// Which of several codes at one point comes first.
enum class TieOrder {
    Code,         // the code's own order: 75001 before 75002 (country by country)
    FewestPoints, // a code with fewer points first (for which this point is more its own), then Code
    DumpOrder,    // the order of the codes' first lines in the dumps
};

struct BuildOptions {
    TieOrder tieOrder = TieOrder::Code;
    bool dropSpecialCodes = true;
    std::vector<LineVerdict> keepRules; // special-code rules not to apply (to measure what each does)
    bool dropGenericPoints = true;
    unsigned reachNeighbour = kReachNeighbour;
    double reachFactor = kReachFactor;
    double minReachMetres = kMinReachMetres;
    double maxReachMetres = kMaxReachMetres;
    std::string isoCodesPath;                        // empty: the iso-codes package's file
    std::map<std::string, std::string> countryNames; // when not empty, used instead of the file
    std::int32_t bandUnits = kBandUnits;
    std::int32_t cellUnits = kCellUnits;
    double areaReachMetres = kAreaReachMetres;
};

struct BuildSummary {
    LineCounts lines;
    std::uint64_t merged = 0;  // lines folded into another of the same code at the same place
    std::uint64_t generic = 0; // points dropped as a city's generic centre
    std::uint32_t points = 0;  // codes at places
    std::uint32_t places = 0;  // distinct coordinates
    std::uint32_t codes = 0;
    std::uint32_t countries = 0;
    std::uint64_t fileBytes = 0;
    double reachMedianMetres = 0;              // over the distinct points
    double reachAtMinShare = 0;                // share of points whose reach is the floor
    double reachAtMaxShare = 0;                // and the cap
    std::vector<std::string> unnamedCountries; // codes iso-codes does not know; named by their code
    std::uint32_t areas = 0;
    std::uint32_t areaCodesWithoutEntry = 0; // area codes the dumps do not have
    std::uint32_t vertices = 0;
    std::uint32_t cells = 0;
    std::uint64_t degenerateRings = 0; // rings of no area after rounding, dropped
};

class IndexBuilder {
public:
    explicit IndexBuilder(BuildOptions options = {});
    ~IndexBuilder();

    LineVerdict addLine(std::string_view line);
    // Every line of one dump; false, with *error saying why, when it cannot be read.
    bool addDump(const std::string &path, std::string *error);
    const LineCounts &counts() const { return counts_; }

    // Every area of one file; the number of features, or why the file is refused.
    Expected<std::uint64_t> addAreas(const AreaSource &source);

    // Writes the index to `path` (through a temporary file beside it, renamed at the end).
    Expected<BuildSummary> write(const std::string &path);

    struct Area {
        std::uint32_t country, postalCode; // string ids
        std::vector<std::vector<format::Vertex>> rings;
    };
    struct Layout;

private:
    struct Entry {
        std::uint32_t country, postalCode, placeName, admin1, admin2;
        std::int32_t latitudeE7, longitudeE7;
        std::uint32_t line; // its place among the kept lines
    };
    std::uint32_t intern(std::string_view s);
    static std::uint64_t dropGenericPoints(std::vector<Entry> *entries);
    void addArea(AreaFeature &&feature);

    Expected<void> nameCountries(Layout &l);
    void mergeEntries(Layout &l);
    void numberCodes(Layout &l);
    void layOutPlaces(Layout &l);
    void workOutReach(Layout &l);
    void layOutEntries(Layout &l);
    void layOutAreas(Layout &l);
    Expected<void> writeFile(Layout &l, const std::string &path);

    BuildOptions options_;
    LineCounts counts_;
    std::vector<Entry> entries_;
    std::deque<std::string> strings_;
    std::unordered_map<std::string_view, std::uint32_t> ids_;
    std::vector<Area> areas_;
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> areaOf_;
    std::vector<std::string> credits_;
    std::uint64_t degenerateRings_ = 0;
};

} // namespace geocoder
