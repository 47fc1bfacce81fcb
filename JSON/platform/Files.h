#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace marlet::platform {

// True when anything (file, folder, ...) exists at the path.
bool pathExists(const QString &path);

// The whole regular file, or nothing when it cannot be opened or read, or is a folder, a named
// pipe or a device. Never waits for the other end of a pipe.
std::optional<QByteArray> readWholeFile(const QString &path);

// Writes the bytes in place (truncate, write, no temporary file), creating the file but not its
// folder. False on any failure, and for anything but a regular file at the path.
bool writeWholeFile(const QString &path, const QByteArray &bytes);

QString homeFolder();

// The user's Desktop folder as the desktop's standard locations give it.
QString desktopFolder();

} // namespace marlet::platform
