// The line count against a plain count of terminators, over texts from the bytes read both as
// UTF-8 and as raw UTF-16 units (so lone surrogates and every terminator can turn up).
#include "FuzzCheck.h"

#include "batch/Csv.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString fromUtf8 = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    FUZZ_CHECK(marlet::batch::countLines(fromUtf8) == fuzzref::countLines(fromUtf8));

    QString units(qsizetype(size / 2), Qt::Uninitialized);
    for (std::size_t i = 0; i + 1 < size; i += 2)
        units[qsizetype(i / 2)] = QChar(char16_t(data[i] | (data[i + 1] << 8)));
    FUZZ_CHECK(marlet::batch::countLines(units) == fuzzref::countLines(units));
    return 0;
}
