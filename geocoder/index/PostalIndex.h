#pragma once
// The postal-code index that marlet-geocoder serves from: a read-only file written by
// marlet-geocoder-index, read whole into memory of its own at open (so that nothing done to the
// file later reaches a running search), and the nearest-code search over it.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace geocoder {

// One postal code at one place. The views point into the loaded index and live as long as it.
struct PostalPlace {
    std::string_view countryCode; // ISO 3166-1 alpha-2, e.g. "FR"
    std::string_view countryName; // its ISO 3166 name, e.g. "France"
    std::string_view postalCode;  // e.g. "75007"
    std::string_view placeName;   // may be empty
    std::string_view admin1;      // state or region, may be empty
    std::string_view admin2;      // county or province, may be empty
    double latitude = 0;          // the code's centre, WGS84 degrees
    double longitude = 0;
};

struct NearbyPlace {
    PostalPlace place;
    double distanceMetres = 0; // great-circle distance from the asked point
};

// How a result was found: the point lies in (or next to) the code's postal area, or the code's
// centre is among the nearest.
enum class Match { Area, Nearest };

// An area's bounding box, WGS84 degrees.
struct AreaBounds {
    double south = 0, west = 0, north = 0, east = 0;
};

// One result of an answer, in the order a reply lists them.
struct Answer {
    PostalPlace place;
    double distanceMetres = 0; // from the asked point to the code's centre
    Match match = Match::Nearest;
    std::optional<AreaBounds> bounds; // an area result's box
};

class PostalIndex {
public:
    static constexpr std::size_t kMaxNearest = 100;

    // Reads an index file and checks it; nullptr, with *error saying why, when it cannot be read
    // (missing, not a regular file: a FIFO is refused without waiting) or is not a whole index.
    static std::unique_ptr<PostalIndex> open(const std::string &path, std::string *error);
    ~PostalIndex();
    PostalIndex(const PostalIndex &) = delete;
    PostalIndex &operator=(const PostalIndex &) = delete;

    std::size_t size() const;

    // Up to `limit` distinct postal codes nearest to the point, nearest first, each within the
    // distance rule; empty when nothing is near enough (the open sea, an uncovered country).
    // Codes at the same distance (one point shared by several codes) come in the codes' order.
    // A limit above kMaxNearest counts as kMaxNearest. Reads the loaded bytes only: safe to call from
    // many threads at once.
    std::vector<NearbyPlace> nearest(double latitude, double longitude, std::size_t limit) const;

    // The answer for a point, as the service replies and the bulk lookup writes it: up to `limit`
    // results, the best first; empty when nothing answers there. Safe from many threads at once.
    // Inside a postal area: that area's code first (with its dump record's names where it has
    // one), then the nearest neighbouring areas, then the nearest codes. In no area: a point of a
    // country the index has areas for takes the nearest area within a short reach; otherwise, as
    // in every country without areas, the nearest codes (see nearest()).
    std::vector<Answer> answer(double latitude, double longitude, std::size_t limit) const;

    // The credit text of each source of the index's data, the dump's first.
    std::vector<std::string_view> credits() const;
    std::size_t areaCount() const;

    struct Mapping;

private:
    Answer areaAnswer(std::uint32_t area, double latitude, double longitude) const;
    explicit PostalIndex(std::unique_ptr<Mapping> mapping);
    std::unique_ptr<Mapping> mapping_;
};

} // namespace geocoder
