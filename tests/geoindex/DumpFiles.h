#pragma once
// Small dumps of the tests' own, written in each container GeoNames uses.

#include <zip.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

namespace geotest {

// A folder of its own for one test, removed at the end.
class TempDir {
public:
    TempDir()
    {
        char pattern[] = "/tmp/geoindex-test-XXXXXX";
        const char *made = ::mkdtemp(pattern);
        if (!made)
            std::abort();
        path_ = made;
    }
    ~TempDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

inline std::string writeText(const std::string &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

inline std::string writeGzip(const std::string &path, const std::string &text)
{
    gzFile gz = gzopen(path.c_str(), "wb");
    EXPECT_TRUE(gz);
    if (gz) {
        EXPECT_EQ(gzwrite(gz, text.data(), unsigned(text.size())), int(text.size()));
        gzclose(gz);
    }
    return path;
}

// A zip archive of (member name, text) pairs.
inline std::string writeZip(const std::string &path,
                            const std::vector<std::pair<std::string, std::string>> &members)
{
    int error = 0;
    zip_t *z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    EXPECT_TRUE(z);
    if (!z)
        return path;
    for (const auto &[name, text] : members) {
        zip_source_t *src = zip_source_buffer(z, text.data(), text.size(), 0);
        EXPECT_GE(zip_file_add(z, name.c_str(), src, ZIP_FL_OVERWRITE), 0);
    }
    EXPECT_EQ(zip_close(z), 0);
    return path;
}

// One dump line with the layout's twelve fields.
inline std::string line(const std::string &country, const std::string &code, const std::string &place,
                        const std::string &lat, const std::string &lng, const std::string &admin1 = "",
                        const std::string &admin1Code = "", const std::string &admin2 = "")
{
    return country + "\t" + code + "\t" + place + "\t" + admin1 + "\t" + admin1Code + "\t" + admin2 +
           "\t\t\t\t" + lat + "\t" + lng + "\t\n";
}

} // namespace geotest
