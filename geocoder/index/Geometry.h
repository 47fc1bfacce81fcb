#pragma once
// Points on the sphere: the unit vectors the search compares, and great-circle distances.

#include <array>
#include <cmath>

namespace geocoder {

inline constexpr double kEarthRadiusMetres = 6371008.8; // the mean radius (IUGG)
inline constexpr double kPi = 3.14159265358979323846;

inline std::array<double, 3> unitVector(double latitude, double longitude)
{
    const double lat = latitude * (kPi / 180), lng = longitude * (kPi / 180);
    const double c = std::cos(lat);
    return {c * std::cos(lng), c * std::sin(lng), std::sin(lat)};
}

// Haversine: well conditioned for the short distances that matter here.
inline double greatCircleMetres(double lat1, double lng1, double lat2, double lng2)
{
    const double p1 = lat1 * (kPi / 180), p2 = lat2 * (kPi / 180);
    const double dp = p2 - p1, dl = (lng2 - lng1) * (kPi / 180);
    const double s = std::sin(dp / 2), t = std::sin(dl / 2);
    const double h = s * s + std::cos(p1) * std::cos(p2) * t * t;
    return 2 * kEarthRadiusMetres * std::asin(std::sqrt(std::fmin(1.0, h)));
}

// The great-circle distance of a squared chord between unit vectors, and back.
inline double chordSquaredToMetres(double chord2)
{
    return 2 * kEarthRadiusMetres * std::asin(std::fmin(1.0, std::sqrt(chord2) / 2));
}
inline double metresToChordSquared(double metres)
{
    const double angle = std::fmin(metres / kEarthRadiusMetres, kPi);
    const double chord = 2 * std::sin(angle / 2);
    return chord * chord;
}

} // namespace geocoder
