/*
 * Collects postal-code lines and areas in memory and writes them as one binary index file. intern
 * replaces each string by a number, and entries_ and areas_ hold those numbers. Input goes in
 * first, through addLine, addDump and addAreas; write then runs its stages over one Layout: merge
 * entries, number the codes, build the tree of places, measure reach, lay out entries and areas,
 * write the file. Their order is fixed, because later stages read tables that earlier ones filled.
 * Strings get a second, output number when a stage first uses them, so those that were merged away
 * stay out of the file.
 */
#include "IndexBuilder.h"

#include "AreaGeometry.h"
#include "CountryNames.h"
#include "Geometry.h"
#include "IndexFormat.h"
#include "KdTree.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <numeric>
#include <tuple>

namespace geocoder {

using namespace format;

IndexBuilder::IndexBuilder(BuildOptions options) : options_(std::move(options)) {}
IndexBuilder::~IndexBuilder() = default;

// Equal text gets an equal id, so later stages compare strings by comparing numbers. Ids follow
// first use, not the alphabet; where names must be sorted, the strings themselves are compared.
std::uint32_t IndexBuilder::intern(std::string_view s)
{
    // The characters repairText mends start with byte c2, so text without it skips the copy. The
    // recursion ends after one step, because repaired text no longer changes.
    if (s.find('\xc2') != std::string_view::npos) {
        const std::string repaired = repairText(s);
        if (repaired != s)
            return intern(repaired);
    }
    const auto found = ids_.find(s);
    if (found != ids_.end())
        return found->second;
    const auto id = std::uint32_t(strings_.size());
    // strings_ is a deque, and appending to a deque moves none of its strings, so views into them,
    // such as the ones numberCodes sorts by, stay valid as it grows.
    strings_.emplace_back(s);
    ids_.emplace(strings_.back(), id);
    return id;
}

LineVerdict IndexBuilder::addLine(std::string_view line)
{
    DumpLine d;
    LineVerdict v = readLine(line, &d, options_.dropSpecialCodes);
    // A rule in keepRules is waived by running parseLine alone, which also fills d, since readLine
    // left it empty. This helps only for the special-code rules: a line that failed a syntax check
    // fails it again. The counts then show the final verdict.
    if (v != LineVerdict::Kept &&
        std::find(options_.keepRules.begin(), options_.keepRules.end(), v) != options_.keepRules.end())
        v = parseLine(line, &d);
    counts_.add(v);
    // The last value numbers the kept lines from 0 across the dumps added; it decides which line's
    // names win in mergeEntries and gives TieOrder::DumpOrder its order.
    if (v == LineVerdict::Kept)
        entries_.push_back({intern(d.countryCode), intern(d.postalCode), intern(d.placeName),
                            intern(d.admin1), intern(d.admin2), d.latitudeE7, d.longitudeE7,
                            std::uint32_t(entries_.size())});
    return v;
}

// Lines are added as they are read, so after a failure those before the damage remain in the
// builder, unlike with addAreas.
bool IndexBuilder::addDump(const std::string &path, std::string *error)
{
    return readDump(
        path, [this](std::string_view line) { addLine(line); }, error);
}

namespace {

// A place's position on the unit sphere, in the floats the tree stores, from coordinates in 1e-7
// degree.
PlaceNode nodeAt(std::int32_t latE7, std::int32_t lngE7, std::uint32_t code)
{
    const auto v = unitVector(latE7 / 1e7, lngE7 / 1e7);
    return {float(v[0]), float(v[1]), float(v[2]), code};
}

// Writes sections one after another, each at a multiple of kAlignment.
class SectionWriter {
public:
    explicit SectionWriter(std::FILE *f) : f_(f) {}

    template <typename T> Section put(const std::vector<T> &items)
    {
        return putBytes(items.data(), items.size() * sizeof(T));
    }

    // Returns where the bytes went, for the header. An empty list still gets an aligned offset and
    // a length of 0. A failed write only clears ok_, and offsets go on being counted, so the
    // caller can write the whole series and test once at the end.
    Section putBytes(const void *data, std::size_t bytes)
    {
        pad();
        const Section s{offset_, bytes};
        if (bytes && std::fwrite(data, 1, bytes, f_) != bytes)
            ok_ = false;
        offset_ += bytes;
        return s;
    }

    void pad()
    {
        static const char zeros[kAlignment] = {};
        // The outer remainder turns a full step into none: were kAlignment 64, offset 100 would
        // need 28 zeros and offset 128 none.
        const std::size_t n = std::size_t((kAlignment - offset_ % kAlignment) % kAlignment);
        if (n && std::fwrite(zeros, 1, n, f_) != n)
            ok_ = false;
        offset_ += n;
    }

    void skip(std::uint64_t bytes) { offset_ += bytes; }
    std::uint64_t offset() const { return offset_; }
    bool ok() const { return ok_; }

private:
    std::FILE *f_;
    std::uint64_t offset_ = 0;
    bool ok_ = true;
};

} // namespace

// A city's centre given to every code of the city beside each code's own point (Paris: all
// arrondissements again at the Hôtel de Ville) says nothing about where a code is, and would win
// every query near that centre for the lowest code. At a point shared by kGenericCodes or more
// codes, at least half of which have another point, those codes lose this one (never their last).
std::uint64_t IndexBuilder::dropGenericPoints(std::vector<Entry> *entries)
{
    // Relies on mergeEntries having left one entry per code and coordinate, so that the number of
    // entries at a point is the number of codes there, and the number of entries of a code is the
    // number of its points.
    std::vector<Entry> &kept = *entries;
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> pointsOfCode;
    for (const Entry &e : kept)
        ++pointsOfCode[{e.country, e.postalCode}];
    std::vector<std::uint32_t> byPlace(kept.size());
    std::iota(byPlace.begin(), byPlace.end(), 0u);
    // Brings entries with the same coordinate together; the index as last key makes the order, and
    // so the result, the same on each run.
    std::sort(byPlace.begin(), byPlace.end(), [&](std::uint32_t a, std::uint32_t b) {
        return std::tie(kept[a].latitudeE7, kept[a].longitudeE7, a) <
               std::tie(kept[b].latitudeE7, kept[b].longitudeE7, b);
    });
    std::vector<bool> drop(kept.size(), false);
    std::uint64_t dropped = 0;
    for (std::size_t lo = 0; lo < byPlace.size();) {
        std::size_t hi = lo;
        const Entry &first = kept[byPlace[lo]];
        while (hi < byPlace.size() && kept[byPlace[hi]].latitudeE7 == first.latitudeE7 &&
               kept[byPlace[hi]].longitudeE7 == first.longitudeE7)
            ++hi;
        std::size_t elsewhere = 0;
        for (std::size_t k = lo; k < hi; ++k)
            elsewhere += pointsOfCode[{kept[byPlace[k]].country, kept[byPlace[k]].postalCode}] > 1;
        // With 20 codes at a point, enough to reach kGenericCodes, and 12 of them also elsewhere,
        // 24 >= 20 holds and those 12 lose the point; with 9 it would be 18, and nothing happens.
        // The 8 codes known only from here keep it.
        if (hi - lo >= kGenericCodes && 2 * elsewhere >= hi - lo) {
            for (std::size_t k = lo; k < hi; ++k) {
                std::uint32_t &points = pointsOfCode[{kept[byPlace[k]].country, kept[byPlace[k]].postalCode}];
                if (points > 1) {
                    // Counting down at once is what saves a code's last point: one whose points
                    // are all shared centres keeps the last visited, going by latitude and then
                    // longitude. Later groups see the lowered count as well.
                    --points;
                    drop[byPlace[k]] = true;
                    ++dropped;
                }
            }
        }
        lo = hi;
    }
    std::size_t out = 0;
    // Closes the gaps in place and keeps the order, so the entries stay sorted as mergeEntries
    // left them.
    for (std::size_t i = 0; i < kept.size(); ++i)
        if (!drop[i])
            kept[out++] = kept[i];
    kept.resize(out);
    return dropped;
}

// What the stages of write() make, one after the other.
struct IndexBuilder::Layout {
    // Country code to name, from the options or the iso-codes file.
    std::map<std::string, std::string> names;
    BuildSummary summary;
    // The merged entries, sorted by string ids and coordinate; a "kept index" below is a position
    // in this list.
    std::vector<Entry> kept;
    // Output strings, numbered in order of first use.
    std::vector<std::uint32_t> outId;
    // String k lies in pool from offsets[k] to offsets[k + 1], so there is one more offset than
    // strings: "FR" and "France" give 0, 2, 8.
    std::vector<std::uint32_t> offsets{0};
    std::string pool;
    std::vector<std::uint32_t> countryIndex; // string id -> country
    std::vector<CountryEntry> countries;
    std::vector<std::uint8_t> countryFlags;
    // A code's position in this table is its rank when several codes share a point.
    std::vector<CodeEntry> codes;
    std::vector<std::uint32_t> codeOf;                                           // kept index -> code
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> codeByName; // (country, code) ids
    // Distinct (latitude, longitude) pairs in rising order, which layOutEntries searches by
    // bisection.
    std::vector<std::pair<std::int32_t, std::int32_t>> coordinates;
    std::vector<PlaceNode> nodes;
    std::vector<std::uint8_t> splits;
    // treeOrder leads from a tree position to an index in coordinates, treePosition leads back.
    std::vector<std::uint32_t> treeOrder, treePosition;
    std::vector<PlaceRecord> places;
    std::vector<EntryRecord> entries;
    std::vector<std::uint32_t> entryOf; // kept index -> entry
    std::vector<std::uint32_t> credits;
    std::vector<AreaRecord> areas;
    std::vector<Vertex> vertices;
    // The cells of band b are those from bands[b] up to bands[b + 1].
    std::vector<std::uint32_t> bands;
    // Cells and records each end with an extra element that holds nothing but the end of the last
    // one's list.
    std::vector<AreaCell> cells;
    std::vector<std::uint32_t> candidates;
    // One for each area in each band that its edges touch.
    std::vector<BandRecord> records;
    // An edge is the index of its first vertex; the second is the vertex after it.
    std::vector<std::uint32_t> edges;

    // Gives an interned string its number in the file and copies its text to the pool on first
    // use. outId grows on demand because intern may add strings between the stages; UINT32_MAX
    // marks a string that has no number yet.
    std::uint32_t out(const std::deque<std::string> &strings, std::uint32_t id)
    {
        if (id >= outId.size())
            outId.resize(id + 1, UINT32_MAX);
        if (outId[id] == UINT32_MAX) {
            outId[id] = std::uint32_t(offsets.size() - 1);
            pool += strings[id];
            offsets.push_back(std::uint32_t(pool.size()));
        }
        return outId[id];
    }
};

Expected<BuildSummary> IndexBuilder::write(const std::string &path)
{
    // The stages work on this local Layout and leave entries_ and areas_ as they are; of the
    // builder itself only the interned strings grow.
    Layout l;
    if (const auto named = nameCountries(l); !named)
        return failure(named.error());
    l.summary.lines = counts_;
    mergeEntries(l);
    // Positions in the index are 32 bits wide, so the count is checked before later stages narrow
    // theirs.
    if (l.kept.size() > 0xfffffff0u)
        return failure("too many postal codes for one index");
    numberCodes(l);
    layOutPlaces(l);
    workOutReach(l);
    layOutEntries(l);
    layOutAreas(l);
    if (const auto written = writeFile(l, path); !written)
        return failure(written.error());
    return l.summary;
}

// Names given in the options replace the file altogether: it is read only when they are empty,
// from isoCodesPath or else from the default path.
Expected<void> IndexBuilder::nameCountries(Layout &l)
{
    l.names = options_.countryNames;
    std::string error;
    if (l.names.empty() &&
        !loadCountryNames(options_.isoCodesPath.empty() ? kIsoCodesPath : options_.isoCodesPath, &l.names,
                          &error))
        return failure(error);
    return {};
}

// One entry per code and coordinate, the first line's names; then the generic centres go.
void IndexBuilder::mergeEntries(Layout &l)
{
    std::vector<std::uint32_t> order(entries_.size());
    std::iota(order.begin(), order.end(), 0u);
    // The index comes last in the key, so among lines with equal code and coordinate the earliest
    // sorts first and its names are the ones kept. It also makes keys unique, so the sort has a
    // single possible result.
    auto key = [&](std::uint32_t i) {
        const Entry &e = entries_[i];
        return std::make_tuple(e.country, e.postalCode, e.latitudeE7, e.longitudeE7, i);
    };
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return key(a) < key(b); });
    std::vector<Entry> &kept = l.kept;
    kept.reserve(entries_.size());
    for (std::size_t k = 0; k < order.size(); ++k) {
        const Entry &e = entries_[order[k]];
        // Sorting has put duplicates side by side, so comparing with the last kept entry finds
        // them all. Three equal lines give one entry and add 2 to merged.
        if (!kept.empty()) {
            const Entry &last = kept.back();
            if (last.country == e.country && last.postalCode == e.postalCode &&
                last.latitudeE7 == e.latitudeE7 && last.longitudeE7 == e.longitudeE7) {
                ++l.summary.merged;
                continue;
            }
        }
        kept.push_back(e);
    }
    if (options_.dropGenericPoints)
        l.summary.generic = dropGenericPoints(&kept);
}

// Countries in code order; codes in (country, code) order, which is the tie order. The areas'
// codes are codes too, also those no dump line has.
void IndexBuilder::numberCodes(Layout &l)
{
    const std::vector<Entry> &kept = l.kept;
    auto out = [&](std::uint32_t id) { return l.out(strings_, id); };
    std::vector<std::uint32_t> countryIds;
    for (const Entry &e : kept)
        countryIds.push_back(e.country);
    for (const Area &a : areas_)
        countryIds.push_back(a.country);
    // Compared by text, because ids only tell which string was seen first. Equal strings share an
    // id, so unique on the ids still removes the repeats.
    std::sort(countryIds.begin(), countryIds.end(),
              [&](std::uint32_t a, std::uint32_t b) { return strings_[a] < strings_[b]; });
    countryIds.erase(std::unique(countryIds.begin(), countryIds.end()), countryIds.end());
    l.countryIndex.assign(strings_.size(), 0);
    for (std::uint32_t id : countryIds) {
        l.countryIndex[id] = std::uint32_t(l.countries.size());
        const auto named = l.names.find(strings_[id]);
        // A country without a name is reported in the summary and shown by its code; it does not
        // stop the build.
        if (named == l.names.end())
            l.summary.unnamedCountries.push_back(strings_[id]);
        const std::string name = named == l.names.end() ? strings_[id] : named->second;
        const std::uint32_t codeId = out(id);
        l.countries.push_back({codeId, out(intern(name))});
    }
    // Interning the names may have added strings after countryIndex was sized, so it is brought to
    // the full length again.
    l.countryIndex.resize(strings_.size(), 0);
    l.countryFlags.assign(l.countries.size(), 0);
    for (const Area &a : areas_)
        l.countryFlags[l.countryIndex[a.country]] |= kCountryHasAreas;

    // Codes: the dump's entries' and the areas', by (country, code) name.
    struct Group {
        // points counts the code's entries left after merging, and firstLine is the lowest line
        // number among them. postalCode and country are string ids.
        std::uint32_t country, postalCode, points, firstLine;
    };
    // Keyed by text, so walking the map gives codes by country and then code. The views point into
    // strings_.
    std::map<std::pair<std::string_view, std::string_view>, Group> groups;
    for (const Entry &e : kept) {
        auto [it, fresh] = groups.try_emplace({strings_[e.country], strings_[e.postalCode]},
                                              Group{e.country, e.postalCode, 0, e.line});
        ++it->second.points;
        it->second.firstLine = std::min(it->second.firstLine, e.line);
    }
    // try_emplace leaves a code alone that the dump already brought in. A code known only from an
    // area gets 0 points and the highest line number, so it sorts first under FewestPoints and
    // last under DumpOrder.
    for (const Area &a : areas_)
        groups.try_emplace({strings_[a.country], strings_[a.postalCode]},
                           Group{a.country, a.postalCode, 0, UINT32_MAX});
    std::vector<Group> ordered;
    for (const auto &[name, g] : groups)
        ordered.push_back(g);
    // The tie order between codes at one point is the order of the code table.
    if (options_.tieOrder == TieOrder::FewestPoints)
        std::stable_sort(ordered.begin(), ordered.end(),
                         [](const Group &a, const Group &b) { return a.points < b.points; });
    else if (options_.tieOrder == TieOrder::DumpOrder)
        std::stable_sort(ordered.begin(), ordered.end(),
                         [](const Group &a, const Group &b) { return a.firstLine < b.firstLine; });
    for (const Group &g : ordered) {
        l.codeByName[{g.country, g.postalCode}] = std::uint32_t(l.codes.size());
        l.codes.push_back({l.countryIndex[g.country], out(g.postalCode)});
    }
    // No entry is missing from codeByName, since each kept entry made or joined a group above.
    l.codeOf.resize(kept.size());
    for (std::size_t i = 0; i < kept.size(); ++i)
        l.codeOf[i] = l.codeByName[{kept[i].country, kept[i].postalCode}];
}

// The places: the distinct coordinates, laid out as the tree.
void IndexBuilder::layOutPlaces(Layout &l)
{
    for (const Entry &e : l.kept)
        l.coordinates.emplace_back(e.latitudeE7, e.longitudeE7);
    // Equality is decided on the exact integers here, before nodeAt rounds to floats.
    std::sort(l.coordinates.begin(), l.coordinates.end());
    l.coordinates.erase(std::unique(l.coordinates.begin(), l.coordinates.end()), l.coordinates.end());
    l.nodes.reserve(l.coordinates.size());
    for (std::uint32_t i = 0; i < l.coordinates.size(); ++i)
        l.nodes.push_back(nodeAt(l.coordinates[i].first, l.coordinates[i].second, i));
    // build reorders the nodes into the tree's layout and reports in treeOrder which coordinate
    // went where. From here on a place is known by its tree position.
    kd::build(l.nodes, l.splits, &l.treeOrder);
    l.treePosition.resize(l.nodes.size());
    for (std::uint32_t t = 0; t < l.nodes.size(); ++t)
        l.treePosition[l.treeOrder[t]] = t;
}

// Reach: from the distance to the reachNeighbour-th nearest other place.
void IndexBuilder::workOutReach(Layout &l)
{
    const auto placeCount = std::uint32_t(l.nodes.size());
    l.places.resize(placeCount);
    for (std::uint32_t t = 0; t < placeCount; ++t) {
        const PlaceNode &p = l.nodes[t];
        // One more than reachNeighbour, because the search also finds the place itself at distance
        // 0. With reachNeighbour 3 the list takes 4, and its last is the third other place.
        kd::Best best(options_.reachNeighbour + 1);
        const double q[3] = {p.x, p.y, p.z};
        kd::search(l.nodes.data(), l.splits.data(), placeCount, q, best,
                   [&](std::uint32_t place, double chord2) {
                       best.offer({chord2, place, place, place});
                   });
        // With too few places to fill the list there is no such neighbour, and the greatest reach
        // stands in for the spacing.
        double spacing = options_.maxReachMetres;
        if (best.list().size() == options_.reachNeighbour + 1)
            spacing = chordSquaredToMetres(best.list().back().chord2);
        const auto &c = l.coordinates[l.treeOrder[t]];
        // With a factor of 0.5, a spacing of 4000 m and limits of 500 and 20000 m, the reach is
        // 2000 m. The inner max keeps the upper limit from falling below the lower one, which
        // std::clamp does not allow.
        l.places[t] = {c.first, c.second,
                       float(std::clamp(options_.reachFactor * spacing, options_.minReachMetres,
                                        std::max(options_.minReachMetres, options_.maxReachMetres))),
                       0};
    }
    // An index without dump points has no median, and the shares would divide by zero.
    if (placeCount > 0) {
        std::vector<float> sorted;
        for (const PlaceRecord &p : l.places)
            sorted.push_back(p.reachMetres);
        std::sort(sorted.begin(), sorted.end());
        BuildSummary &s = l.summary;
        s.reachMedianMetres = sorted[sorted.size() / 2];
        // The limits are narrowed to float like the stored reaches, or equal values might not
        // compare equal. Reaches of 500, 500, 2000 and 20000 with those same limits give atMin 2
        // and belowMax 3: shares of 0.5 and 0.25, and a median of 2000.
        const auto atMin =
            std::upper_bound(sorted.begin(), sorted.end(), float(options_.minReachMetres)) - sorted.begin();
        const auto belowMax =
            std::lower_bound(sorted.begin(), sorted.end(), float(options_.maxReachMetres)) - sorted.begin();
        s.reachAtMinShare = double(atMin) / double(sorted.size());
        s.reachAtMaxShare = double(std::ptrdiff_t(sorted.size()) - belowMax) / double(sorted.size());
    }
}

// The entries, place by place in tree order, each place's in tie order.
void IndexBuilder::layOutEntries(Layout &l)
{
    const std::vector<Entry> &kept = l.kept;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> byPlace; // (tree position, kept index)
    byPlace.reserve(kept.size());
    for (std::uint32_t i = 0; i < kept.size(); ++i) {
        // The exact coordinate is in the list, since layOutPlaces built it from these same
        // entries, so lower_bound lands on it.
        const auto at = std::lower_bound(l.coordinates.begin(), l.coordinates.end(),
                                         std::make_pair(kept[i].latitudeE7, kept[i].longitudeE7));
        byPlace.emplace_back(l.treePosition[std::size_t(at - l.coordinates.begin())], i);
    }
    // A place's entries must lie next to each other, since they are found by a first index and a
    // count. Two entries never tie, because a code appears once per place.
    std::sort(byPlace.begin(), byPlace.end(), [&](const auto &a, const auto &b) {
        return a.first != b.first ? a.first < b.first : l.codeOf[a.second] < l.codeOf[b.second];
    });
    l.entries.reserve(kept.size());
    l.entryOf.resize(kept.size());
    for (const auto &[t, i] : byPlace) {
        // A count still at 0 marks the place's first entry. Two entries at place 0 and one at
        // place 1 give firstEntry 0 and 2.
        if (l.places[t].entryCount == 0)
            l.nodes[t].firstEntry = std::uint32_t(l.entries.size());
        ++l.places[t].entryCount;
        const Entry &e = kept[i];
        // Kept for layOutAreas, which picks entries by kept index but must store their final
        // position.
        l.entryOf[i] = std::uint32_t(l.entries.size());
        l.entries.push_back({l.codeOf[i], l.out(strings_, e.placeName), l.out(strings_, e.admin1),
                             l.out(strings_, e.admin2)});
    }
}

// The areas in code order, their rings, and the grid of bands and cells that finds them.
void IndexBuilder::layOutAreas(Layout &l)
{
    // The GeoNames credit goes first, whether or not any area brings one of its own.
    l.credits.push_back(l.out(strings_, intern(kGeoNamesCredit)));
    for (const std::string &c : credits_)
        l.credits.push_back(l.out(strings_, intern(c)));

    std::vector<std::uint32_t> order(areas_.size());
    std::iota(order.begin(), order.end(), 0u);
    std::vector<std::uint32_t> codeOfArea(areas_.size());
    // numberCodes gave the areas' codes a number too, so each lookup finds one.
    for (std::size_t a = 0; a < areas_.size(); ++a)
        codeOfArea[a] = l.codeByName[{areas_[a].country, areas_[a].postalCode}];
    // addArea joins areas of the same code, so no two compare equal.
    std::sort(order.begin(), order.end(),
              [&](std::uint32_t a, std::uint32_t b) { return codeOfArea[a] < codeOfArea[b]; });
    std::multimap<std::uint32_t, std::uint32_t> keptOfCode;
    for (std::uint32_t i = 0; i < l.kept.size(); ++i)
        keptOfCode.emplace(l.codeOf[i], i);

    for (const std::uint32_t a : order) {
        const Area &area = areas_[a];
        // In 64 bits, because the width of a box can reach 3600000000, more than 32 signed bits
        // hold.
        std::int64_t south = INT32_MAX, north = INT32_MIN, west = INT32_MAX, east = INT32_MIN;
        // The western and eastern edges for a box across the antimeridian: the lowest longitude of
        // the eastern half and the highest of the western.
        std::int64_t westOfPositive = INT32_MAX, eastOfNegative = INT32_MIN;
        for (const auto &ring : area.rings)
            for (const Vertex &v : ring) {
                south = std::min<std::int64_t>(south, v.y);
                north = std::max<std::int64_t>(north, v.y);
                west = std::min<std::int64_t>(west, v.x);
                east = std::max<std::int64_t>(east, v.x);
                if (v.x >= 0)
                    westOfPositive = std::min<std::int64_t>(westOfPositive, v.x);
                else
                    eastOfNegative = std::max<std::int64_t>(eastOfNegative, v.x);
            }
        // An area on both sides of the antimeridian (the Aleutians): its box runs across it.
        if (east - west > 180 * std::int64_t(area::kUnitsPerDegree) && westOfPositive != INT32_MAX &&
            eastOfNegative != INT32_MIN) {
            // Pieces at 170..180 and -180..-170 look 360 degrees wide; the box becomes west 170,
            // east -170. West greater than east is the sign of a box that crosses.
            west = westOfPositive;
            east = eastOfNegative;
        }
        AreaRecord r{};
        r.code = codeOfArea[a];
        r.entry = kNoEntry;
        r.south = std::int32_t(south);
        r.north = std::int32_t(north);
        r.west = std::int32_t(west);
        r.east = std::int32_t(east);
        const double midLat = double(south + north) / 2;
        double midLng = double(west + east) / 2;
        // The plain mean of a crossing box lies on the far side of the globe, so it is turned by
        // 180 degrees: 172 and -130 average to 21, which becomes -159.
        if (west > east)
            midLng += midLng > 0 ? -1800000000.0 : 1800000000.0;
        r.centreLatitude = std::int32_t(midLat);
        r.centreLongitude = std::int32_t(midLng);
        // A code's names: its dump point nearest the area's middle.
        double best = INFINITY;
        // A dump point, where the code has one, also replaces the box's middle as the centre. The
        // strict comparison keeps the first of two equally near. Without a point the entry stays
        // kNoEntry and the area is counted in the summary.
        const auto [lo, hi] = keptOfCode.equal_range(r.code);
        for (auto it = lo; it != hi; ++it) {
            const Entry &e = l.kept[it->second];
            const double d =
                greatCircleMetres(midLat / 1e7, midLng / 1e7, e.latitudeE7 / 1e7, e.longitudeE7 / 1e7);
            if (d < best) {
                best = d;
                r.entry = l.entryOf[it->second];
                r.centreLatitude = e.latitudeE7;
                r.centreLongitude = e.longitudeE7;
            }
        }
        if (r.entry == kNoEntry)
            ++l.summary.areaCodesWithoutEntry;
        l.areas.push_back(r);
    }

    // Every edge in every band a ray can cross it in: (band, area, first vertex).
    struct Use {
        // area is the position in l.areas, which was filled in the same order, and vertex the
        // index in l.vertices of the edge's first point.
        std::uint32_t band, area, vertex;
    };
    std::vector<Use> uses;
    for (std::uint32_t k = 0; k < order.size(); ++k)
        for (const auto &ring : areas_[order[k]].rings) {
            const auto first = std::uint32_t(l.vertices.size());
            l.vertices.insert(l.vertices.end(), ring.begin(), ring.end());
            // Rings are closed, so stopping one short of the end takes in each edge and never
            // joins the end of one ring to the start of the next.
            for (std::uint32_t i = 0; i + 1 < ring.size(); ++i) {
                const std::int32_t lo = std::min(ring[i].y, ring[i + 1].y);
                const std::int32_t hi = std::max(ring[i].y, ring[i + 1].y);
                // A level edge is never crossed by the ray, but it counts for how near a point is.
                if (lo == hi) {
                    uses.push_back({area::bandOf(lo, options_.bandUnits), k, first + i});
                    continue;
                }
                // The upper end is left out by the - 1: an edge that ends exactly on a border
                // between bands is not listed in the band above, where it would be a single point.
                for (std::uint32_t b = area::bandOf(lo, options_.bandUnits);
                     b <= area::bandOf(hi - 1, options_.bandUnits); ++b)
                    uses.push_back({b, k, first + i});
            }
        }
    // Brings the edges of one area in one band together, which the loop below turns into one
    // record.
    std::sort(uses.begin(), uses.end(), [](const Use &a, const Use &b) {
        return std::tie(a.band, a.area, a.vertex) < std::tie(b.band, b.area, b.vertex);
    });
    struct Spot {
        // One record in one cell of the grid.
        std::uint32_t band, column, record;
    };
    std::vector<Spot> spots;
    for (std::size_t i = 0; i < uses.size();) {
        std::size_t j = i;
        BandRecord r{uses[i].area, std::uint32_t(l.edges.size()), INT32_MAX, INT32_MIN};
        for (; j < uses.size() && uses[j].band == uses[i].band && uses[j].area == uses[i].area; ++j) {
            l.edges.push_back(uses[j].vertex);
            const Vertex &a = l.vertices[uses[j].vertex], &b = l.vertices[uses[j].vertex + 1];
            r.west = std::min({r.west, a.x, b.x});
            r.east = std::max({r.east, a.x, b.x});
        }
        const auto record = std::uint32_t(l.records.size());
        // The record goes into each column between its westernmost and easternmost point, so a
        // column in the middle of a wide area still names it though no edge passes there. This
        // span does not wrap: pieces on both sides of the antimeridian in one band fill the
        // columns between them.
        for (std::uint32_t c = area::columnOf(r.west, options_.cellUnits);
             c <= area::columnOf(r.east, options_.cellUnits); ++c)
            spots.push_back({uses[i].band, c, record});
        l.records.push_back(r);
        i = j;
    }
    // A record's edges end where the next record's begin, so the last one needs a successor.
    l.records.push_back({0, std::uint32_t(l.edges.size()), 0, 0});
    std::sort(spots.begin(), spots.end(), [](const Spot &a, const Spot &b) {
        return std::tie(a.band, a.column, a.record) < std::tie(b.band, b.column, b.record);
    });
    const std::uint32_t bandCount = area::bandOf(900000000, options_.bandUnits) + 1;
    // Cells are first counted one slot too far and then summed up: 2, 0 and 3 cells give 0, 2, 0,
    // 3 and then 0, 2, 2, 5, so band 1 is empty and band 2 has cells 2 to 4. Cells without
    // candidates are not stored.
    l.bands.assign(bandCount + 1, 0);
    for (std::size_t i = 0; i < spots.size();) {
        const Spot first = spots[i];
        l.cells.push_back({first.column, std::uint32_t(l.candidates.size())});
        for (; i < spots.size() && spots[i].band == first.band && spots[i].column == first.column; ++i)
            l.candidates.push_back(spots[i].record);
        ++l.bands[first.band + 1];
    }
    for (std::uint32_t b = 0; b < bandCount; ++b)
        l.bands[b + 1] += l.bands[b];
    // Closes the last cell's list of candidates; the counts in the summary and the header leave it
    // out.
    l.cells.push_back({0, std::uint32_t(l.candidates.size())});
    l.summary.areas = std::uint32_t(l.areas.size());
    l.summary.vertices = std::uint32_t(l.vertices.size());
    l.summary.cells = std::uint32_t(l.cells.size() - 1);
    l.summary.degenerateRings = degenerateRings_;
}

// The file, through a temporary name so that a reader never sees half of it.
Expected<void> IndexBuilder::writeFile(Layout &l, const std::string &path)
{
    // In the same directory as the target, so that the rename stays within one file system.
    const std::string temporary = path + ".part";
    std::FILE *f = std::fopen(temporary.c_str(), "wb");
    if (!f)
        return failure(temporary + ": " + std::strerror(errno));
    Header h{};
    std::memcpy(h.magic, kMagic, sizeof kMagic);
    h.version = kVersion;
    h.byteOrder = kByteOrderMark;
    h.placeCount = std::uint32_t(l.nodes.size());
    h.entryCount = std::uint32_t(l.entries.size());
    h.codeCount = std::uint32_t(l.codes.size());
    h.countryCount = std::uint32_t(l.countries.size());
    // The tables with a closing element count one less than their size here and below.
    h.stringCount = std::uint32_t(l.offsets.size() - 1);
    h.maxReachMetres = 0;
    for (const PlaceRecord &p : l.places)
        h.maxReachMetres = std::max(h.maxReachMetres, double(p.reachMetres));
    h.creditCount = std::uint32_t(l.credits.size());
    h.areaCount = std::uint32_t(l.areas.size());
    h.vertexCount = std::uint32_t(l.vertices.size());
    h.bandCount = std::uint32_t(l.bands.size() - 1);
    h.cellCount = std::uint32_t(l.cells.size() - 1);
    h.candidateCount = std::uint32_t(l.candidates.size());
    h.recordCount = std::uint32_t(l.records.size() - 1);
    h.edgeCount = std::uint32_t(l.edges.size());
    h.bandUnits = options_.bandUnits;
    h.cellUnits = options_.cellUnits;
    h.areaReachMetres = options_.areaReachMetres;
    SectionWriter w(f);
    // This first copy only takes up the header's space, because the sections' offsets are known
    // once they are written; the filled header goes over it at the end.
    w.putBytes(&h, sizeof h);
    h.nodes = w.put(l.nodes);
    h.places = w.put(l.places);
    h.splits = w.put(l.splits);
    h.entries = w.put(l.entries);
    h.codes = w.put(l.codes);
    h.countries = w.put(l.countries);
    h.strings = w.put(l.offsets);
    h.pool = w.putBytes(l.pool.data(), l.pool.size());
    h.flags = w.put(l.countryFlags);
    h.credits = w.put(l.credits);
    h.areas = w.put(l.areas);
    h.vertices = w.put(l.vertices);
    h.bands = w.put(l.bands);
    h.cells = w.put(l.cells);
    h.candidates = w.put(l.candidates);
    h.records = w.put(l.records);
    h.edges = w.put(l.edges);
    // Brings the file's length to a multiple of kAlignment before it is recorded.
    w.pad();
    h.fileBytes = w.offset();
    bool ok = w.ok() && std::fseek(f, 0, SEEK_SET) == 0 && std::fwrite(&h, sizeof h, 1, f) == 1;
    // fclose writes out what is still buffered, so its result counts too. It stands before the &&
    // so that the file is closed even after an earlier failure.
    ok = std::fclose(f) == 0 && ok;
    if (!ok || std::rename(temporary.c_str(), path.c_str()) != 0) {
        // Saved first, since remove may change errno. A file already at path is left in place when
        // the writing fails.
        const std::string why = std::strerror(errno);
        std::remove(temporary.c_str());
        return failure(path + ": cannot write it: " + why);
    }
    BuildSummary &s = l.summary;
    s.points = h.entryCount;
    s.places = h.placeCount;
    s.codes = h.codeCount;
    s.countries = h.countryCount;
    s.fileBytes = h.fileBytes;
    return {};
}

namespace {

// A ring that crosses the antimeridian, made continuous (longitudes past 180), cut into the
// pieces that lie in [-180, 180] once shifted back. Each piece is closed along the cut; the
// even-odd rule is the same inside each piece as in the whole.
std::vector<Ring> splitAtAntimeridian(const Ring &ring)
{
    // A jump of more than half the world between two points crosses the antimeridian; an edge
    // from -180 to 180 runs along it (a polar cap drawn as a box) and does not.
    bool crosses = false;
    // A point past 180 also counts as crossing, for sources that write 190 instead of -170. Other
    // rings are returned as they came.
    for (std::size_t i = 1; i < ring.size(); ++i) {
        const double a = ring[i - 1].first, b = ring[i].first;
        crosses = crosses || (std::fabs(b - a) > 180 && !(std::fabs(a) == 180 && std::fabs(b) == 180)) ||
                  std::fabs(b) > 180;
    }
    if (!crosses)
        return {ring};
    Ring open = ring;
    // Each point is placed within 180 degrees of the one before: 170 followed by -170 is a step of
    // -340, taken as 20, which gives 190.
    for (std::size_t i = 1; i < open.size(); ++i) {
        double d = open[i].first - open[i - 1].first;
        while (d > 180)
            d -= 360;
        while (d < -180)
            d += 360;
        open[i].first = open[i - 1].first + d;
    }
    double lo = INFINITY, hi = -INFINITY;
    for (const auto &p : open) {
        lo = std::min(lo, p.first);
        hi = std::max(hi, p.first);
    }
    if (lo >= -180 && hi <= 180)
        return {open};
    // Sutherland-Hodgman against one vertical line, keeping one side.
    auto clip = [](const Ring &in, double edge, bool keepEast) {
        Ring out;
        auto inside = [&](const std::pair<double, double> &p) {
            return keepEast ? p.first >= edge : p.first <= edge;
        };
        // Takes a closed ring. Its repeated last point is not copied by this loop, so the result
        // is closed again at the end.
        for (std::size_t i = 0; i + 1 < in.size(); ++i) {
            const auto &a = in[i], &b = in[i + 1];
            if (inside(a))
                out.push_back(a);
            if (inside(a) != inside(b)) {
                // The two ends lie on different sides, so their longitudes differ and the division
                // is sound. From (170, 50) to (190, 54) cut at 180, t is 0.5 and the latitude 52.
                const double t = (edge - a.first) / (b.first - a.first);
                out.emplace_back(edge, a.second + t * (b.second - a.second));
            }
        }
        if (!out.empty())
            out.push_back(out.front());
        return out;
    };
    std::vector<Ring> pieces;
    // Each k is one turn of the globe. A ring from 170 to 190 gives 170..180 for k 0, and for k 1
    // the part 180..190, shifted back to -180..-170. A ring that only touches a window's border
    // has no area in it and is skipped.
    for (int k = -2; k <= 2; ++k) {
        const double from = -180 + 360.0 * k, to = 180 + 360.0 * k;
        if (hi <= from || lo >= to)
            continue;
        Ring piece = clip(clip(open, from, true), to, false);
        // A closed ring needs four points, a triangle with its first point repeated.
        if (piece.size() < 4)
            continue;
        for (auto &p : piece)
            p.first -= 360.0 * k;
        pieces.push_back(std::move(piece));
    }
    return pieces;
}

} // namespace

// Rounds the rings to the index's integer units and adds them under their code. The rings stored
// here are closed, have at least four points and no two equal ones in a row, which layOutAreas
// builds on.
void IndexBuilder::addArea(AreaFeature &&feature)
{
    Area area{intern(feature.country), intern(feature.code), {}};
    for (const Ring &ring : feature.rings)
        for (const Ring &piece : splitAtAntimeridian(ring)) {
            std::vector<Vertex> out;
            out.reserve(piece.size());
            for (const auto &[x, y] : piece) {
                // The clamp catches a longitude that arithmetic has carried slightly past the
                // limit.
                const Vertex v{area::toUnits(std::clamp(x, -180.0, 180.0)), area::toUnits(y)};
                // Points closer together than the unit can fall on the same vertex; the repeats
                // would be edges without length.
                if (out.empty() || out.back().x != v.x || out.back().y != v.y)
                    out.push_back(v);
            }
            if (out.size() > 1 && (out.back().x != out.front().x || out.back().y != out.front().y))
                out.push_back(out.front());
            if (out.size() < 4) {
                ++degenerateRings_; // rounded to a point or a line: no area to count
                continue;
            }
            area.rings.push_back(std::move(out));
        }
    // An area whose rings were all too small is not stored, so its code enters the index only if
    // the dump has it.
    if (area.rings.empty())
        return;
    // One code drawn twice (in two files, or as two features) is one area.
    const auto key = std::make_pair(area.country, area.postalCode);
    const auto found = areaOf_.find(key);
    if (found != areaOf_.end()) {
        for (auto &r : area.rings)
            areas_[found->second].rings.push_back(std::move(r));
        return;
    }
    // The index is taken before the area is appended, so it is the area's own position.
    areaOf_.emplace(key, std::uint32_t(areas_.size()));
    areas_.push_back(std::move(area));
}

Expected<std::uint64_t> IndexBuilder::addAreas(const AreaSource &source)
{
    // Features wait here until readAreas has succeeded, at the cost of holding the whole source in
    // memory once more.
    std::vector<AreaFeature> read;
    auto n = readAreas(source, [&](AreaFeature &&f) { read.push_back(std::move(f)); });
    if (!n)
        return n;
    // Only a whole file counts: a refused one leaves the index as it was.
    for (AreaFeature &f : read)
        addArea(std::move(f));
    // Several sources may share a credit; it is listed once, in the order the sources were added.
    if (!source.credit.empty() &&
        std::find(credits_.begin(), credits_.end(), source.credit) == credits_.end())
        credits_.push_back(source.credit);
    return n;
}

} // namespace geocoder
