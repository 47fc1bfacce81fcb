#pragma once

#include "geocode/CoordinatePair.h"

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <optional>

namespace marlet::batch {

// The file's text: strict UTF-8, a leading byte-order mark dropped. Nothing when not UTF-8.
std::optional<QString> decodeCsvText(const QByteArray &bytes);

// The pieces of the text, cut at each of LF, VT, FF, CR, NEL, U+2028 and U+2029 on its own: CR LF
// leaves an empty piece, a final separator an empty last piece, the empty text one empty piece.
// They come one after another as views into the text, and csvPieceCount says how many there are. A run walks
// them instead of holding a string per piece: a file of blank lines would cost gigabytes.
qsizetype csvPieceCount(QStringView text);
class CsvPieceWalk {
public:
    explicit CsvPieceWalk(QStringView text) : text_(text) {}
    // The next piece, or nothing after the last one.
    std::optional<QStringView> next();

private:
    QStringView text_;
    qsizetype start_ = 0;
    bool done_ = false;
};

// A piece with exactly two comma-separated fields is a pair, taken character for character.
std::optional<CoordinatePair> csvPair(QStringView piece);

// Lines of a text: line terminators (LF, CR, CR LF as one, NEL, U+2028, U+2029), plus one for an
// unterminated last line. The empty text has none.
quint32 countLines(const QString &text);

// The bar's maximum (and final value) for a piece count, through single precision.
float progressMaximum(qint32 pieceCount);
// The bar's value after one more looked-up line, from the value read back from the bar.
float progressAdvanced(double current);

QString savedLinesStatus(quint32 lines);

} // namespace marlet::batch
