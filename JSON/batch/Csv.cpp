/*
 * Turns the bytes of an input file into coordinate pairs and supplies the batch run's counts and
 * status text. The run decodes the file, counts its pieces for the progress bar, then walks them
 * with CsvPieceWalk and tests each with csvPair. The walk holds views, so the decoded text must
 * outlive it.
 */
#include "batch/Csv.h"

#include "text/Utf8.h"

#include <QStringDecoder>

namespace marlet::batch {

std::optional<QString> decodeCsvText(const QByteArray &bytes)
{
    QByteArrayView view(bytes);
    if (view.startsWith("\xEF\xBB\xBF"))
        view = view.sliced(3);
    // Checked before decoding, since the decoder would replace malformed bytes instead of refusing
    // them.
    if (!text::isValidUtf8(view.data(), static_cast<std::size_t>(view.size())))
        return std::nullopt;
    // QString::fromUtf8 would drop a second mark too; past the first it is text of the first piece.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    return QString(decoder.decode(view));
}

namespace {
bool isPieceSeparator(char16_t c)
{
    // The range covers LF, VT, FF and CR. countLines does not end a line at VT or FF, so the two
    // counts can differ for the same text.
    return (c >= 0x000A && c <= 0x000D) || c == 0x0085 || c == 0x2028 || c == 0x2029;
}
} // namespace

std::optional<QStringView> CsvPieceWalk::next()
{
    if (done_)
        return std::nullopt;
    for (qsizetype i = start_; i < text_.size(); ++i) {
        if (isPieceSeparator(text_[i].unicode())) {
            const QStringView piece = text_.sliced(start_, i - start_);
            start_ = i + 1;
            return piece;
        }
    }
    // What follows the last separator is a piece too, even when empty; the flag keeps it from
    // being given twice.
    done_ = true;
    return text_.sliced(start_);
}

qsizetype csvPieceCount(QStringView text)
{
    // Starts at one because n separators cut the text into n + 1 pieces, the number that next()
    // gives.
    qsizetype count = 1;
    for (QChar c : text) {
        if (isPieceSeparator(c.unicode()))
            ++count;
    }
    return count;
}

std::optional<CoordinatePair> csvPair(QStringView piece)
{
    const qsizetype comma = piece.indexOf(QLatin1Char(','));
    // "1,2" is a pair, while "12" and "1,2,3" are not. A lone comma gives a pair of two empty
    // strings.
    if (comma < 0 || piece.indexOf(QLatin1Char(','), comma + 1) >= 0)
        return std::nullopt;
    return CoordinatePair{piece.left(comma).toString(), piece.sliced(comma + 1).toString()};
}

quint32 countLines(const QString &text)
{
    // Lengths and positions are unsigned 32-bit, like the count itself.
    const auto length = static_cast<quint32>(text.size());
    quint32 index = 0;
    quint32 numberOfLines = 0;
    while (index < length) {
        quint32 end = index;
        while (end < length) {
            const char16_t c = text.at(end).unicode();
            if (c == u'\r') {
                // CR LF is stepped over as one terminator: "a\r\nb" counts as 2 lines here but as
                // 3 pieces in csvPieceCount.
                end += (end + 1 < length && text.at(end + 1) == u'\n') ? 2 : 1;
                break;
            }
            if (c == u'\n' || c == 0x0085 || c == 0x2028 || c == 0x2029) {
                ++end;
                break;
            }
            ++end;
        }
        index = end;
        ++numberOfLines;
    }
    return numberOfLines;
}

float progressMaximum(qint32 pieceCount)
{
    // Single precision holds whole numbers exactly up to 16777216; larger counts may be rounded.
    return static_cast<float>(pieceCount);
}

float progressAdvanced(double current)
{
    return static_cast<float>(current + 1.0);
}

QString savedLinesStatus(quint32 lines)
{
    return QStringLiteral("Status: %1 lines saved to Desktop").arg(lines);
}

} // namespace marlet::batch
