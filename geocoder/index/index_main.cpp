// marlet-geocoder-index DUMP... [--areas FILE]... -o INDEX: builds the postal-code index that
// marlet-geocoder serves.

#include "DumpReader.h"
#include "IndexBuilder.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// main sets none of the defaults named in this text, so a change to a default in AreaSource or
// BuildOptions has to be copied here by hand.
const char kUsage[] =
    "Usage: marlet-geocoder-index [OPTION]... DUMP... [--areas FILE]... -o INDEX\n"
    "Builds the postal-code index that marlet-geocoder serves, from GeoNames postal-code dumps\n"
    "(allCountries.zip, XX.zip, or their .txt, plain or gzip-compressed) and postal-area files.\n"
    "\n"
    "  -o, --output INDEX     the index file to write\n"
    "      --areas FILE       postal areas, read with GDAL/OGR: GeoJSON lines (.geojsonl, also\n"
    "                         .gz), a shapefile (.shp, or the .zip it comes in), GeoPackage...\n"
    "                         Each feature a Polygon or MultiPolygon with the code and country\n"
    "                         in its attributes. The options below apply to the --areas after them:\n"
    "      --area-code-field NAME     the code's attribute (default postal_code; the Census\n"
    "                                 ZCTA shapefile: ZCTA5CE20; the ABS POA one: POA_CODE21)\n"
    "      --area-country-field NAME  the country's attribute (default country)\n"
    "      --area-country CC          every feature's country (for files without one: US, AU)\n"
    "      --area-credit TEXT         the credit its licence asks for, kept in the index and\n"
    "                                 shown by the service\n"
    "      --iso-codes FILE   ISO 3166-1 country names in iso-codes' JSON\n"
    "                         (default /usr/share/iso-codes/json/iso_3166-1.json)\n"
    "      --keep-special     keep CEDEX and US military codes (dropped by default)\n"
    "  -q, --quiet            no summary\n"
    "  -h, --help             this text\n"
    "\n"
    "Lines that are not a place (no valid coordinate, malformed, special mail-receiver codes) are\n"
    "dropped and counted by rule; lines of one code at one coordinate are merged. A dump that cannot\n"
    "be read is an error (exit status 1). An area file with a damaged feature (bad JSON, no code\n"
    "or country, not a polygon, a ring that is not one) is refused whole, with the file, the\n"
    "feature's line and the reason (exit status 1).\n"
    "\n"
    "Data: GeoNames (geonames.org), CC BY 4.0; the index is changed from it (filtered, merged,\n"
    "indexed). UK data: Contains Royal Mail data (c) Royal Mail copyright and database right;\n"
    "Contains National Statistics data (c) Crown copyright and database right.\n";

// Status 2 marks a wrong command line, while a failure to read or write a file ends with 1. The
// function returns the status rather than exiting, so main has to return its result.
int usageError(const std::string &message)
{
    std::fprintf(stderr, "marlet-geocoder-index: %s\nTry 'marlet-geocoder-index --help'.\n", message.c_str());
    return 2;
}

} // namespace

// Works in stages: the whole command line, then the dumps, then the area files, then the writing
// of the index and its summary. A mistake in the last argument is therefore reported before the
// first input is read, and a failing input ends the run before write is called. Help ends the run
// as soon as its option is reached, even if later arguments are wrong.
int main(int argc, char **argv)
{
    std::vector<std::string> dumps;
    std::vector<geocoder::AreaSource> areaFiles;
    // Collects the --area-... options seen so far. It is a template for the --areas that follow
    // and is never itself handed to the builder.
    geocoder::AreaSource areaDefaults;
    std::string output;
    bool quiet = false;
    geocoder::BuildOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (arg == "-o" || arg == "--output" || arg == "--iso-codes") {
            // The file name is the next argument whatever it looks like, so "-o -q" writes to a
            // file named "-q". Given twice, the later value wins.
            if (i + 1 >= argc)
                return usageError(arg + " needs a file");
            (arg == "--iso-codes" ? options.isoCodesPath : output) = argv[++i];
        } else if (arg == "--areas" || arg == "--area-code-field" || arg == "--area-country-field" ||
                   arg == "--area-country" || arg == "--area-credit") {
            if (i + 1 >= argc)
                return usageError(arg + " needs a value");
            const std::string value = argv[++i];
            if (arg == "--areas") {
                // The template is copied here, so options further right cannot change this file.
                // "--area-country US --areas a.shp --area-country AU --areas b.shp" reads a.shp as
                // US and b.shp as AU. A value stays in force until it is set again: a credit given
                // before a.shp also goes to b.shp.
                areaFiles.push_back(areaDefaults);
                areaFiles.back().path = value;
            } else if (arg == "--area-code-field") {
                areaDefaults.codeField = value;
            } else if (arg == "--area-country-field") {
                areaDefaults.countryField = value;
            } else if (arg == "--area-country") {
                areaDefaults.country = value;
            } else {
                areaDefaults.credit = value;
            }
        } else if (arg.rfind("--output=", 0) == 0) {
            // 9 is the length of "--output=", as 12 below is that of "--iso-codes=". These two are
            // the only options with an "=" form; "--areas=x" ends as an unknown option.
            output = arg.substr(9);
        } else if (arg.rfind("--iso-codes=", 0) == 0) {
            options.isoCodesPath = arg.substr(12);
        } else if (arg == "--keep-special") {
            options.dropSpecialCodes = false;
        } else if (arg == "-q" || arg == "--quiet") {
            quiet = true;
        } else if (arg == "--") {
            // After "--" the rest are dumps even when they start with a dash. The loop moves i
            // itself up to argc, which also ends the outer loop.
            for (++i; i < argc; ++i)
                dumps.emplace_back(argv[i]);
        } else if (!arg.empty() && arg[0] == '-') {
            // A lone "-" ends here too: there is no reading from standard input.
            return usageError("unknown option " + arg);
        } else {
            dumps.push_back(arg);
        }
    }
    if (dumps.empty())
        return usageError("no dump given");
    // Also catches "--output=" with nothing after the sign.
    if (output.empty())
        return usageError("no index file given (-o INDEX)");

    geocoder::IndexBuilder builder(options);
    for (const std::string &dump : dumps) {
        std::string error;
        // The builder's counts run on over all dumps, so an empty dump shows only as a total that
        // did not move: 500 lines before and 500 after means this one gave nothing.
        const std::uint64_t before = builder.counts().lines;
        if (!builder.addDump(dump, &error)) {
            std::fprintf(stderr, "marlet-geocoder-index: %s\n", error.c_str());
            return 1;
        }
        if (builder.counts().lines == before) {
            std::fprintf(stderr, "marlet-geocoder-index: %s: no lines in it\n", dump.c_str());
            return 1;
        }
    }
    const geocoder::LineCounts &counts = builder.counts();
    // Checked over all dumps together, so a dump whose lines were all dropped passes as long as
    // another one gave a usable line.
    if (counts[geocoder::LineVerdict::Kept] == 0) {
        std::fprintf(stderr,
                     "marlet-geocoder-index: no usable postal-code line in %zu line(s): not a GeoNames "
                     "postal-code dump?\n",
                     std::size_t(counts.lines));
        return 1;
    }
    // Path and feature count of each area file, kept for the summary because the files are read
    // well before it is printed.
    std::vector<std::pair<std::string, std::uint64_t>> areasRead;
    for (const geocoder::AreaSource &source : areaFiles) {
        const auto read = builder.addAreas(source);
        if (!read) {
            std::fprintf(stderr, "marlet-geocoder-index: %s\n", read.error().c_str());
            return 1;
        }
        areasRead.emplace_back(source.path, *read);
    }
    const auto written = builder.write(output);
    if (!written) {
        std::fprintf(stderr, "marlet-geocoder-index: %s\n", written.error().c_str());
        return 1;
    }
    const geocoder::BuildSummary &summary = *written;
    // The summary goes to stderr like the errors, which leaves stdout to the help text. Quiet
    // silences just the summary: the errors above have been printed by now.
    if (!quiet) {
        std::fprintf(stderr,
                     "%s: %u postal codes in %u countries, at %u places (%u code-place pairs), %llu bytes\n",
                     output.c_str(), summary.codes, summary.countries, summary.places, summary.points,
                     static_cast<unsigned long long>(summary.fileBytes));
        // The casts make the 64-bit counts match %llu on platforms where std::uint64_t is unsigned
        // long.
        std::fprintf(
            stderr,
            "  %llu lines read, %llu kept, %llu merged into another line of the same code and place\n",
            static_cast<unsigned long long>(counts.lines),
            static_cast<unsigned long long>(counts[geocoder::LineVerdict::Kept]),
            static_cast<unsigned long long>(summary.merged));
        if (summary.generic)
            std::fprintf(stderr, "  %llu points dropped as a city's generic centre shared by its codes\n",
                         static_cast<unsigned long long>(summary.generic));
        // Walks the verdicts by number, which relies on them running from 0 without gaps and on
        // Count standing last. A new verdict placed before Count is reported here without further
        // change, provided verdictName knows it.
        for (std::size_t v = 0; v < std::size_t(geocoder::LineVerdict::Count); ++v) {
            const auto verdict = geocoder::LineVerdict(v);
            // Kept has its own figure above, and rules that dropped nothing are left out.
            if (verdict == geocoder::LineVerdict::Kept || counts[verdict] == 0)
                continue;
            std::fprintf(stderr, "  %llu dropped: %s\n", static_cast<unsigned long long>(counts[verdict]),
                         geocoder::verdictName(verdict));
        }
        // Distances are held in metres and shares as fractions, so 2500 prints as 2.5 km and a
        // share of 0.25 as 25%.
        std::fprintf(
            stderr,
            "  reach: median %.1f km; %.0f%% of points at the %.0f km floor, %.1f%% at the %.0f km cap\n",
            summary.reachMedianMetres / 1000, summary.reachAtMinShare * 100, geocoder::kMinReachMetres / 1000,
            summary.reachAtMaxShare * 100, geocoder::kMaxReachMetres / 1000);
        for (const auto &[path, features] : areasRead)
            std::fprintf(stderr, "  %s: %llu area features\n", path.c_str(),
                         static_cast<unsigned long long>(features));
        if (summary.areas)
            std::fprintf(
                stderr,
                "  %u postal areas (%u codes no dump line has), %u vertices, %u grid cells; %llu rings "
                "rounded to nothing dropped\n",
                summary.areas, summary.areaCodesWithoutEntry, summary.vertices, summary.cells,
                static_cast<unsigned long long>(summary.degenerateRings));
        // A notice, not a failure: the index is already written and the status stays 0.
        for (const std::string &code : summary.unnamedCountries)
            std::fprintf(stderr, "  country %s is not in the ISO list: named by its code\n", code.c_str());
    }
    return 0;
}
