// The postal-code index from arbitrary bytes. The first byte picks what the rest is:
//   even: an index file as it comes, opened and searched;
//   odd:  dump text up to the first NUL, built into an index, which is then damaged by the
//         (offset, byte) pairs after the NUL (two bytes of offset, one of value) and opened and
//         searched.
// Nothing may crash or read outside the mapping; an index the builder wrote must open.
#include "Check.h"
#include "IndexBuilder.h"
#include "PostalIndex.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

namespace {

// One file of this process's own for the index (the builder writes beside it and renames).
struct TempFile {
    std::string path = "/tmp/fuzz-geoindex-" + std::to_string(::getpid()) + ".idx";
    ~TempFile() { std::remove(path.c_str()); }
    void write(const std::string &bytes) const
    {
        std::FILE *f = std::fopen(path.c_str(), "wb");
        FUZZ_CHECK(f);
        FUZZ_CHECK(std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size());
        FUZZ_CHECK(std::fclose(f) == 0);
    }
    std::string read() const
    {
        std::string bytes;
        std::FILE *f = std::fopen(path.c_str(), "rb");
        FUZZ_CHECK(f);
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
            bytes.append(buf, n);
        std::fclose(f);
        return bytes;
    }
};

void search(const geocoder::PostalIndex &index)
{
    for (const auto &[lat, lng] : {std::pair{48.86, 2.34}, {0.0, 0.0}, {-90.0, 180.0}, {42.5, 1.6}}) {
        for (const auto &near : index.nearest(lat, lng, 3)) {
            FUZZ_CHECK(near.distanceMetres >= 0);
            volatile std::size_t sum = near.place.postalCode.size() + near.place.placeName.size() +
                                       near.place.countryName.size() + near.place.admin1.size();
            (void)sum;
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    static TempFile file;
    const std::string_view rest(reinterpret_cast<const char *>(data) + 1, size - 1);
    std::string error;
    if (data[0] % 2 == 0) {
        file.write(std::string(rest));
        if (const auto index = geocoder::PostalIndex::open(file.path, &error))
            search(*index);
        else
            FUZZ_CHECK(!error.empty());
        return 0;
    }
    const std::size_t nul = rest.find('\0');
    const std::string_view text = rest.substr(0, nul);
    geocoder::BuildOptions options;
    options.countryNames = {{"FR", "France"}, {"AD", "Andorra"}};
    geocoder::IndexBuilder builder(options);
    std::size_t from = 0;
    while (from <= text.size()) {
        const std::size_t nl = text.find('\n', from);
        builder.addLine(text.substr(from, nl == std::string_view::npos ? std::string_view::npos : nl - from));
        if (nl == std::string_view::npos)
            break;
        from = nl + 1;
    }
    FUZZ_CHECK(builder.write(file.path));
    {
        const auto index = geocoder::PostalIndex::open(file.path, &error);
        FUZZ_CHECK(index);
        search(*index);
    }
    if (nul == std::string_view::npos)
        return 0;
    std::string bytes = file.read();
    for (std::size_t i = nul + 1; i + 3 <= rest.size(); i += 3) {
        const std::size_t at = std::size_t(std::uint8_t(rest[i])) | std::size_t(std::uint8_t(rest[i + 1]))
                                                                        << 8;
        if (at < bytes.size())
            bytes[at] = rest[i + 2];
    }
    file.write(bytes);
    if (const auto index = geocoder::PostalIndex::open(file.path, &error))
        search(*index);
    return 0;
}
