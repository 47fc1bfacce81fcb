/*
 * Turns a postal-code dump, whatever its packing, into lines, and a line into a checked DumpLine
 * or the verdict that rejects it. readDump looks at the first bytes and hands the path to the
 * gzip, zip or plain reader; each feeds chunks to a LineSplitter, which calls onLine once per
 * line. The caller's onLine can then use readLine, which runs parseLine and, if asked,
 * specialCodeRule. The views in a DumpLine point into the line, and that line lives in a reused
 * buffer, so whatever is to be kept must be copied before onLine returns.
 */
#include "DumpReader.h"

#include "text/Utf8.h"

#include <zip.h>
#include <zlib.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace geocoder {

const char *verdictName(LineVerdict verdict)
{
    // With no default branch, a compiler that warns about unhandled enumerators points here when a
    // verdict is added. Count and values outside the enum end at the "?" below.
    switch (verdict) {
    case LineVerdict::Kept:
        return "kept";
    case LineVerdict::Blank:
        return "blank";
    case LineVerdict::TooLong:
        return "line too long";
    case LineVerdict::NotUtf8:
        return "not UTF-8 text";
    case LineVerdict::TooFewFields:
        return "too few fields";
    case LineVerdict::TooManyFields:
        return "too many fields";
    case LineVerdict::BadCountry:
        return "bad country code";
    case LineVerdict::NoPostalCode:
        return "no postal code";
    case LineVerdict::BadCoordinate:
        return "bad coordinate";
    case LineVerdict::NullCoordinate:
        return "coordinate 0,0";
    case LineVerdict::FrenchSpecial:
        return "French special code (CEDEX, SP, AIR, CITYSSIMO)";
    case LineVerdict::UsMilitary:
        return "US military code (APO, FPO, DPO)";
    case LineVerdict::GermanReceiver:
        return "German large-receiver code";
    case LineVerdict::Count:
        break;
    }
    return "?";
}

namespace {

// Valid UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF) with no C0 control
// character but the tab. C1 controls pass: repairText mends them.
bool isCleanUtf8(std::string_view s)
{
    const auto *p = reinterpret_cast<const unsigned char *>(s.data());
    std::size_t i = 0;
    while (i < s.size()) {
        const unsigned c = p[i];
        if (c < 0x80) { // most of the dump is ASCII
            if ((c < 0x20 && c != '\t') || c == 0x7f)
                return false;
            ++i;
            continue;
        }
        // The remaining length is passed along so that a sequence cut off by the end of the text
        // is not read past it; a length of 0 means the bytes are not valid here.
        const std::size_t length = marlet::text::utf8SequenceLength(p + i, s.size() - i);
        if (length == 0)
            return false;
        i += length;
    }
    return true;
}

// Strips spaces but not tabs, because tabs separate fields: a line of tabs alone is not blank and
// goes on to the field checks.
std::string_view trim(std::string_view s)
{
    while (!s.empty() && s.front() == ' ')
        s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ')
        s.remove_suffix(1);
    return s;
}

// Degrees as an integer count of 1e-7 degree: "48.8566" becomes 488566000. The limit of 180 gives
// at most 1800000000, which fits 32 bits. *e7 is written only on success.
bool parseDegrees(std::string_view s, double limit, std::int32_t *e7)
{
    s = trim(s);
    if (s.empty())
        return false;
    // from_chars takes a minus sign but no plus.
    if (s.front() == '+')
        s.remove_prefix(1);
    double v = 0;
    const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // from_chars also accepts "nan" and "inf". A NaN compares false with the limit, so the
    // isfinite test is what stops it; the ptr test refuses trailing text such as "48.8N".
    if (ec != std::errc() || ptr != s.data() + s.size() || !std::isfinite(v) || std::fabs(v) > limit)
        return false;
    *e7 = std::int32_t(std::lround(v * 1e7));
    return true;
}

// The word must end at a space or at the end of the text: "APO AE" and "APO" match "APO", "APOLLO"
// does not.
bool startsWithWord(std::string_view s, std::string_view word)
{
    return s.size() >= word.size() && s.substr(0, word.size()) == word &&
           (s.size() == word.size() || s[word.size()] == ' ');
}

} // namespace

LineVerdict parseLine(std::string_view line, DumpLine *out)
{
    // The carriage return goes first: it must not count towards the length, and isCleanUtf8 would
    // refuse it as a control character.
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    // Length is tested before UTF-8 because a line cut by LineSplitter may end in the middle of a
    // character and would otherwise be reported as NotUtf8.
    if (line.size() > kMaxLineBytes)
        return LineVerdict::TooLong;
    if (trim(line).empty())
        return LineVerdict::Blank;
    if (!isCleanUtf8(line))
        return LineVerdict::NotUtf8;
    std::string_view fields[12];
    std::size_t count = 0;
    // Each pass takes the text up to the next tab, and the last field runs to the end of the line.
    // A tab after the twelfth field brings the loop round with count at 12, so even an empty
    // thirteenth field is too many. Eleven are enough, since the twelfth is not used.
    for (;;) {
        const std::size_t tab = line.find('\t');
        if (count == 12)
            return LineVerdict::TooManyFields;
        fields[count++] = line.substr(0, tab);
        if (tab == std::string_view::npos)
            break;
        line.remove_prefix(tab + 1);
    }
    if (count < 11)
        return LineVerdict::TooFewFields;
    DumpLine d;
    d.countryCode = trim(fields[0]);
    if (d.countryCode.size() != 2 || d.countryCode[0] < 'A' || d.countryCode[0] > 'Z' ||
        d.countryCode[1] < 'A' || d.countryCode[1] > 'Z')
        return LineVerdict::BadCountry;
    d.postalCode = trim(fields[1]);
    if (d.postalCode.empty())
        return LineVerdict::NoPostalCode;
    d.placeName = trim(fields[2]);
    d.admin1 = trim(fields[3]);
    d.admin1Code = trim(fields[4]);
    d.admin2 = trim(fields[5]);
    if (!parseDegrees(fields[9], 90, &d.latitudeE7) || !parseDegrees(fields[10], 180, &d.longitudeE7))
        return LineVerdict::BadCoordinate;
    // The test is on the rounded integers, so values below half of 1e-7 degree count as zero too.
    // One zero alone is fine: 0 latitude with 10 longitude is kept.
    if (d.latitudeE7 == 0 && d.longitudeE7 == 0)
        return LineVerdict::NullCoordinate;
    // Written only for a line that passed, so a rejected line leaves *out as it was.
    if (out)
        *out = d;
    return LineVerdict::Kept;
}

// Expects the trimmed fields parseLine produces: the space test on the postal code relies on there
// being none around it. "75380 CEDEX 08" is caught by its space, and a bare five-digit code by
// CEDEX in its place name.
LineVerdict specialCodeRule(const DumpLine &line)
{
    const std::string_view cc = line.countryCode;
    // France and the overseas departments on its postal system: a place's code is five digits; a
    // word after them (CEDEX, SP, AIR, CITYSSIMO) marks a code of one receiver.
    if ((cc == "FR" || cc == "GP" || cc == "MQ" || cc == "GF" || cc == "RE" || cc == "YT" || cc == "PM" ||
         cc == "BL" || cc == "MF" || cc == "MC") &&
        (line.postalCode.find(' ') != std::string_view::npos ||
         line.placeName.find("CEDEX") != std::string_view::npos))
        return LineVerdict::FrenchSpecial;
    // The US data names the military post offices in the place: "APO AE", "FPO AP", "DPO AA".
    if (cc == "US" && (startsWithWord(line.placeName, "APO") || startsWithWord(line.placeName, "FPO") ||
                       startsWithWord(line.placeName, "DPO")))
        return LineVerdict::UsMilitary;
    // The German data comes from two sources: places, with the states' letter codes (BY, BE), and
    // large receivers (firms, offices, courts), with numeric state codes (02, 16).
    if (cc == "DE" && !line.admin1Code.empty() &&
        line.admin1Code.find_first_not_of("0123456789") == std::string_view::npos)
        return LineVerdict::GermanReceiver;
    return LineVerdict::Kept;
}

// Expects valid UTF-8, where U+0080..U+009F are the bytes c2 80..c2 9f and c2 can only begin a
// character. U+0092 (c2 92) takes table slot 0x12, which is U+2019, and comes out as e2 80 99. No
// replacement is itself a C1 character, so repairing the result again changes nothing.
std::string repairText(std::string_view text)
{
    // Windows-1252's meaning of 0x80..0x9f; 0 where it has none (those stay as they are).
    static const char16_t cp1252[32] = {0x20ac, 0,      0x201a, 0x0192, 0x201e, 0x2026, 0x2020, 0x2021,
                                        0x02c6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017d, 0,
                                        0,      0x2018, 0x2019, 0x201c, 0x201d, 0x2022, 0x2013, 0x2014,
                                        0x02dc, 0x2122, 0x0161, 0x203a, 0x0153, 0,      0x017e, 0x0178};
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // The last byte has no successor; 0 lies outside the C1 range, so it is copied as it is.
        const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0u;
        if (c == 0xc2 && next >= 0x80 && next < 0xa0 && cp1252[next - 0x80]) {
            const char16_t u = cp1252[next - 0x80];
            // Characters below U+0800 need two bytes, the others three: U+0160 becomes c5 a0,
            // U+20AC becomes e2 82 ac. The text can therefore grow beyond the reserved size.
            if (u < 0x800) {
                out += char(0xc0 | (u >> 6));
                out += char(0x80 | (u & 0x3f));
            } else {
                out += char(0xe0 | (u >> 12));
                out += char(0x80 | ((u >> 6) & 0x3f));
                out += char(0x80 | (u & 0x3f));
            }
            // Steps over the second byte of the pair that was just replaced.
            ++i;
        } else {
            out += char(c);
        }
    }
    return out;
}

LineVerdict readLine(std::string_view line, DumpLine *out, bool dropSpecial)
{
    // Parsed into a local first, so a line that specialCodeRule drops does not reach *out either.
    DumpLine d;
    LineVerdict v = parseLine(line, &d);
    if (v == LineVerdict::Kept && dropSpecial)
        v = specialCodeRule(d);
    if (v == LineVerdict::Kept && out)
        *out = d;
    return v;
}

namespace {

// Cuts a stream of bytes into lines.
class LineSplitter {
public:
    // Keeps a reference to the callback, not a copy, so the function must outlive the splitter.
    explicit LineSplitter(const std::function<void(std::string_view)> &onLine) : onLine_(onLine) {}

    // Takes chunks cut at arbitrary places. A line that lies whole in the chunk is delivered
    // straight from it without a copy; one that spans chunks is gathered in pending_ until its
    // line feed comes. Feeding "ab" and then "c\nd" delivers "abc" and leaves "d" pending.
    void feed(const char *data, std::size_t size)
    {
        while (size > 0) {
            const auto *nl = static_cast<const char *>(std::memchr(data, '\n', size));
            const std::size_t take = nl ? std::size_t(nl - data) : size;
            if (pending_.empty() && nl) {
                deliver(std::string_view(data, take));
            } else {
                append(data, take);
                if (nl) {
                    deliver(std::string_view(pending_.data(), pending_.size()));
                    pending_.clear();
                }
            }
            if (!nl)
                return;
            data += take + 1;
            size -= take + 1;
            overlong_ = false;
        }
    }

    // Delivers a last line that has no line feed. After a final line feed nothing is pending, so
    // no extra empty line appears. The readers call this only after a read without error, so a
    // line broken off by damage is not delivered.
    void finish()
    {
        if (!pending_.empty() || overlong_)
            deliver(std::string_view(pending_.data(), pending_.size()));
        pending_.clear();
        overlong_ = false;
    }

private:
    void append(const char *data, std::size_t size)
    {
        // pending_ stops growing at kMaxLineBytes + 1 bytes (4097), so input without line feeds
        // cannot fill the memory, while the one byte over the limit still lets parseLine see that
        // the line is too long.
        const std::size_t room =
            kMaxLineBytes + 1 > pending_.size() ? kMaxLineBytes + 1 - pending_.size() : 0;
        pending_.insert(pending_.end(), data, data + std::min(room, size));
        if (size > room)
            overlong_ = true;
    }
    void deliver(std::string_view line)
    {
        // Lines delivered straight from a chunk have not passed through append, so they are cut
        // here to the same length.
        onLine_(line.size() > kMaxLineBytes + 1 ? line.substr(0, kMaxLineBytes + 1) : line);
    }

    const std::function<void(std::string_view)> &onLine_;
    std::vector<char> pending_;
    bool overlong_ = false;
};

constexpr std::size_t kChunk = 1 << 18;

bool readGzip(const std::string &path, LineSplitter &lines, std::string *error)
{
    gzFile gz = gzopen(path.c_str(), "rb");
    if (!gz) {
        *error = path + ": " + (errno ? std::strerror(errno) : "cannot open it");
        return false;
    }
    // zlib takes a buffer size only before the first read.
    gzbuffer(gz, kChunk);
    std::vector<char> buf(kChunk);
    for (;;) {
        const int n = gzread(gz, buf.data(), unsigned(buf.size()));
        if (n < 0) {
            int code = 0;
            const char *msg = gzerror(gz, &code);
            *error = path + ": damaged gzip data (" + (code == Z_ERRNO ? std::strerror(errno) : msg) + ")";
            gzclose(gz);
            return false;
        }
        if (n == 0)
            break;
        lines.feed(buf.data(), std::size_t(n));
    }
    // gzread also returns 0 when the file ends in the middle of the compressed stream; zlib
    // reports that through gzerror, so the end of the loop alone does not prove a whole file.
    int code = 0;
    const char *msg = gzerror(gz, &code);
    if (code != Z_OK) {
        *error = path + ": damaged gzip data (" + msg + ")";
        gzclose(gz);
        return false;
    }
    gzclose(gz);
    lines.finish();
    return true;
}

bool readPlain(const std::string &path, std::FILE *f, LineSplitter &lines, std::string *error)
{
    std::vector<char> buf(kChunk);
    std::size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), f)) > 0)
        lines.feed(buf.data(), n);
    // fread returns 0 at the end of the file and on an error alike; ferror tells them apart.
    if (std::ferror(f)) {
        *error = path + ": " + std::strerror(errno);
        return false;
    }
    lines.finish();
    return true;
}

// suffix must be in lower case, since only the letters of s are folded, and only the ASCII ones.
bool endsWithNoCase(std::string_view s, std::string_view suffix)
{
    if (s.size() < suffix.size())
        return false;
    for (std::size_t i = 0; i < suffix.size(); ++i) {
        char c = s[s.size() - suffix.size() + i];
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
        if (c != suffix[i])
            return false;
    }
    return true;
}

// Every .txt member but the readme that GeoNames puts beside the data.
bool readZip(const std::string &path, const std::function<void(std::string_view)> &onLine, std::string *error)
{
    int code = 0;
    zip_t *archive = zip_open(path.c_str(), ZIP_RDONLY, &code);
    if (!archive) {
        zip_error_t err;
        zip_error_init_with_code(&err, code);
        *error = path + ": not a readable zip archive (" + zip_error_strerror(&err) + ")";
        zip_error_fini(&err);
        return false;
    }
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    int members = 0;
    std::vector<char> buf(kChunk);
    for (zip_int64_t i = 0; i < count; ++i) {
        const char *name = zip_get_name(archive, zip_uint64_t(i), 0);
        if (!name)
            continue;
        const std::string_view n(name);
        // The name without its folders. At exactly ten characters, ending in "readme.txt" means
        // being "readme.txt", so a name like "FR_readme.txt" still counts as data.
        const std::string_view base =
            n.substr(n.find_last_of('/') == std::string_view::npos ? 0 : n.find_last_of('/') + 1);
        if (!endsWithNoCase(base, ".txt") || (base.size() == 10 && endsWithNoCase(base, "readme.txt")))
            continue;
        zip_file_t *file = zip_fopen_index(archive, zip_uint64_t(i), 0);
        if (!file) {
            *error = path + ": cannot read " + std::string(n) + " in it (" + zip_strerror(archive) + ")";
            zip_close(archive);
            return false;
        }
        // A splitter for each member, so that the last line of one never joins the first line of
        // the next.
        LineSplitter lines(onLine);
        zip_int64_t got;
        while ((got = zip_fread(file, buf.data(), buf.size())) > 0)
            lines.feed(buf.data(), std::size_t(got));
        if (got < 0) {
            *error = path + ": damaged member " + std::string(n) + " (" + zip_file_strerror(file) + ")";
            zip_fclose(file);
            zip_close(archive);
            return false;
        }
        lines.finish();
        zip_fclose(file);
        ++members;
    }
    // Nothing was changed, so the archive is closed without any attempt to write it.
    zip_discard(archive);
    // Counts members, not lines: an empty .txt member is a valid empty dump, an archive with only
    // a readme is a failure.
    if (members == 0) {
        *error = path + ": the zip archive holds no .txt dump";
        return false;
    }
    return true;
}

} // namespace

bool readDump(const std::string &path, const std::function<void(std::string_view)> &onLine,
              std::string *error)
{
    // Lets the readers write *error without testing for null.
    std::string ignored;
    if (!error)
        error = &ignored;
    std::unique_ptr<std::FILE, int (*)(std::FILE *)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!f) {
        *error = path + ": " + std::strerror(errno);
        return false;
    }
    unsigned char magic[4] = {};
    const std::size_t got = std::fread(magic, 1, sizeof magic, f.get());
    if (std::ferror(f.get())) {
        *error = path + ": " + std::strerror(errno);
        return false;
    }
    // The gzip signature. The file is closed first because gzopen, like zip_open below, opens the
    // path anew.
    if (got >= 2 && magic[0] == 0x1f && magic[1] == 0x8b) {
        f.reset();
        LineSplitter lines(onLine);
        return readGzip(path, lines, error);
    }
    // A zip archive starts with "PK" and 3 when it has members, and with "PK" and 5 when it is
    // empty; the second kind is passed on too, so that readZip can say that it holds no dump. A
    // file too short for either signature is read as plain text.
    if (got == 4 && magic[0] == 'P' && magic[1] == 'K' && (magic[2] == 3 || magic[2] == 5)) {
        f.reset();
        return readZip(path, onLine, error);
    }
    // The bytes read for the signature are part of the first line in a plain file.
    std::rewind(f.get());
    LineSplitter lines(onLine);
    return readPlain(path, f.get(), lines, error);
}

} // namespace geocoder
