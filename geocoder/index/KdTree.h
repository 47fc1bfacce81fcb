#pragma once
// The implicit k-d tree of IndexFormat.h: built by the index writer, searched in place in the
// mapped file. Points are unit vectors, so the squared chord orders them as the great circle does.

#include "IndexFormat.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

namespace geocoder::kd {

// Reorders `nodes` into tree order and fills `splits`; `order`, if given, receives for each
// tree position the position the node had before.
inline void build(std::vector<format::PlaceNode> &nodes, std::vector<std::uint8_t> &splits,
                  std::vector<std::uint32_t> *order = nullptr)
{
    const auto n = std::uint32_t(nodes.size());
    std::vector<std::uint32_t> idx(n);
    for (std::uint32_t i = 0; i < n; ++i)
        idx[i] = i;
    splits.assign(n, 0);
    auto coord = [&](std::uint32_t i, unsigned axis) {
        const format::PlaceNode &p = nodes[i];
        return axis == 0 ? p.x : axis == 1 ? p.y : p.z;
    };
    struct Range {
        std::uint32_t lo, hi;
    };
    std::vector<Range> todo{{0, n}};
    while (!todo.empty()) {
        const Range r = todo.back();
        todo.pop_back();
        if (r.hi - r.lo < 1)
            continue;
        float lo[3] = {2, 2, 2}, hi[3] = {-2, -2, -2};
        for (std::uint32_t i = r.lo; i < r.hi; ++i)
            for (unsigned a = 0; a < 3; ++a) {
                lo[a] = std::min(lo[a], coord(idx[i], a));
                hi[a] = std::max(hi[a], coord(idx[i], a));
            }
        unsigned axis = 0;
        for (unsigned a = 1; a < 3; ++a)
            if (hi[a] - lo[a] > hi[axis] - lo[axis])
                axis = a;
        const std::uint32_t mid = r.lo + (r.hi - r.lo) / 2;
        std::nth_element(idx.begin() + r.lo, idx.begin() + mid, idx.begin() + r.hi,
                         [&](std::uint32_t a, std::uint32_t b) {
                             const float ca = coord(a, axis), cb = coord(b, axis);
                             return ca < cb || (ca == cb && a < b);
                         });
        splits[mid] = std::uint8_t(axis);
        todo.push_back({r.lo, mid});
        todo.push_back({mid + 1, r.hi});
    }
    std::vector<format::PlaceNode> sorted(n);
    for (std::uint32_t i = 0; i < n; ++i)
        sorted[i] = nodes[idx[i]];
    nodes.swap(sorted);
    if (order)
        order->swap(idx);
}

struct Candidate {
    double chord2;
    std::uint32_t code;
    std::uint32_t entry; // what the candidate stands for: an entry, or a place
    std::uint32_t place; // its tree position
    bool operator<(const Candidate &o) const
    {
        return chord2 < o.chord2 || (chord2 == o.chord2 && code < o.code);
    }
};

// The best `limit` distinct codes seen so far, best first; ties go to the lower code.
class Best {
public:
    // Nothing farther than `maxChord2` (a squared chord) is wanted at all.
    explicit Best(std::size_t limit, double maxChord2 = std::numeric_limits<double>::infinity())
        : limit_(limit), max_(maxChord2)
    {
        list_.reserve(std::min<std::size_t>(limit, 64));
    }

    // The squared chord beyond which nothing can enter any more.
    double bound() const { return list_.size() < limit_ ? max_ : std::min(max_, list_.back().chord2); }

    // Whether a candidate not yet seen could enter: what a run of candidates in rising order
    // stops on.
    bool couldEnter(const Candidate &c) const
    {
        return c.chord2 <= max_ && (list_.size() < limit_ || c < list_.back());
    }

    void offer(const Candidate &c)
    {
        if (c.chord2 > max_)
            return;
        for (std::size_t i = 0; i < list_.size(); ++i) {
            if (list_[i].code != c.code)
                continue;
            if (c < list_[i]) {
                list_[i] = c;
                sortFrom(i);
            }
            return;
        }
        if (list_.size() < limit_) {
            list_.push_back(c);
            sortFrom(list_.size() - 1);
        } else if (c < list_.back()) {
            list_.back() = c;
            sortFrom(list_.size() - 1);
        }
    }

    const std::vector<Candidate> &list() const { return list_; }

private:
    void sortFrom(std::size_t i)
    {
        while (i > 0 && list_[i] < list_[i - 1]) {
            std::swap(list_[i], list_[i - 1]);
            --i;
        }
    }

    std::size_t limit_;
    double max_;
    std::vector<Candidate> list_;
};

// Calls visit(place, squaredChord) for the places of the tree nearest first, roughly: every place
// that could still matter, as `bound()` of `best` says after each visit.
template <typename Visit> struct Search {
    const format::PlaceNode *nodes;
    const std::uint8_t *splits;
    double q[3];
    const Best *best;
    Visit visitPlace;

    void run(std::uint32_t count)
    {
        double off[3] = {0, 0, 0};
        visit(0, count, 0, off);
    }

    // `cell` is the squared distance from the query to the range's cell, the box its splits
    // bound, and off[] that distance along each axis: a far side is skipped when its cell lies
    // beyond reach, not only its splitting plane.
    void visit(std::uint32_t lo, std::uint32_t hi, double cell, double off[3])
    {
        if (lo >= hi)
            return;
        const std::uint32_t mid = lo + (hi - lo) / 2;
        const format::PlaceNode &p = nodes[mid];
        const double dx = q[0] - double(p.x), dy = q[1] - double(p.y), dz = q[2] - double(p.z);
        visitPlace(mid, dx * dx + dy * dy + dz * dz);
        const unsigned axis = splits[mid] < 3 ? splits[mid] : 2;
        const double diff = axis == 0 ? dx : axis == 1 ? dy : dz;
        // Near side first. Places equal on the axis may lie on either side, hence the far side at
        // equal distance too, so that ties resolve the same way whatever the tree's shape.
        const bool below = diff < 0;
        if (below)
            visit(lo, mid, cell, off);
        else
            visit(mid + 1, hi, cell, off);
        const double before = off[axis];
        const double farCell = cell + diff * diff - before * before;
        if (farCell > best->bound())
            return;
        off[axis] = diff;
        if (below)
            visit(mid + 1, hi, farCell, off);
        else
            visit(lo, mid, farCell, off);
        off[axis] = before;
    }
};

template <typename Visit>
void search(const format::PlaceNode *nodes, const std::uint8_t *splits, std::uint32_t count,
            const double (&q)[3], const Best &best, Visit visit)
{
    Search<Visit> s{nodes, splits, {q[0], q[1], q[2]}, &best, std::move(visit)};
    s.run(count);
}

} // namespace geocoder::kd
