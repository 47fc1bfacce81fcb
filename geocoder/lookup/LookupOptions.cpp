/*
 * Reads the command line in one pass from left to right and stops at the first argument it cannot
 * use, leaving the message in Options::error instead of printing or exiting. Small helpers turn
 * the text of a value into a number, a delimiter or a field list, and checks that span several
 * options wait until the loop has ended. Files are not opened here, so a missing one shows up only
 * later, in lookupMain. The field helpers and the usage text draw on kFieldNames, so the names
 * accepted and the names shown stay the same.
 */
#include "LookupOptions.h"

#include <charconv>

namespace geocoder::lookup {

namespace {

// Bounds only a number given with --threads; the core count lookupMain falls back on is not held
// to it.
constexpr unsigned kMaxThreads = 256;

// The number must fill the whole text: "8x" stops before the x and is refused, as are "+8", " 8"
// and a value too large for unsigned. `out` is written only on success.
bool wholeNumber(const std::string &text, unsigned *out)
{
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size())
        return false;
    *out = value;
    return true;
}

// A length of one means one byte, so a character that takes several bytes in UTF-8 is refused.
// Quotes and line breaks are refused because CSV gives them a role of their own.
std::optional<char> delimiterNamed(const std::string &text)
{
    if (text == "tab" || text == "TAB" || text == "\\t")
        return '\t';
    if (text.size() != 1 || text[0] == '"' || text[0] == '\r' || text[0] == '\n')
        return std::nullopt;
    return text[0];
}

// Keeps the order given and any repeats. An empty piece matches no name, so "", "match," and
// "match,,country" all fail with an empty `unknown`, and a list that is returned has at least one
// field.
std::optional<std::vector<Field>> fieldList(const std::string &text, std::string *unknown)
{
    std::vector<Field> fields;
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = text.find(',', start);
        const std::string name = text.substr(start, comma == std::string::npos ? comma : comma - start);
        bool found = false;
        for (std::size_t i = 0; i < kFieldNames.size(); ++i) {
            if (kFieldNames[i] == name) {
                // The position in kFieldNames is the enumerator's value, so the table and Field
                // must keep the same order.
                fields.push_back(Field(i));
                found = true;
            }
        }
        if (!found) {
            *unknown = name;
            return std::nullopt;
        }
        if (comma == std::string::npos)
            return fields;
        start = comma + 1;
    }
}

std::string knownFields()
{
    std::string out;
    for (std::string_view name : kFieldNames)
        out += (out.empty() ? "" : ",") + std::string(name);
    return out;
}

} // namespace

std::vector<Field> allFields()
{
    std::vector<Field> fields;
    for (std::size_t i = 0; i < kFieldNames.size(); ++i)
        fields.push_back(Field(i));
    return fields;
}

// The field must be one of the enumerators, as the index is not checked.
std::string_view fieldName(Field field)
{
    return kFieldNames[std::size_t(field)];
}

Options parseOptions(const std::vector<std::string> &arguments)
{
    Options options;
    // Returns what was read so far along with the message. lookupMain tests help before error, so
    // "--help --bad" prints the help, while "--bad --help" stops before help is seen.
    const auto fail = [&options](std::string message) {
        options.error = std::move(message);
        return options;
    };
    bool onlyFiles = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        std::string argument = arguments[i];
        // A lone "-" and an empty argument count as files; after "--" everything does, even a
        // second "--".
        if (onlyFiles || argument == "-" || argument.empty() || argument[0] != '-') {
            options.files.push_back(argument);
            continue;
        }
        if (argument == "--") {
            onlyFiles = true;
            continue;
        }
        if (argument == "--help" || argument == "-h") {
            options.help = true;
            continue;
        }
        // --name=value or --name value
        std::string value;
        bool hasValue = false;
        const std::size_t equals = argument.find('=');
        // Only long options split, at the first '=': "--index=a=b" gives "a=b", while "-o=x" stays
        // whole and is unknown.
        if (argument.rfind("--", 0) == 0 && equals != std::string::npos) {
            value = argument.substr(equals + 1);
            argument.erase(equals);
            hasValue = true;
        }
        const bool known = argument == "--index" || argument == "-o" || argument == "--output" ||
                           argument == "--lat" || argument == "--lon" || argument == "--delimiter" ||
                           argument == "--fields" || argument == "--threads";
        if (!known)
            return fail("unknown option '" + arguments[i] + "'");
        if (!hasValue) {
            if (i + 1 >= arguments.size())
                return fail(argument + " needs a value");
            // The next argument is taken whatever it looks like: "-o --lat" names a file "--lat".
            value = arguments[++i];
        }
        if (argument == "--index") {
            options.index = value;
        } else if (argument == "-o" || argument == "--output") {
            if (value.empty())
                return fail(argument + " needs a file name");
            options.output = value;
        } else if (argument == "--lat" || argument == "--lon") {
            if (value.empty())
                return fail(argument + " needs a column name or number");
            (argument == "--lat" ? options.columns.latitude : options.columns.longitude) = value;
        } else if (argument == "--delimiter") {
            const std::optional<char> delimiter = delimiterNamed(value);
            if (!delimiter)
                return fail("--delimiter takes one character (',', ';', '|') or 'tab', not '" + value + "'");
            options.delimiter = *delimiter;
        } else if (argument == "--fields") {
            std::string unknown;
            const auto fields = fieldList(value, &unknown);
            if (!fields)
                return fail("--fields: no result column '" + unknown + "' (the columns: " + knownFields() +
                            ")");
            options.fields = *fields;
        } else if (argument == "--threads") {
            // Zero is refused because in Options it stands for one thread per core.
            if (!wholeNumber(value, &options.threads) || options.threads == 0 ||
                options.threads > kMaxThreads)
                return fail("--threads takes a number from 1 to " + std::to_string(kMaxThreads) + ", not '" +
                            value + "'");
        }
    }
    // Checked after the loop, since the two may come in either order.
    if (options.columns.latitude.empty() != options.columns.longitude.empty())
        return fail("--lat and --lon go together: give both or neither");
    std::size_t standardInputs = 0;
    for (const std::string &file : options.files)
        standardInputs += file == "-";
    if (standardInputs > 1)
        return fail("standard input ('-') can be read only once");
    return options;
}

// The exit statuses are written out by hand and have to follow lookupMain, which also returns 2
// when an input's layout cannot be worked out.
std::string usageText()
{
    return "Usage: marlet-geocoder lookup [--index INDEX] [options] [FILE...]\n"
           "\n"
           "Looks up the postal code of every row of delimited text files (standard input when\n"
           "no FILE is given, or for '-') and writes CSV: each row's columns as they were, then\n"
           "the result columns " +
           knownFields() +
           ".\n"
           "match is area (the point lies in the code's area), nearest (the nearest code's\n"
           "centre), none (no code answers there) or invalid (the row has no usable coordinates).\n"
           "\n"
           "  --index INDEX       the index file (default: the installed one,\n"
           "                      share/marlet/postal-codes.index beside the program's bin folder)\n"
           "  -o, --output FILE   write to FILE (complete or not at all) instead of standard output\n"
           "  --lat COL --lon COL the coordinate columns, by header name or 1-based number\n"
           "                      (default: the header's lat/latitude/y and lon/lng/long/\n"
           "                      longitude/x, or columns 1 and 2 of a file of two columns)\n"
           "  --delimiter D       the input's delimiter: ',', ';', '|' or 'tab' (default: guessed)\n"
           "  --fields LIST       the result columns to write, comma-separated, in that order\n"
           "  --threads N         lookup threads (default: one per core)\n"
           "  --help              this text\n"
           "\n"
           "Exit status: 0 when the run finished, 1 when an input could not be read or the output\n"
           "could not be written, 2 for a usage error.\n"
           "\n"
           "Postal-code data: GeoNames (geonames.org), CC BY 4.0; marlet-geocoder --help gives\n"
           "the whole credit of the data.\n";
}

} // namespace geocoder::lookup
