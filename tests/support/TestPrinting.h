#pragma once

// Readable failure messages: GoogleTest shows texts and bytes as text and lists one item a line, instead of
// their bytes. Found by argument-dependent lookup, so every test that includes this uses them.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <ostream>

QT_BEGIN_NAMESPACE

inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

inline void PrintTo(const QByteArray &bytes, std::ostream *out)
{
    *out << '"' << bytes.toStdString() << '"';
}

inline void PrintTo(const QStringList &lines, std::ostream *out)
{
    for (const QString &line : lines)
        *out << "\n  " << line.toStdString();
}

QT_END_NAMESPACE
