#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace marlet::platform {

// True when anything (file, folder, ...) exists at the path.
bool pathExists(const QString &path);

// The whole file, or nothing when it cannot be opened or read.
std::optional<QByteArray> readWholeFile(const QString &path);

// Writes the bytes in place (truncate, write, no temporary file). False on any failure.
bool writeWholeFile(const QString &path, const QByteArray &bytes);

QString homeFolder();

// The user's Desktop folder as the desktop's standard locations give it.
QString desktopFolder();

} // namespace marlet::platform
