// Help > About Marlet in the real window: the version, the licence, and the credits that the local
// service gives for its data, asked for while the panel is up.
#include "ControlNames.h"
#include "FakeGeocoder.h"
#include "TestPrinting.h"
#include "TestWindow.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

using namespace marlet;
using namespace marlet::test;
using namespace std::chrono_literals;

namespace {

// The service's front page as marlet-geocoder words it: itself first, then its data's credits.
const QByteArray frontPage = "marlet-geocoder: reverse geocoding to postal codes.\n"
                             "Ask for /maps/api/geocode/json?latlng=LATITUDE,LONGITUDE\n"
                             "\n"
                             "Postal-code data: Example Codes (codes.example.org), CC BY 4.0\n"
                             "\n"
                             "Second source: <b>Contains Example data</b> \xC2\xA9 Example\n";

// The macro must expand to a string literal, as QStringLiteral takes nothing else. Expected texts
// are built from it, so they follow the build's version.
const QString version = QStringLiteral(MARLET_TEST_VERSION);

// The panel as a test sees it: the dialog and its text.
struct Panel {
    // Both pointers are borrowed and are meant for use only inside the inspect callback, since the
    // dialog is closed right after it.
    QDialog *dialog;
    QLabel *label;
    // Reads the label afresh on each call, so a caller that polls sees the text change when the
    // service answers.
    QString text() const { return label->text(); }
};

// Opens About from the window's menu and runs `inspect` on the panel once it is up; the panel is
// shut afterwards. False when no panel came up within the bound.
bool inspectAbout(TestWindow &w, const std::function<void(const Panel &)> &inspect)
{
    constexpr auto bound = 20s;
    // The timer's callback sets this by reference while trigger() below is still blocked in the
    // modal panel, so the variable is alive at that time.
    bool shown = false;
    auto *poll = new QTimer;
    const auto deadline = std::chrono::steady_clock::now() + bound;
    // The timer is also the context object, so the connection disappears together with it.
    QObject::connect(poll, &QTimer::timeout, poll, [&shown, poll, inspect, deadline] {
        auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        // Until the deadline a missing dialog only means another tick. After it the code falls
        // through with a null dialog, which removes the timer and leaves shown false.
        if (!dialog && std::chrono::steady_clock::now() < deadline)
            return;
        // Stopped before inspect runs, because inspect may wait in an event loop of its own, where
        // further ticks would enter this callback again.
        poll->stop();
        // Deletion is deferred because this code runs inside the timer's own signal.
        poll->deleteLater();
        if (dialog) {
            shown = true;
            // Found by object name. If the label is missing the test fails, but the dialog must
            // still be closed.
            auto *label = dialog->findChild<QLabel *>(QStringLiteral("panelText"));
            EXPECT_NE(label, nullptr);
            if (label)
                inspect({dialog, label});
            // Closing the dialog ends its modal loop and lets trigger() return; without this the
            // test would hang.
            dialog->accept();
        }
    });
    // Started before the action is triggered, because the modal panel holds up this function and
    // only its event loop can deliver the ticks.
    poll->start(10);
    QAction *about = w.find<QAction>(controls::aboutAction);
    if (!about)
        return false;
    about->trigger();
    return shown;
}

// The panel's text once it no longer says it is asking.
QString answeredText(const Panel &panel)
{
    // Waiting this way keeps events running, so the reply can arrive and update the label. On a
    // timeout the failure is noted and the unfinished text is returned all the same.
    EXPECT_TRUE(QTest::qWaitFor(
        [&panel] { return !panel.text().contains(QStringLiteral("Asking it for the credits")); }, 20'000));
    return panel.text();
}

MarletAppDelegate::Options optionsFor(const QByteArray &baseAddress)
{
    MarletAppDelegate::Options options;
    options.geocoder.baseAddress = baseAddress;
    // Replaces the real alert, so an unexpected one fails the test and does not wait for somebody
    // to close it.
    options.alertPanel = [](QWidget *, const QString &, const QString &, const QString &) {
        ADD_FAILURE() << "the alert came up";
    };
    return options;
}

} // namespace

TEST(AboutPanel, IsInTheHelpMenuAndLeavesTheRestOfTheWindowAsItWas)
{
    TestWindow w(optionsFor("http://127.0.0.1:1"));
    QStringList menus;
    for (QAction *action : w.window()->menuBar()->actions())
        menus << action->text();
    // The ampersands mark the keyboard mnemonics and are part of the action's text. Comparing the
    // whole list also catches an extra menu or a changed order.
    EXPECT_EQ(menus, (QStringList{QStringLiteral("&File"), QStringLiteral("&Help")}));
    QAction *about = w.find<QAction>(controls::aboutAction);
    ASSERT_NE(about, nullptr);
    EXPECT_EQ(about->text(), QStringLiteral("&About Marlet"));
    ASSERT_NE(w.find<QAction>(controls::quitAction), nullptr);
    EXPECT_EQ(w.find<QAction>(controls::quitAction)->shortcut(), QKeySequence(QStringLiteral("Ctrl+Q")));
}

TEST(AboutPanel, ShowsTheLocalServicesCreditsAsPlainText)
{
    // Declared before the window, so it is destroyed after it and can answer for as long as the
    // window exists.
    FakeGeocoder service;
    FakeReply page;
    page.body = frontPage;
    page.headers.push_back({"Content-Type", "text/plain; charset=utf-8"});
    // The front page is given only for "/"; another target gets a postal code, which would not
    // produce the expected credits.
    service.setHandler([page](const QByteArray &target) {
        return target == "/" ? page : FakeGeocoder::postalCode(QStringLiteral("101"));
    });
    TestWindow w(optionsFor(service.baseAddress()));
    QString text;
    ASSERT_TRUE(inspectAbout(w, [&](const Panel &panel) {
        EXPECT_EQ(panel.dialog->windowTitle(), QStringLiteral("About Marlet"));
        // Plain text mode is what makes the <b> in the page appear as typed and not as bold.
        EXPECT_EQ(panel.label->textFormat(), Qt::PlainText);
        text = answeredText(panel);
    }));
    // The page's first paragraph, where the service describes itself, is left out. The credits
    // after it keep their blank line, and the final line break is trimmed.
    const QString expected =
        QStringLiteral("Marlet ") + version +
        QStringLiteral("\nFinds the postal code of geographic coordinates.\n\n"
                       "Licensed under the Apache License, Version 2.0\n"
                       "(https://www.apache.org/licenses/LICENSE-2.0).\n\n"
                       "Postal codes from the local geocoding service at ") +
        QString::fromLatin1(service.baseAddress()) +
        QStringLiteral(".\n\n"
                       "Postal-code data: Example Codes (codes.example.org), CC BY 4.0\n\n"
                       "Second source: <b>Contains Example data</b> \u00A9 Example");
    EXPECT_EQ(text, expected);
    const std::vector<RecordedRequest> requests = service.requests();
    // Exactly one request: opening the window asks nothing by itself, and the panel asks once.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, QByteArray("/"));
}

// The panel keeps the page's own line breaks, so a line too long for a screen is wrapped at a space.
TEST(AboutPanel, ALongCreditLineIsWrappedAtASpace)
{
    QByteArray longLine = "Data:";
    // Gives "Data: source0 ... source39", 355 characters in all, so with at most 100 to a line it
    // must be broken several times.
    for (int i = 0; i < 40; ++i)
        longLine += " source" + QByteArray::number(i);
    FakeGeocoder service;
    FakeReply page;
    page.body = longLine + "\nShort line\n";
    service.setDefaultReply(page);
    TestWindow w(optionsFor(service.baseAddress()));
    QString text;
    ASSERT_TRUE(inspectAbout(w, [&](const Panel &panel) { text = answeredText(panel); }));
    // Drops the panel's own text before the credits, whose lines are not under test here.
    const QString credits = text.mid(text.indexOf(QStringLiteral("Data:")));
    const QStringList lines = credits.split(QLatin1Char('\n'));
    // At least two pieces of the long line plus the short one; fewer would mean that nothing was
    // wrapped.
    ASSERT_GE(lines.size(), 3);
    for (const QString &line : lines)
        EXPECT_LE(line.size(), 100) << line.toStdString();
    EXPECT_EQ(lines.back(), QStringLiteral("Short line"));
    // Joining the pieces with single spaces must give back the original, which proves that each
    // break replaced one space and that no word was split or lost.
    EXPECT_EQ(lines.mid(0, lines.size() - 1).join(QLatin1Char(' ')), QString::fromLatin1(longLine));
}

TEST(AboutPanel, AServiceThatCannotBeReachedIsOnePlainLine)
{
    struct Case {
        const char *name;
        FakeReply reply;
        // The part expected between the parentheses of the panel's message.
        QString reason;
    };
    FakeReply slow;
    slow.body = frontPage;
    // Far longer than the 300 ms allowed below, so the timeout is certain to come first.
    slow.delay = 5s;
    FakeReply notFound;
    notFound.status = 404;
    FakeReply binary;
    // The bytes 0xFF and 0xFE never occur in UTF-8, so this page cannot be decoded as such text.
    // The length counts these two, the space and the seven letters.
    binary.body = QByteArray("\xFF\xFE credits", 10);
    const Case cases[] = {
        {"slower than the panel waits", slow, QStringLiteral("timed out")},
        {"no front page", notFound, QStringLiteral("HTTP 404")},
        {"a page that is no text", binary, QStringLiteral("its front page holds no credits")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakeGeocoder service;
        service.setDefaultReply(c.reply);
        MarletAppDelegate::Options options = optionsFor(service.baseAddress());
        // Shortened so that the slow case fails quickly, well within the waits of the helpers.
        options.creditsTimeout = 300ms;
        TestWindow w(options);
        QString text;
        ASSERT_TRUE(inspectAbout(w, [&](const Panel &panel) { text = answeredText(panel); }));
        // Matching at the end shows that nothing follows the message, such as half-read credits.
        EXPECT_TRUE(text.endsWith(
            QStringLiteral("The service could not be asked for the credits of its data (%1).").arg(c.reason)))
            << text.toStdString();
        // A failed request must not cost the panel its own text, the licence included.
        EXPECT_TRUE(text.contains(QStringLiteral("Apache License, Version 2.0")));
    }
    // Here no fake service is started, so the connection itself fails, unlike the cases above,
    // where a server accepts it.
    TestWindow closed(optionsFor("http://127.0.0.1:1"));
    QString text;
    ASSERT_TRUE(inspectAbout(closed, [&](const Panel &panel) { text = answeredText(panel); }));
    EXPECT_TRUE(text.contains(QStringLiteral("could not be asked for the credits of its data (")));
    EXPECT_TRUE(text.contains(QStringLiteral("Couldn't connect to server"))) << text.toStdString();
}

// Google's data is Google's to credit, in its own results: no local-data credit, nothing asked.
TEST(AboutPanel, ABuildAgainstGoogleShowsNoLocalDataCredit)
{
    TestWindow w(optionsFor("https://maps.googleapis.com"));
    QString text;
    // The text is read at once, without waiting for an answer, because it must be complete as soon
    // as the panel opens.
    ASSERT_TRUE(inspectAbout(w, [&](const Panel &panel) { text = panel.text(); }));
    EXPECT_TRUE(text.startsWith(QStringLiteral("Marlet ") + version + QLatin1Char('\n')));
    EXPECT_TRUE(text.contains(QStringLiteral("Apache License, Version 2.0")));
    EXPECT_TRUE(text.endsWith(
        QStringLiteral("Postal codes from Google's Geocoding API (https://maps.googleapis.com).")))
        << text.toStdString();
    // Ignoring case covers both a credits heading and the "Asking it for the credits" line, so the
    // check also shows that no question is pending.
    EXPECT_FALSE(text.contains(QStringLiteral("credit"), Qt::CaseInsensitive));
}
