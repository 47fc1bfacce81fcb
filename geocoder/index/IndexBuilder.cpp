#include "IndexBuilder.h"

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

std::uint32_t IndexBuilder::intern(std::string_view s)
{
    if (s.find('\xc2') != std::string_view::npos) {
        const std::string repaired = repairText(s);
        if (repaired != s)
            return intern(repaired);
    }
    const auto found = ids_.find(s);
    if (found != ids_.end())
        return found->second;
    const auto id = std::uint32_t(strings_.size());
    strings_.emplace_back(s);
    ids_.emplace(strings_.back(), id);
    return id;
}

LineVerdict IndexBuilder::addLine(std::string_view line)
{
    DumpLine d;
    LineVerdict v = readLine(line, &d, options_.dropSpecialCodes);
    if (v != LineVerdict::Kept &&
        std::find(options_.keepRules.begin(), options_.keepRules.end(), v) != options_.keepRules.end())
        v = parseLine(line, &d);
    counts_.add(v);
    if (v == LineVerdict::Kept)
        entries_.push_back({intern(d.countryCode), intern(d.postalCode), intern(d.placeName),
                            intern(d.admin1), intern(d.admin2), d.latitudeE7, d.longitudeE7,
                            std::uint32_t(entries_.size())});
    return v;
}

bool IndexBuilder::addDump(const std::string &path, std::string *error)
{
    return readDump(
        path, [this](std::string_view line) { addLine(line); }, error);
}

namespace {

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
    std::vector<Entry> &kept = *entries;
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> pointsOfCode;
    for (const Entry &e : kept)
        ++pointsOfCode[{e.country, e.postalCode}];
    std::vector<std::uint32_t> byPlace(kept.size());
    std::iota(byPlace.begin(), byPlace.end(), 0u);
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
        if (hi - lo >= kGenericCodes && 2 * elsewhere >= hi - lo) {
            for (std::size_t k = lo; k < hi; ++k) {
                std::uint32_t &points = pointsOfCode[{kept[byPlace[k]].country, kept[byPlace[k]].postalCode}];
                if (points > 1) {
                    --points;
                    drop[byPlace[k]] = true;
                    ++dropped;
                }
            }
        }
        lo = hi;
    }
    std::size_t out = 0;
    for (std::size_t i = 0; i < kept.size(); ++i)
        if (!drop[i])
            kept[out++] = kept[i];
    kept.resize(out);
    return dropped;
}

bool IndexBuilder::write(const std::string &path, std::string *error, BuildSummary *summary)
{
    std::map<std::string, std::string> names = options_.countryNames;
    if (names.empty() &&
        !loadCountryNames(options_.isoCodesPath.empty() ? kIsoCodesPath : options_.isoCodesPath, &names,
                          error))
        return false;

    BuildSummary s;
    s.lines = counts_;

    // Merge: one entry per code and coordinate, the first line's names.
    std::vector<std::uint32_t> order(entries_.size());
    std::iota(order.begin(), order.end(), 0u);
    auto key = [&](std::uint32_t i) {
        const Entry &e = entries_[i];
        return std::make_tuple(e.country, e.postalCode, e.latitudeE7, e.longitudeE7, i);
    };
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return key(a) < key(b); });
    std::vector<Entry> kept;
    kept.reserve(entries_.size());
    for (std::size_t k = 0; k < order.size(); ++k) {
        const Entry &e = entries_[order[k]];
        if (!kept.empty()) {
            const Entry &last = kept.back();
            if (last.country == e.country && last.postalCode == e.postalCode &&
                last.latitudeE7 == e.latitudeE7 && last.longitudeE7 == e.longitudeE7) {
                ++s.merged;
                continue;
            }
        }
        kept.push_back(e);
    }
    if (options_.dropGenericPoints)
        s.generic = dropGenericPoints(&kept);
    if (kept.size() > 0xfffffff0u) {
        *error = "too many postal codes for one index";
        return false;
    }

    // Output strings, numbered in order of first use.
    std::vector<std::uint32_t> outId(strings_.size(), UINT32_MAX);
    std::vector<std::uint32_t> offsets{0};
    std::string pool;
    auto out = [&](std::uint32_t id) {
        if (id >= outId.size())
            outId.resize(id + 1, UINT32_MAX);
        if (outId[id] == UINT32_MAX) {
            outId[id] = std::uint32_t(offsets.size() - 1);
            pool += strings_[id];
            offsets.push_back(std::uint32_t(pool.size()));
        }
        return outId[id];
    };
    auto outText = [&](const std::string &text) { return out(intern(text)); };

    // Countries in code order; codes in (country, code) order, which is the tie order.
    std::vector<std::uint32_t> countryIds;
    for (const Entry &e : kept)
        countryIds.push_back(e.country);
    std::sort(countryIds.begin(), countryIds.end(),
              [&](std::uint32_t a, std::uint32_t b) { return strings_[a] < strings_[b]; });
    countryIds.erase(std::unique(countryIds.begin(), countryIds.end()), countryIds.end());
    std::vector<std::uint32_t> countryIndex(strings_.size(), 0);
    std::vector<CountryEntry> countries;
    for (std::uint32_t id : countryIds) {
        countryIndex[id] = std::uint32_t(countries.size());
        const auto named = names.find(strings_[id]);
        if (named == names.end())
            s.unnamedCountries.push_back(strings_[id]);
        const std::string name = named == names.end() ? strings_[id] : named->second;
        const std::uint32_t codeId = out(id);
        countries.push_back({codeId, outText(name)});
    }

    std::vector<std::uint32_t> byCode(kept.size());
    std::iota(byCode.begin(), byCode.end(), 0u);
    auto codeLess = [&](std::uint32_t a, std::uint32_t b) {
        const Entry &x = kept[a], &y = kept[b];
        if (x.country != y.country)
            return strings_[x.country] < strings_[y.country];
        return strings_[x.postalCode] < strings_[y.postalCode];
    };
    std::sort(byCode.begin(), byCode.end(), codeLess);
    std::vector<std::uint32_t> codeOf(kept.size());
    struct Group {
        std::uint32_t country, postalCode, points, firstLine;
    };
    std::vector<Group> groups;
    for (std::size_t k = 0; k < byCode.size(); ++k) {
        const Entry &e = kept[byCode[k]];
        if (k == 0 || codeLess(byCode[k - 1], byCode[k]))
            groups.push_back({e.country, e.postalCode, 0, e.line});
        Group &g = groups.back();
        ++g.points;
        g.firstLine = std::min(g.firstLine, e.line);
        codeOf[byCode[k]] = std::uint32_t(groups.size() - 1);
    }
    // The tie order between codes at one point is the order of the code table.
    std::vector<std::uint32_t> rank(groups.size());
    std::iota(rank.begin(), rank.end(), 0u);
    if (options_.tieOrder == TieOrder::FewestPoints)
        std::stable_sort(rank.begin(), rank.end(), [&](std::uint32_t a, std::uint32_t b) {
            return groups[a].points < groups[b].points;
        });
    else if (options_.tieOrder == TieOrder::DumpOrder)
        std::stable_sort(rank.begin(), rank.end(), [&](std::uint32_t a, std::uint32_t b) {
            return groups[a].firstLine < groups[b].firstLine;
        });
    std::vector<std::uint32_t> position(groups.size());
    std::vector<CodeEntry> codes;
    for (std::uint32_t r = 0; r < rank.size(); ++r) {
        position[rank[r]] = r;
        codes.push_back({countryIndex[groups[rank[r]].country], out(groups[rank[r]].postalCode)});
    }
    for (std::uint32_t &c : codeOf)
        c = position[c];

    // The places: the distinct coordinates, laid out as the tree.
    std::vector<std::pair<std::int32_t, std::int32_t>> coordinates;
    for (const Entry &e : kept)
        coordinates.emplace_back(e.latitudeE7, e.longitudeE7);
    std::sort(coordinates.begin(), coordinates.end());
    coordinates.erase(std::unique(coordinates.begin(), coordinates.end()), coordinates.end());
    std::vector<PlaceNode> nodes;
    nodes.reserve(coordinates.size());
    for (std::uint32_t i = 0; i < coordinates.size(); ++i)
        nodes.push_back(nodeAt(coordinates[i].first, coordinates[i].second, i));
    std::vector<std::uint8_t> splits;
    std::vector<std::uint32_t> treeOrder; // tree position -> index in coordinates
    kd::build(nodes, splits, &treeOrder);
    const auto placeCount = std::uint32_t(nodes.size());
    std::vector<std::uint32_t> treePosition(placeCount);
    for (std::uint32_t t = 0; t < placeCount; ++t)
        treePosition[treeOrder[t]] = t;

    // Reach: from the distance to the reachNeighbour-th nearest other place.
    std::vector<PlaceRecord> places(placeCount);
    for (std::uint32_t t = 0; t < placeCount; ++t) {
        const PlaceNode &p = nodes[t];
        kd::Best best(options_.reachNeighbour + 1);
        const double q[3] = {p.x, p.y, p.z};
        kd::search(nodes.data(), splits.data(), placeCount, q, best, [&](std::uint32_t place, double chord2) {
            best.offer({chord2, place, place, place});
        });
        double spacing = options_.maxReachMetres;
        if (best.list().size() == options_.reachNeighbour + 1)
            spacing = chordSquaredToMetres(best.list().back().chord2);
        const auto &c = coordinates[treeOrder[t]];
        places[t] = {c.first, c.second,
                     float(std::clamp(options_.reachFactor * spacing, options_.minReachMetres,
                                      std::max(options_.minReachMetres, options_.maxReachMetres))),
                     0};
    }
    if (placeCount > 0) {
        std::vector<float> sorted;
        for (const PlaceRecord &p : places)
            sorted.push_back(p.reachMetres);
        std::sort(sorted.begin(), sorted.end());
        s.reachMedianMetres = sorted[sorted.size() / 2];
        const auto atMin =
            std::upper_bound(sorted.begin(), sorted.end(), float(options_.minReachMetres)) - sorted.begin();
        const auto belowMax =
            std::lower_bound(sorted.begin(), sorted.end(), float(options_.maxReachMetres)) - sorted.begin();
        s.reachAtMinShare = double(atMin) / double(sorted.size());
        s.reachAtMaxShare = double(std::ptrdiff_t(sorted.size()) - belowMax) / double(sorted.size());
    }

    // The entries, place by place in tree order, each place's in tie order.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> byPlace; // (tree position, kept index)
    byPlace.reserve(kept.size());
    for (std::uint32_t i = 0; i < kept.size(); ++i) {
        const auto at = std::lower_bound(coordinates.begin(), coordinates.end(),
                                         std::make_pair(kept[i].latitudeE7, kept[i].longitudeE7));
        byPlace.emplace_back(treePosition[std::size_t(at - coordinates.begin())], i);
    }
    std::sort(byPlace.begin(), byPlace.end(), [&](const auto &a, const auto &b) {
        return a.first != b.first ? a.first < b.first : codeOf[a.second] < codeOf[b.second];
    });
    std::vector<EntryRecord> entries;
    entries.reserve(kept.size());
    for (const auto &[t, i] : byPlace) {
        if (places[t].entryCount == 0)
            nodes[t].firstEntry = std::uint32_t(entries.size());
        ++places[t].entryCount;
        const Entry &e = kept[i];
        entries.push_back({codeOf[i], out(e.placeName), out(e.admin1), out(e.admin2)});
    }

    // The file, through a temporary name so that a reader never sees half of it.
    const std::string temporary = path + ".part";
    std::FILE *f = std::fopen(temporary.c_str(), "wb");
    if (!f) {
        *error = temporary + ": " + std::strerror(errno);
        return false;
    }
    Header h{};
    std::memcpy(h.magic, kMagic, sizeof kMagic);
    h.version = kVersion;
    h.byteOrder = kByteOrderMark;
    h.placeCount = placeCount;
    h.entryCount = std::uint32_t(entries.size());
    h.codeCount = std::uint32_t(codes.size());
    h.countryCount = std::uint32_t(countries.size());
    h.stringCount = std::uint32_t(offsets.size() - 1);
    h.maxReachMetres = 0;
    for (const PlaceRecord &p : places)
        h.maxReachMetres = std::max(h.maxReachMetres, double(p.reachMetres));
    SectionWriter w(f);
    w.putBytes(&h, sizeof h);
    h.nodes = w.put(nodes);
    h.places = w.put(places);
    h.splits = w.put(splits);
    h.entries = w.put(entries);
    h.codes = w.put(codes);
    h.countries = w.put(countries);
    h.strings = w.put(offsets);
    h.pool = w.putBytes(pool.data(), pool.size());
    w.pad();
    h.fileBytes = w.offset();
    bool ok = w.ok() && std::fseek(f, 0, SEEK_SET) == 0 && std::fwrite(&h, sizeof h, 1, f) == 1;
    ok = std::fclose(f) == 0 && ok;
    if (!ok || std::rename(temporary.c_str(), path.c_str()) != 0) {
        *error = path + ": cannot write it: " + std::strerror(errno);
        std::remove(temporary.c_str());
        return false;
    }
    s.points = h.entryCount;
    s.places = h.placeCount;
    s.codes = h.codeCount;
    s.countries = h.countryCount;
    s.fileBytes = h.fileBytes;
    if (summary)
        *summary = s;
    return true;
}

} // namespace geocoder
