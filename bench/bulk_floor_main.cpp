// The floors of the bulk lookup's benchmark, on one thread:
//   marlet_bench_bulk_floor copy IN OUT   the bytes read and written in the lookup's chunk size
//   marlet_bench_bulk_floor csv IN OUT    the rows read and written back as the lookup reads and
//                                         writes them (its CSV parser and cells), with no lookup
#include "ChunkLookup.h"
#include "CsvParser.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool writeAll(int fd, const char *data, std::size_t size)
{
    while (size > 0) {
        const ssize_t put = ::write(fd, data, size);
        if (put <= 0)
            return false;
        data += put;
        size -= std::size_t(put);
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 4 || (std::strcmp(argv[1], "copy") != 0 && std::strcmp(argv[1], "csv") != 0)) {
        std::fprintf(stderr, "usage: %s copy|csv IN OUT\n", argv[0]);
        return 2;
    }
    const int in = ::open(argv[2], O_RDONLY);
    const int out = ::open(argv[3], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0) {
        std::perror("open");
        return 1;
    }
    const bool csv = std::strcmp(argv[1], "csv") == 0;
    std::vector<char> buffer(std::size_t(1) << 18);
    std::string text;
    unsigned long long rows = 0;
    geocoder::lookup::CsvParser parser(',', [&](const geocoder::lookup::CsvParser::Row &row) {
        for (std::size_t i = 0; i < row.size(); ++i) {
            if (i > 0)
                text += ',';
            geocoder::lookup::appendCell(text, row[i]);
        }
        text += "\r\n";
        ++rows;
    });
    while (true) {
        const ssize_t got = ::read(in, buffer.data(), buffer.size());
        if (got < 0) {
            std::perror("read");
            return 1;
        }
        if (got == 0)
            break;
        if (!csv) {
            if (!writeAll(out, buffer.data(), std::size_t(got)))
                return 1;
            continue;
        }
        text.clear();
        parser.parse(std::string_view(buffer.data(), std::size_t(got)));
        if (!writeAll(out, text.data(), text.size()))
            return 1;
    }
    text.clear();
    parser.finish();
    if (!writeAll(out, text.data(), text.size()) || ::fsync(out) != 0 || ::close(out) != 0)
        return 1;
    std::fprintf(stderr, "%llu rows\n", rows);
    return 0;
}
