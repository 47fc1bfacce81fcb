/*
 * Holds the controller's links to the window's controls and the options it was built with.
 * loadMainWindow fills the links through the setters, and the lookup, batch and About operations
 * later reach the controls through the same members. The results field and the progress bar sit in
 * wrappers that share one frame pacer, so their setters attach the widget to the wrapper.
 */
#include "MarletAppDelegate.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>

MarletAppDelegate::MarletAppDelegate() : MarletAppDelegate(Options{}) {}

// The options are const from here on, so a worker thread can read the geocoder settings and the
// pause without a lock.
MarletAppDelegate::MarletAppDelegate(Options options) : options_(std::move(options)) {}

// The window is only referred to, never owned.
void MarletAppDelegate::setWindow(QWidget *window)
{
    window_.store(window);
}
QWidget *MarletAppDelegate::window() const
{
    return window_.load();
}

void MarletAppDelegate::setZipcodes(QPlainTextEdit *zipcodes)
{
    zipcodes_.attach(zipcodes);
}
QPlainTextEdit *MarletAppDelegate::zipcodes() const
{
    return zipcodes_.widget();
}
void MarletAppDelegate::setStatusLabel(QLabel *statusLabel)
{
    // A QPointer turns null when its widget is destroyed, so the getter then gives null, not a
    // dangling pointer.
    statusLabel_ = statusLabel;
}
QLabel *MarletAppDelegate::statusLabel() const
{
    return statusLabel_;
}
void MarletAppDelegate::setProgress(QProgressBar *progress)
{
    progress_.attach(progress);
}
QProgressBar *MarletAppDelegate::progress() const
{
    return progress_.widget();
}
void MarletAppDelegate::setExecuteButton(QPushButton *executeButton)
{
    executeButton_ = executeButton;
}
QPushButton *MarletAppDelegate::executeButton() const
{
    return executeButton_;
}
void MarletAppDelegate::setLoadButton(QPushButton *loadButton)
{
    loadButton_ = loadButton;
}
QPushButton *MarletAppDelegate::loadButton() const
{
    return loadButton_;
}
void MarletAppDelegate::setLongitudeText(QLineEdit *longitudeText)
{
    longitudeText_ = longitudeText;
}
QLineEdit *MarletAppDelegate::longitudeText() const
{
    return longitudeText_;
}
void MarletAppDelegate::setLatitudeText(QLineEdit *latitudeText)
{
    latitudeText_ = latitudeText;
}
QLineEdit *MarletAppDelegate::latitudeText() const
{
    return latitudeText_;
}
void MarletAppDelegate::setLookupButton(QPushButton *lookupButton)
{
    lookupButton_ = lookupButton;
}
QPushButton *MarletAppDelegate::lookupButton() const
{
    return lookupButton_;
}

void MarletAppDelegate::applicationDidFinishLaunching()
{
    // Needs the results field attached already, which loadMainWindow has done by the time
    // startMainWindow calls this.
    zipcodes_.setEditable(true);
}
