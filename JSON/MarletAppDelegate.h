#pragma once

#include "geocode/CoordinatePair.h"
#include "platform/Dialogs.h"
#include "platform/Fetch.h"
#include "platform/FramePacer.h"
#include "platform/ResultsField.h"
#include "platform/Widgets.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <atomic>
#include <chrono>
#include <optional>

class QLabel;
class QLineEdit;
class QMainWindow;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QWidget;

// The one controller behind the main window. Its operations for each subsystem live in that
// subsystem's folder: geocode/Lookup.cpp and batch/Batch.cpp.
class MarletAppDelegate : public QObject {
    Q_OBJECT
    Q_MOC_INCLUDE(<QLabel>)
    Q_MOC_INCLUDE(<QLineEdit>)
    Q_MOC_INCLUDE(<QPlainTextEdit>)
    Q_MOC_INCLUDE(<QProgressBar>)
    Q_MOC_INCLUDE(<QPushButton>)
    Q_PROPERTY(QLineEdit *latitudeText READ latitudeText WRITE setLatitudeText)
    Q_PROPERTY(QLineEdit *longitudeText READ longitudeText WRITE setLongitudeText)
    Q_PROPERTY(QPushButton *loadButton READ loadButton WRITE setLoadButton)
    Q_PROPERTY(QPushButton *executeButton READ executeButton WRITE setExecuteButton)
    Q_PROPERTY(QProgressBar *progress READ progress WRITE setProgress)
    Q_PROPERTY(QLabel *statusLabel READ statusLabel WRITE setStatusLabel)
    Q_PROPERTY(QPlainTextEdit *zipcodes READ zipcodes WRITE setZipcodes)
    Q_PROPERTY(QWidget *window READ window WRITE setWindow)
    Q_PROPERTY(QPushButton *lookupButton READ lookupButton WRITE setLookupButton)

public:
    struct Options {
        marlet::platform::FetchOptions geocoder = marlet::platform::FetchOptions::forService();
        std::chrono::milliseconds pause{400};
        marlet::platform::FilePanel filePanel = marlet::platform::runOpenPanel;
        marlet::platform::AlertPanel alertPanel = marlet::platform::runAlertPanel;
        // How long the About panel waits for the local service's credits.
        std::chrono::milliseconds creditsTimeout{2000};
    };

    MarletAppDelegate();
    explicit MarletAppDelegate(Options options);

    void setWindow(QWidget *window);
    QWidget *window() const;
    void setZipcodes(QPlainTextEdit *zipcodes);
    QPlainTextEdit *zipcodes() const;
    void setStatusLabel(QLabel *statusLabel);
    QLabel *statusLabel() const;
    void setProgress(QProgressBar *progress);
    QProgressBar *progress() const;
    void setExecuteButton(QPushButton *executeButton);
    QPushButton *executeButton() const;
    void setLoadButton(QPushButton *loadButton);
    QPushButton *loadButton() const;
    void setLongitudeText(QLineEdit *longitudeText);
    QLineEdit *longitudeText() const;
    void setLatitudeText(QLineEdit *latitudeText);
    QLineEdit *latitudeText() const;
    void setLookupButton(QPushButton *lookupButton);
    QPushButton *lookupButton() const;

    // Commands, on the UI thread, each given the button that sent it.
    void openCSV(QPushButton *button);
    void executeConversion(QPushButton *button);
    void parseIndividual(QPushButton *button);
    void applicationDidFinishLaunching();
    // Help > About Marlet: the version, the licence and the data's credits, which a local service
    // is asked for off the UI thread while the panel is up.
    void showAboutPanel();

    // Worker operations.
    QString parseJSON(const marlet::CoordinatePair &dictionary) const;
    void parseJSONAdder(const marlet::CoordinatePair &dictionary);
    void parseCSV(const std::optional<QString> &dir);

protected:
    std::atomic<QWidget *> window_{nullptr};
    QPointer<QLabel> statusLabel_;
    // The two controls that the program changes in bursts repaint at most once a frame.
    marlet::platform::FramePacer framePacer_;
    marlet::platform::ResultsField zipcodes_{framePacer_};
    QPointer<QLineEdit> latitudeText_;
    QPointer<QLineEdit> longitudeText_;
    std::optional<QString> directory;
    marlet::platform::ProgressBar progress_{framePacer_};
    QPointer<QPushButton> executeButton_;
    QPointer<QPushButton> loadButton_;
    QPointer<QPushButton> lookupButton_;

private:
    void setBatchControlsEnabled(bool enabled);
    void setStatus(const QString &text, bool success);

    const Options options_;
};
