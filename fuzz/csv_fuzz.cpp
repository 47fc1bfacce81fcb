// File bytes to pieces and pairs: strict UTF-8 with one leading mark dropped; the pieces, joined
// again with the separators between them, give back the text; a pair is a piece with exactly one
// comma, cut there.
#include "FuzzCheck.h"

#include "PureHelpers.h"
#include "batch/Csv.h"

using marlet::batch::csvPair;
using marlet::test::csvPieces;

namespace {

void checkPair(const QString &piece)
{
    const auto pair = csvPair(piece);
    if (piece.count(QLatin1Char(',')) != 1) {
        FUZZ_CHECK(!pair.has_value());
        return;
    }
    FUZZ_CHECK(pair.has_value());
    FUZZ_CHECK(!pair->latitude.contains(QLatin1Char(',')) && !pair->longitude.contains(QLatin1Char(',')));
    FUZZ_CHECK(pair->latitude + QLatin1Char(',') + pair->longitude == piece);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const std::size_t skip = size >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF ? 3 : 0;
    const std::optional<QString> expected = fuzzref::decodeUtf8(data + skip, size - skip);
    const std::optional<QString> text = marlet::batch::decodeCsvText(bytes);
    FUZZ_CHECK(text.has_value() == expected.has_value());
    if (!text)
        return 0;
    FUZZ_CHECK(*text == *expected);

    const QStringList pieces = csvPieces(*text);
    FUZZ_CHECK(!pieces.isEmpty());
    qsizetype at = 0;
    for (qsizetype k = 0; k < pieces.size(); ++k) {
        const QString &piece = pieces.at(k);
        for (const QChar c : piece)
            FUZZ_CHECK(!fuzzref::isPieceSeparator(c.unicode()));
        FUZZ_CHECK(QStringView(*text).mid(at, piece.size()) == piece);
        at += piece.size();
        if (k + 1 < pieces.size()) {
            FUZZ_CHECK(at < text->size() && fuzzref::isPieceSeparator(text->at(at).unicode()));
            ++at; // the one separator between this piece and the next
        }
        checkPair(piece);
    }
    FUZZ_CHECK(at == text->size());

    // The pair rule holds for any text, separators included.
    checkPair(*text);
    return 0;
}
