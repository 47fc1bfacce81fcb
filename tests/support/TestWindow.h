/*
 * Starts the program's main window on a real controller and lets tests drive it as a user would,
 * by filling fields and clicking buttons. Controls are looked up by object name on each call, and
 * their state is read straight from the widgets. Waiting for background work keeps the event loop
 * turning, and the destructor does so before the window and controller go.
 */
#pragma once

#include "ControlNames.h"
#include "MarletAppDelegate.h"
#include "Start.h"
#include "platform/Worker.h"

#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <memory>

namespace marlet::test {

// The controller, with the results field's model in reach of the tests.
class TestDelegate : public MarletAppDelegate {
public:
    using MarletAppDelegate::MarletAppDelegate;
    platform::ResultsField &resultsField() { return zipcodes_; }
};

// The real window from the interface file with its controller, as the program starts it.
class TestWindow {
public:
    explicit TestWindow(MarletAppDelegate::Options options)
        : delegate_(std::make_unique<TestDelegate>(std::move(options))), window_(startMainWindow(*delegate_))
    {
    }

    // Leaves no worker behind that could outlive the controller.
    ~TestWindow() { waitForWorkers(); }

    static bool waitForWorkers(int timeoutMs = 60'000)
    {
        // qWaitFor processes events while it waits, so steps that workers hand to the UI thread
        // still run; a plain sleep would leave those workers stuck. The result is false if some
        // are still running at the time-out.
        return QTest::qWaitFor([] { return platform::workersRunning() == 0; }, timeoutMs);
    }

    TestDelegate &delegate() { return *delegate_; }
    QMainWindow *window() { return window_.get(); }

    template <typename T> T *find(const char *name)
    {
        // The search covers nested children and needs both name and type to match; otherwise the
        // result is null, which the accessors below pass on unchecked.
        return window_->findChild<T *>(QString::fromLatin1(name));
    }
    QLineEdit *latitude() { return find<QLineEdit>(controls::latitudeText); }
    QLineEdit *longitude() { return find<QLineEdit>(controls::longitudeText); }
    QPushButton *lookupButton() { return find<QPushButton>(controls::lookupButton); }
    QPushButton *loadButton() { return find<QPushButton>(controls::loadButton); }
    QPushButton *convertButton() { return find<QPushButton>(controls::executeButton); }
    QProgressBar *progress() { return find<QProgressBar>(controls::progress); }
    QPlainTextEdit *results() { return find<QPlainTextEdit>(controls::zipcodes); }
    QLabel *status() { return find<QLabel>(controls::statusLabel); }

    QString resultsText() { return results()->toPlainText(); }

    void lookUp(const QString &lat, const QString &lon)
    {
        latitude()->setText(lat);
        longitude()->setText(lon);
        // Returns after the click without waiting for any worker it starts.
        QTest::mouseClick(lookupButton(), Qt::LeftButton);
    }

private:
    // The order matters: the controller is built first because starting the window uses it, and it
    // is destroyed last.
    std::unique_ptr<TestDelegate> delegate_;
    std::unique_ptr<QMainWindow> window_;
};

} // namespace marlet::test
