/*
 * Streams the first layer of a vector file through GDAL and hands each feature to a callback as a
 * country, a code and rings in WGS84 degrees. The name to open, the attributes and any change of
 * datum are settled once; features are then checked one by one, and the first bad one ends the
 * read. GDAL's failures arrive through an error handler that keeps the first in a local of
 * readAreas, which is looked at after each feature is fetched. For GeoJSON sequences a separate
 * pass with zlib and yajl finds the line to blame.
 */
#include "AreaReader.h"

#include <cpl_conv.h>
#include <cpl_error.h>
#include <gdal_priv.h>
#include <ogr_spatialref.h>
#include <ogrsf_frmts.h>

#include <yajl/yajl_tree.h>
#include <zlib.h>

#include <cctype>
#include <cmath>
#include <memory>
#include <mutex>

namespace geocoder {

namespace {

bool endsWith(const std::string &s, const std::string &tail)
{
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// What OGR is asked to open: compressed files through GDAL's virtual file systems, GeoJSON text
// sequences by the driver's name (the extension under .gz does not tell it).
std::string ogrName(const std::string &path, bool *sequence)
{
    // A path that already starts with /vsi is taken as it is. Otherwise tiles/a.geojsonl.gz
    // becomes GeoJSONSeq:/vsigzip/tiles/a.geojsonl.gz: the file system goes on first, the driver's
    // prefix in front of it.
    std::string name = path;
    if (name.rfind("/vsi", 0) != 0) {
        if (endsWith(name, ".gz"))
            name = "/vsigzip/" + name;
        else if (endsWith(name, ".zip"))
            name = "/vsizip/" + name;
    }
    *sequence = false;
    for (const char *ext : {".geojsonl", ".geojsons", ".geojsonseq", ".ndjson", ".jsonl"})
        if (name.find(ext) != std::string::npos)
            *sequence = true;
    return *sequence ? "GeoJSONSeq:" + name : name;
}

// GDAL's first failure while reading. Its warnings (that seeking in a gzip stream is slow, say)
// are not about the data.
struct Messages {
    std::string first;
};

// The user data is the Messages that readAreas pushed with this handler. Later failures are
// dropped, as they tend to follow from the first.
void CPL_STDCALL collect(CPLErr level, CPLErrorNum, const char *message)
{
    auto *m = static_cast<Messages *>(CPLGetErrorHandlerUserData());
    if (m && level >= CE_Failure && m->first.empty())
        m->first = message ? message : "an error";
}

// GDAL reads ahead and does not say which line of a GeoJSON sequence it could not parse: the
// first line (plain or gzip-compressed) that is not JSON, and yajl's reason; 0 when every one is.
std::uint64_t firstBadLine(const std::string &path, std::string *why)
{
    // gzopen reads uncompressed files as well, so one loop serves both. A file it cannot open
    // gives 0, and the caller falls back to another message.
    gzFile gz = gzopen(path.c_str(), "rb");
    if (!gz)
        return 0;
    std::string line;
    char buf[65536];
    std::uint64_t number = 0, bad = 0;
    bool more = true;
    while (more && !bad) {
        line.clear();
        // gzgets returns at most 65535 characters, so a longer line is put together from pieces
        // until its newline or the end of the file: one of 150000 bytes takes three.
        for (;;) {
            if (!gzgets(gz, buf, sizeof buf)) {
                more = false;
                break;
            }
            line += buf;
            if (!line.empty() && line.back() == '\n')
                break;
        }
        // Nothing read after the last newline is the end of the file, not one more line.
        if (line.empty() && !more)
            break;
        ++number;
        // Blank lines are counted but not parsed, so the number stays the line's place in the
        // file.
        if (line.find_first_not_of(" \t\r\n\x1e") == std::string::npos)
            continue;
        char message[256] = "";
        yajl_val v = yajl_tree_parse(line.c_str(), message, sizeof message);
        if (!v) {
            bad = number;
            *why = message;
            // yajl's message spans several lines; it is flattened to fit into a one-line error.
            while (!why->empty() && (why->back() == '\n' || why->back() == ' '))
                why->pop_back();
            for (char &c : *why)
                if (c == '\n')
                    c = ' ';
        }
        yajl_tree_free(v);
    }
    gzclose(gz);
    return bad;
}

bool validCountry(const std::string &c)
{
    return c.size() == 2 && std::isupper(static_cast<unsigned char>(c[0])) &&
           std::isupper(static_cast<unsigned char>(c[1]));
}

} // namespace

Expected<std::uint64_t> readAreas(const AreaSource &source, const std::function<void(AreaFeature &&)> &take)
{
    static std::once_flag once;
    // Driver registration is global to the process, so it is done once even when several threads
    // read areas.
    std::call_once(once, [] {
        // Reading a .gz must not leave a .properties file beside it.
        CPLSetConfigOption("CPL_VSIL_GZIP_WRITE_PROPERTIES", "NO");
        GDALAllRegister();
    });
    // Locals go in reverse order: the features and the dataset close with the handler still
    // installed, then Pop removes it, and only then does the object it writes to go.
    Messages messages;
    CPLPushErrorHandlerEx(collect, &messages);
    struct Pop {
        ~Pop() { CPLPopErrorHandler(); }
    } pop;

    bool sequence = false;
    const std::string name = ogrName(source.path, &sequence);
    std::unique_ptr<GDALDataset> ds(
        GDALDataset::Open(name.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY, nullptr, nullptr, nullptr));
    if (!ds && sequence) {
        std::string why;
        if (const std::uint64_t bad = firstBadLine(source.path, &why))
            return failure(source.path + ": line " + std::to_string(bad) + ": not JSON: " + why);
    }
    if (!ds)
        return failure(source.path + ": cannot read it as an area file" +
                       (messages.first.empty() ? std::string() : ": " + messages.first));
    if (ds->GetLayerCount() < 1)
        return failure(source.path + ": no layer of features in it");
    OGRLayer *layer = ds->GetLayer(0);
    OGRFeatureDefn *defn = layer->GetLayerDefn();
    const int codeField = defn->GetFieldIndex(source.codeField.c_str());
    // With a fixed country the attribute is not looked up, and -1 is then no error.
    const int countryField = source.country.empty() ? defn->GetFieldIndex(source.countryField.c_str()) : -1;
    if (codeField < 0)
        return failure(source.path + ": its features have no attribute " + source.codeField +
                       " (give the code's attribute with --area-code-field)");
    if (source.country.empty() && countryField < 0)
        return failure(source.path + ": its features have no attribute " + source.countryField +
                       " (give the country with --area-country)");
    if (!source.country.empty() && !validCountry(source.country))
        return failure("--area-country " + source.country + ": not an ISO 3166-1 alpha-2 code");

    // Other datums (NAD83 for the Census files, GDA2020 for the ABS's) to WGS84.
    std::unique_ptr<OGRCoordinateTransformation> toWgs84;
    // A layer that names no reference system has its coordinates taken as they are.
    if (const OGRSpatialReference *srs = layer->GetSpatialRef()) {
        OGRSpatialReference wgs84;
        wgs84.SetWellKnownGeogCS("WGS84");
        // Keeps x as longitude and y as latitude. In the authority's own order latitude would come
        // first, and the range checks and rings below would have the two swapped.
        wgs84.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
        if (!srs->IsSame(&wgs84)) {
            toWgs84.reset(OGRCreateCoordinateTransformation(srs, &wgs84));
            if (!toWgs84)
                return failure(source.path + ": cannot bring its coordinates to WGS84");
        }
    }

    std::uint64_t count = 0;
    auto refuse = [&](std::uint64_t n, const std::string &why) {
        return failure(source.path + (sequence ? ": line " : ": feature ") + std::to_string(n) + ": " + why);
    };
    // Because of the read-ahead, n may not be the faulty line, so the file is searched for it
    // first. zlib cannot open GDAL's /vsi paths; those, and files whose lines all parse, get
    // GDAL's own message with n.
    auto gdalFailed = [&](std::uint64_t n) {
        std::string why;
        if (sequence && source.path.rfind("/vsi", 0) != 0)
            if (const std::uint64_t bad = firstBadLine(source.path, &why))
                return refuse(bad, "not JSON: " + why);
        return refuse(n, messages.first);
    };
    layer->ResetReading();
    for (;;) {
        std::unique_ptr<OGRFeature> f(layer->GetNextFeature());
        // Tested before the null check: a failed read can return null just as the end does, and a
        // damaged file would then pass as a complete, shorter one.
        if (!messages.first.empty())
            return gdalFailed(count + 1);
        if (!f)
            break;
        ++count;
        AreaFeature area;
        area.feature = count;
        // A code that is unset, null or an empty string is refused alike.
        if (!f->IsFieldSetAndNotNull(codeField) || std::string(f->GetFieldAsString(codeField)).empty())
            return refuse(count, "no " + source.codeField);
        area.code = f->GetFieldAsString(codeField);
        if (source.country.empty()) {
            if (!f->IsFieldSetAndNotNull(countryField))
                return refuse(count, "no " + source.countryField);
            area.country = f->GetFieldAsString(countryField);
            if (!validCountry(area.country))
                return refuse(count, source.countryField + " '" + area.country +
                                         "' is not an ISO 3166-1 alpha-2 code");
        } else {
            area.country = source.country;
        }
        OGRGeometry *g = f->GetGeometryRef();
        if (!g)
            return refuse(count, "no geometry");
        // This changes the geometry in place, so the rings read below are already in WGS84.
        if (toWgs84 && g->transform(toWgs84.get()) != OGRERR_NONE)
            return refuse(count, "its coordinates cannot be brought to WGS84");
        // These point into the feature's own geometry and are good only until f is released at the
        // end of this round.
        std::vector<const OGRPolygon *> polygons;
        // Flattening drops the Z and M variants, so a polygon with heights counts as a plain one;
        // only x and y are read.
        const auto type = wkbFlatten(g->getGeometryType());
        if (type == wkbPolygon) {
            polygons.push_back(g->toPolygon());
        } else if (type == wkbMultiPolygon) {
            for (const OGRPolygon *p : *g->toMultiPolygon())
                polygons.push_back(p);
        } else {
            return refuse(count, std::string("its geometry is a ") + OGRGeometryTypeToName(type) +
                                     ", not a polygon");
        }
        // Outer rings and holes go into one list: two parts, one of them with a hole, give three
        // rings.
        for (const OGRPolygon *p : polygons)
            for (const OGRLinearRing *r : *p) {
                const int n = r->getNumPoints();
                // The smallest ring is a triangle with its first point repeated at the end.
                if (n < 4)
                    return refuse(count, "a ring of " + std::to_string(n) + " points (a ring needs 4)");
                Ring ring;
                ring.reserve(std::size_t(n));
                for (int i = 0; i < n; ++i) {
                    const double x = r->getX(i), y = r->getY(i);
                    // Longitude may run past 180, up to 540 either way, so a ring across the
                    // antimeridian can go on from 179 to 181 instead of jumping to -179.
                    if (!std::isfinite(x) || !std::isfinite(y) || std::fabs(y) > 90 || std::fabs(x) > 540)
                        return refuse(count, "a point outside longitude and latitude");
                    ring.emplace_back(x, y);
                }
                // The comparison is exact, with no tolerance for a nearly closed ring.
                if (ring.front() != ring.back())
                    return refuse(count, "a ring that does not end where it starts");
                area.rings.push_back(std::move(ring));
            }
        if (area.rings.empty())
            return refuse(count, "an empty geometry");
        // Features go out as they are read, so a later refusal leaves the caller holding those
        // already taken.
        take(std::move(area));
    }
    if (!messages.first.empty())
        return gdalFailed(count + 1);
    return count;
}

} // namespace geocoder
