#pragma once

// Readable failure messages: GoogleTest shows texts as text and lists one item a line, instead of
// their bytes. Found by argument-dependent lookup, so every test that includes this uses them.
#include <QString>
#include <QStringList>

#include <ostream>

QT_BEGIN_NAMESPACE

inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

inline void PrintTo(const QStringList &lines, std::ostream *out)
{
    for (const QString &line : lines)
        *out << "\n  " << line.toStdString();
}

QT_END_NAMESPACE
