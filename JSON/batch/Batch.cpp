// The controller's batch operations: choosing the input file and the batch run.
#include "MarletAppDelegate.h"

#include "batch/Csv.h"
#include "geocode/Results.h"
#include "platform/Files.h"
#include "platform/UiThread.h"
#include "platform/Widgets.h"
#include "platform/Worker.h"

using namespace marlet;

namespace {
const QString alertTitle = QStringLiteral("Problem..!");
const QString alertButton = QStringLiteral("Okay");
} // namespace

void MarletAppDelegate::openCSV(QPushButton * /*button*/)
{
    const std::optional<QString> aFile =
        options_.filePanel(window_.load(), platform::homeFolder(), QStringLiteral("csv"));
    if (!aFile)
        return;
    directory = *aFile;
    platform::setStatus(statusLabel_, QStringLiteral("Status: Successfully Loaded"));
    platform::setStatusColour(statusLabel_, platform::darkGreen());
}

void MarletAppDelegate::executeConversion(QPushButton *button)
{
    platform::setButtonOff(button);
    zipcodes_.setText(geocode::batchStart());
    // Disabled at the click, before the worker exists: a second run, or a single lookup that
    // clears the text, would lose this run's lines.
    setBatchControlsEnabled(false);
    const std::optional<QString> dir = directory;
    if (!platform::startWorker([this, dir] { parseCSV(dir); }))
        setBatchControlsEnabled(true); // no run, so nothing may stay greyed out
}

void MarletAppDelegate::setBatchControlsEnabled(bool enabled)
{
    zipcodes_.setEnabled(enabled);
    platform::setEnabled(executeButton_, enabled);
    platform::setEnabled(loadButton_, enabled);
    platform::setEnabled(lookupButton_, enabled);
}

void MarletAppDelegate::setStatus(const QString &text, bool success)
{
    platform::onUiThread([&] { platform::setStatus(statusLabel_, text); });
    platform::onUiThread([&] {
        platform::setStatusColour(statusLabel_, success ? platform::darkGreen() : platform::orange());
    });
}

void MarletAppDelegate::parseCSV(const std::optional<QString> &dir)
{
    const auto fail = [this](const QString &message) {
        platform::onUiThread([&] { options_.alertPanel(window_.load(), alertTitle, message, alertButton); });
        setStatus(QStringLiteral("Status: Not Loaded"), false);
        platform::onUiThread([&] { setBatchControlsEnabled(true); });
    };

    if (!dir || !platform::pathExists(*dir)) {
        fail(QStringLiteral("This file does not exist or you have not selected a file yet!"));
        return;
    }
    CoordinatePair dictionaryCoord;
    std::optional<QString> stringCSV;
    if (const std::optional<QByteArray> bytes = platform::readWholeFile(*dir))
        stringCSV = batch::decodeCsvText(*bytes);
    if (!stringCSV) {
        // Not "0 lines saved": an unreadable file must not look like an empty one, and an
        // earlier marlet.txt stays as it was.
        fail(QStringLiteral("This file could not be read as UTF-8 text!"));
        return;
    }
    // The pieces are walked as views into the text, which therefore stays until the loop ends.
    const QString &text = *stringCSV;

    platform::onUiThread([&] { platform::setEnabled(executeButton_, false); });
    platform::onUiThread([&] { platform::setEnabled(loadButton_, false); });
    const auto countValues = static_cast<qint32>(batch::csvPieceCount(text));
    const float maximum = batch::progressMaximum(countValues);
    platform::onUiThread([&] { progress_.setMaximum(static_cast<double>(maximum)); });
    platform::onUiThread([&] { progress_.setValue(0.0); });
    platform::onUiThread([&] { zipcodes_.setEnabled(false); });

    batch::CsvPieceWalk lines(text);
    bool lookedUp = false;
    while (const std::optional<QStringView> line = lines.next()) {
        const std::optional<CoordinatePair> values = batch::csvPair(*line);
        if (!values)
            continue;
        dictionaryCoord.latitude = values->latitude;
        dictionaryCoord.longitude = values->longitude;
        platform::pause(options_.pause);
        parseJSONAdder(dictionaryCoord);
        lookedUp = true;
        const bool advanced = platform::onUiThread([&] {
            const float newValue = batch::progressAdvanced(progress_.value());
            progress_.setValue(static_cast<double>(newValue));
        });
        if (!advanced)
            return; // the application is quitting
    }

    platform::onUiThread([&] { setBatchControlsEnabled(true); });
    platform::onUiThread([&] { progress_.setValue(static_cast<double>(maximum)); });
    if (!lookedUp) {
        // A file laid out another way (semicolons, tabs, more columns) has no pair: saving its
        // empty results would wipe the last marlet.txt and read like a success.
        setStatus(QStringLiteral("Status: No coordinate lines in this file"), false);
        return;
    }
    QString counted;
    platform::onUiThread([&] { counted = zipcodes_.text(); });
    const quint32 numberOfLines = batch::countLines(counted);
    counted.clear();
    QString saved;
    platform::onUiThread([&] { saved = zipcodes_.text(); });
    const QString output = platform::desktopFolder() + QStringLiteral("/marlet.txt");
    if (platform::writeWholeFile(output, saved.toUtf8()))
        setStatus(batch::savedLinesStatus(numberOfLines), true);
    else
        setStatus(QStringLiteral("Status: Could not save to Desktop"), false);
}
