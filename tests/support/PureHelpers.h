#pragma once

// Whole-text forms of what the program does step by step, for tests and fuzz targets to compare
// against: the program itself walks the pieces one at a time and appends only the tail.
#include "batch/Csv.h"
#include "geocode/Results.h"

#include <QString>
#include <QStringList>

namespace marlet::test {

// The pieces of a CSV text, each as a string of its own.
inline QStringList csvPieces(const QString &text)
{
    QStringList pieces;
    batch::CsvPieceWalk walk(text);
    while (const std::optional<QStringView> piece = walk.next())
        pieces.append(piece->toString());
    return pieces;
}

// The results text after one more line.
inline QString appendedResults(const QString &text, const QString &line)
{
    return text + geocode::appendedTail(line);
}

} // namespace marlet::test
