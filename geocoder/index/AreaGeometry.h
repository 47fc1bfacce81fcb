#pragma once
// Points against postal areas, in the areas' integer coordinates (1e-7 degree), exactly: the
// writer and the search share these, so a point is in an area by one rule everywhere.
//
// The rule is the even-odd count of an eastward ray, taken from the point moved by an
// infinitesimal step east and a far smaller one north. That moved point never lies on an edge,
// so a point on the border of two areas that share the edge belongs to exactly one of them, the
// same one every time, and a point on a vertex too.

#include "IndexFormat.h"

#include <cmath>
#include <cstdint>

namespace geocoder::area {

inline constexpr double kUnitsPerDegree = 1e7;
inline constexpr std::int64_t kXOffset = 1800000000; // x + kXOffset >= 0
inline constexpr std::int64_t kYOffset = 900000000;

__extension__ typedef __int128 Wide;

inline std::int32_t toUnits(double degrees)
{
    return std::int32_t(std::llround(degrees * kUnitsPerDegree));
}

// Whether the ray from (qx, qy) (moved as above) crosses the edge a-b.
inline bool crossesEast(format::Vertex a, format::Vertex b, std::int32_t qx, std::int32_t qy)
{
    if ((a.y > qy) == (b.y > qy))
        return false;
    if (a.y > b.y) {
        const format::Vertex t = a;
        a = b;
        b = t;
    }
    // a.y <= qy < b.y: the point is left of the upward edge when the edge passes east of it.
    const Wide cross = Wide(std::int64_t(b.x) - a.x) * (std::int64_t(qy) - a.y) -
                       Wide(std::int64_t(qx) - a.x) * (std::int64_t(b.y) - a.y);
    return cross > 0;
}

// The band of latitude a y falls in, and the bands an edge is needed in: those holding a y in
// [min, max) of its ends, the y the ray rule can cross it at. A level edge is never crossed.
inline std::uint32_t bandOf(std::int32_t y, std::int32_t bandUnits)
{
    return std::uint32_t((std::int64_t(y) + kYOffset) / bandUnits);
}
inline std::uint32_t columnOf(std::int32_t x, std::int32_t cellUnits)
{
    return std::uint32_t((std::int64_t(x) + kXOffset) / cellUnits);
}

// Metres from a point to an edge, on a plane scaled to the point's latitude: exact enough for the
// few hundred metres it is used for.
inline double metresToEdge(format::Vertex a, format::Vertex b, std::int32_t qx, std::int32_t qy,
                           double xScale)
{
    constexpr double kMetresPerUnit = 6371008.8 * 3.14159265358979323846 / 180 / kUnitsPerDegree;
    const double ax = (double(a.x) - qx) * xScale, ay = double(a.y) - qy;
    const double bx = (double(b.x) - qx) * xScale, by = double(b.y) - qy;
    const double dx = bx - ax, dy = by - ay;
    const double len2 = dx * dx + dy * dy;
    double t = len2 > 0 ? -(ax * dx + ay * dy) / len2 : 0;
    t = t < 0 ? 0 : t > 1 ? 1 : t;
    const double px = ax + t * dx, py = ay + t * dy;
    return std::sqrt(px * px + py * py) * kMetresPerUnit;
}

} // namespace geocoder::area
