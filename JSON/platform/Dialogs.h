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

// Changes a panel's text while it is up; does nothing once it is gone. UI thread only.
using PanelText = std::function<void(const QString &text)>;

// A modal panel with a title, a plain text and one button, as an About panel is; `whileShown` gets
// the way to change its text, before the panel runs, and may hand it to a worker's UI-thread step.
void runInformationPanel(QWidget *parent, const QString &title, const QString &text, const QString &button,
                         const std::function<void(PanelText)> &whileShown);

std::optional<QString> runOpenPanel(QWidget *parent, const QString &startFolder, const QString &fileType);
void runAlertPanel(QWidget *parent, const QString &title, const QString &message, const QString &button);

} // namespace marlet::platform
