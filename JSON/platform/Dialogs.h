#pragma once

#include <QString>

#include <functional>
#include <optional>

class QWidget;

namespace marlet::platform {

// A modal open panel: starts in startFolder, offers files of the one type (an extension without
// its dot), single selection. Gives the chosen full path, or nothing when cancelled.
using FilePanel = std::function<std::optional<QString>(QWidget *parent, const QString &startFolder,
                                                       const QString &fileType)>;

// A modal alert with a title, a plain-text message and one button; returns when dismissed.
using AlertPanel =
    std::function<void(QWidget *parent, const QString &title, const QString &message, const QString &button)>;

std::optional<QString> runOpenPanel(QWidget *parent, const QString &startFolder, const QString &fileType);
void runAlertPanel(QWidget *parent, const QString &title, const QString &message, const QString &button);

} // namespace marlet::platform
