// The single lookup through the real window: clicks, Return, overlapping lookups, the log.
#include "ControlNames.h"
#include "FakeGeocoder.h"
#include "StderrCapture.h"
#include "TestPrinting.h"
#include "TestWindow.h"

#include "platform/Worker.h"

#include <QAccessible>
#include <QMenu>
#include <QRegularExpression>
#include <QTextCursor>

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <limits>
#include <map>
#include <mutex>
#include <numeric>
#include <ostream>
#include <random>
#include <unistd.h>

using namespace marlet;
using namespace marlet::test;
using namespace std::chrono_literals;

namespace {

MarletAppDelegate::Options optionsFor(const FakeGeocoder &service)
{
    MarletAppDelegate::Options options;
    options.geocoder.baseAddress = service.baseAddress();
    return options;
}

const QString reykjavik = QStringLiteral("101 <Lat:64.1466 Lon:-21.9426>");

bool waitForLineFeeds(TestWindow &w, qsizetype count, int timeoutMs = 10'000)
{
    return QTest::qWaitFor([&] { return w.resultsText().count(QLatin1Char('\n')) >= count; }, timeoutMs);
}

FakeReply delayed(FakeReply reply, std::chrono::milliseconds delay)
{
    reply.delay = delay;
    return reply;
}

// Holds the fake service's replies: each waits for its turn, which the test allows one by one once
// the requests it expects have all arrived.
class ReplyGate {
public:
    // On the service's connection thread.
    void waitForTurn(int turn)
    {
        std::unique_lock lock(mutex_);
        ++arrived_;
        changed_.notify_all();
        changed_.wait_for(lock, 60s, [&] { return allowed_ >= turn; });
    }

    bool waitForArrivals(int count)
    {
        return QTest::qWaitFor(
            [&] {
                std::lock_guard lock(mutex_);
                return arrived_ >= count;
            },
            30'000);
    }

    void allow(int turn)
    {
        {
            std::lock_guard lock(mutex_);
            allowed_ = turn;
        }
        changed_.notify_all();
    }

    // Lets every held reply go when a test ends early, so nothing waits on the gate at teardown.
    struct OpenAtEnd {
        explicit OpenAtEnd(ReplyGate &gate) : gate_(gate) {}
        ~OpenAtEnd() { gate_.allow(std::numeric_limits<int>::max()); }
        ReplyGate &gate_;
    };

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int arrived_ = 0;
    int allowed_ = -1;
};

// The log's entry prefix, for a regular expression.
QString entryPrefixPattern()
{
    return QStringLiteral(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} marlet\[%1:\d+\] )").arg(getpid());
}

// A pattern that matches exactly these entries, one after the other, and nothing else.
QRegularExpression entriesPattern(const QStringList &texts)
{
    QString pattern = QStringLiteral("\\A");
    for (const QString &text : texts)
        pattern += entryPrefixPattern() + QRegularExpression::escape(text) + QStringLiteral("\\n");
    pattern += QStringLiteral("\\z");
    return QRegularExpression(pattern);
}

} // namespace

TEST(SingleLookup, OneLookupGivesBlankLineFeedAndTheLineAndTurnsTheButtonOff)
{
    FakeGeocoder service;
    TestWindow w(optionsFor(service));
    // A checkable button shows whether the command really turns its sender's state off.
    w.lookupButton()->setCheckable(true);
    w.lookUp(QStringLiteral("64.1466"), QStringLiteral("-21.9426"));
    EXPECT_FALSE(w.lookupButton()->isChecked());
    EXPECT_EQ(w.resultsText(), QStringLiteral(" ")); // cleared at the click, before any reply
    ASSERT_TRUE(waitForLineFeeds(w, 1));
    EXPECT_EQ(w.resultsText(), QStringLiteral(" \n") + reykjavik);
    ASSERT_TRUE(TestWindow::waitForWorkers());
    ASSERT_EQ(service.requests().size(), 1u);
    EXPECT_EQ(service.requests()[0].target,
              QByteArray("/maps/api/geocode/json?latlng=64.1466,-21.9426&sensor=true"));
    EXPECT_TRUE(w.lookupButton()->isEnabled());
}

TEST(SingleLookup, ReturnInEitherFieldLooksUp)
{
    for (const char *field : {controls::latitudeText, controls::longitudeText}) {
        SCOPED_TRACE(field);
        FakeGeocoder service;
        TestWindow w(optionsFor(service));
        w.latitude()->setText(QStringLiteral("64.1466"));
        w.longitude()->setText(QStringLiteral("-21.9426"));
        QTest::keyClick(w.find<QLineEdit>(field), Qt::Key_Return);
        ASSERT_TRUE(waitForLineFeeds(w, 1));
        ASSERT_TRUE(TestWindow::waitForWorkers());
        EXPECT_EQ(w.resultsText(), QStringLiteral(" \n") + reykjavik);
        EXPECT_EQ(service.requests().size(), 1u);
    }
}

// Twenty clicks before any reply; the replies come back in another order than the clicks, and the
// lines must be in the order the replies came back, each line once.
TEST(SingleLookup, OverlappingLookupsAppendInReturnOrder)
{
    const std::vector<std::vector<int>> orders = [] {
        std::vector<int> reversed(20), shuffled(20);
        for (int i = 0; i < 20; ++i)
            reversed[i] = 19 - i;
        std::iota(shuffled.begin(), shuffled.end(), 0);
        std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(20));
        return std::vector<std::vector<int>>{reversed, shuffled};
    }();
    for (const std::vector<int> &rank : orders) {
        ReplyGate gate;
        FakeGeocoder service;
        // Click i gets the rank[i]-th reply.
        service.setHandler([&](const QByteArray &target) {
            const QByteArray latlng = FakeGeocoder::latlngOf(target);
            const int i = latlng.left(latlng.indexOf(',')).toInt();
            gate.waitForTurn(rank.at(static_cast<std::size_t>(i)));
            return FakeGeocoder::postalCode(QStringLiteral("Z%1").arg(i));
        });
        TestWindow w(optionsFor(service));
        const ReplyGate::OpenAtEnd open(gate);
        for (int i = 0; i < 20; ++i)
            w.lookUp(QString::number(i), QStringLiteral("-%1").arg(i));
        ASSERT_TRUE(gate.waitForArrivals(20));
        EXPECT_EQ(w.resultsText(), QStringLiteral(" "));
        // One reply at a time, each once the line before it is in.
        for (int turn = 0; turn < 20; ++turn) {
            gate.allow(turn);
            ASSERT_TRUE(waitForLineFeeds(w, turn + 1));
        }
        ASSERT_TRUE(TestWindow::waitForWorkers());

        std::vector<int> byTurn(20);
        for (int i = 0; i < 20; ++i)
            byTurn[static_cast<std::size_t>(rank[static_cast<std::size_t>(i)])] = i;
        QString expected = QStringLiteral(" ");
        for (const int i : byTurn)
            expected += QStringLiteral("\nZ%1 <Lat:%1 Lon:-%1>").arg(i);
        EXPECT_EQ(w.resultsText(), expected);
        EXPECT_EQ(service.requests().size(), 20u);
    }
}

TEST(SingleLookup, ClickAfterAnEarlierLookupReplacesTheText)
{
    FakeGeocoder service;
    service.setReply("1,2", FakeGeocoder::postalCode(QStringLiteral("A1")));
    service.setReply("3,4", FakeGeocoder::postalCode(QStringLiteral("B2")));
    TestWindow w(optionsFor(service));
    w.lookUp(QStringLiteral("1"), QStringLiteral("2"));
    ASSERT_TRUE(waitForLineFeeds(w, 1));
    ASSERT_TRUE(TestWindow::waitForWorkers());
    w.lookUp(QStringLiteral("3"), QStringLiteral("4"));
    ASSERT_TRUE(waitForLineFeeds(w, 1));
    ASSERT_TRUE(TestWindow::waitForWorkers());
    EXPECT_EQ(w.resultsText(), QStringLiteral(" \nB2 <Lat:3 Lon:4>"));
}

TEST(SingleLookup, BothFieldsEmptyStillSendOneRequestAndAppendOneLine)
{
    FakeGeocoder service;
    TestWindow w(optionsFor(service));
    w.lookUp(QString(), QString());
    ASSERT_TRUE(waitForLineFeeds(w, 1));
    ASSERT_TRUE(TestWindow::waitForWorkers());
    EXPECT_EQ(w.resultsText(), QStringLiteral(" \n101 <Lat: Lon:>"));
    ASSERT_EQ(service.requests().size(), 1u);
    EXPECT_EQ(service.requests()[0].target, QByteArray("/maps/api/geocode/json?latlng=,&sensor=true"));
}

TEST(SingleLookup, PercentInTheReplyIsAppendedAndLoggedUnchanged)
{
    FakeGeocoder service;
    service.setDefaultReply(FakeGeocoder::postalCode(QStringLiteral("10%d %@ %s%%1")));
    TestWindow w(optionsFor(service));
    StderrCapture log;
    w.lookUp(QStringLiteral("1"), QStringLiteral("2"));
    ASSERT_TRUE(waitForLineFeeds(w, 1));
    ASSERT_TRUE(TestWindow::waitForWorkers());
    const QString expected = QStringLiteral(" \n10%d %@ %s%%1 <Lat:1 Lon:2>");
    EXPECT_EQ(w.resultsText(), expected);
    const QString logged = QString::fromUtf8(log.finish());
    EXPECT_TRUE(entriesPattern({expected}).match(logged).hasMatch()) << logged.toStdString();
}

// Every append writes one entry with the whole results text, not only the new line.
TEST(SingleLookup, EachAppendLogsTheWholeText)
{
    FakeGeocoder service;
    service.setReply("1,1", FakeGeocoder::postalCode(QStringLiteral("A1")));
    service.setReply("2,2", FakeGeocoder::postalCode(QStringLiteral("B2")));
    TestWindow w(optionsFor(service));
    StderrCapture log;
    w.lookUp(QStringLiteral("1"), QStringLiteral("1"));
    w.lookUp(QStringLiteral("2"), QStringLiteral("2"));
    ASSERT_TRUE(waitForLineFeeds(w, 2));
    ASSERT_TRUE(TestWindow::waitForWorkers());
    const QString logged = QString::fromUtf8(log.finish());
    // Whichever came back first is the first entry; the second holds both lines.
    const QString text = w.resultsText();
    const QStringList lines = text.split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 3);
    QStringList both{lines[1], lines[2]};
    both.sort();
    EXPECT_EQ(both, QStringList({QStringLiteral("A1 <Lat:1 Lon:1>"), QStringLiteral("B2 <Lat:2 Lon:2>")}));
    const QStringList entries{QStringLiteral(" \n") + lines[1], text};
    EXPECT_TRUE(entriesPattern(entries).match(logged).hasMatch()) << logged.toStdString();
}

// The results field is the only store: what the user typed before the reply stays.
TEST(SingleLookup, TextTypedBeforeTheReplyStaysAndTheLineComesAfterIt)
{
    FakeGeocoder service;
    service.setDefaultReply(delayed(FakeGeocoder::postalCode(QStringLiteral("101")), 300ms));
    TestWindow w(optionsFor(service));
    w.lookUp(QStringLiteral("64.1466"), QStringLiteral("-21.9426"));
    w.results()->moveCursor(QTextCursor::End);
    QTest::keyClicks(w.results(), QStringLiteral("typed by hand"));
    ASSERT_EQ(w.resultsText(), QStringLiteral(" typed by hand")) << "the reply came before the typing";
    ASSERT_TRUE(waitForLineFeeds(w, 1));
    ASSERT_TRUE(TestWindow::waitForWorkers());
    EXPECT_EQ(w.resultsText(), QStringLiteral(" typed by hand\n") + reykjavik);

    // And typing after one append is kept by the next, in the field and in what it logs.
    w.results()->moveCursor(QTextCursor::End);
    QTest::keyClicks(w.results(), QStringLiteral(" (home)"));
    StderrCapture log;
    platform::startWorker([&w] { w.delegate().parseJSONAdder({QStringLiteral("1"), QStringLiteral("2")}); });
    ASSERT_TRUE(waitForLineFeeds(w, 2));
    ASSERT_TRUE(TestWindow::waitForWorkers());
    const QString expected =
        QStringLiteral(" typed by hand\n") + reykjavik + QStringLiteral(" (home)\n101 <Lat:1 Lon:2>");
    EXPECT_EQ(w.resultsText(), expected);
    const QString logged = QString::fromUtf8(log.finish());
    EXPECT_TRUE(entriesPattern({expected}).match(logged).hasMatch()) << logged.toStdString();
}

// Ctrl+Z after the reply's line came in takes back the typing, not the line.
TEST(SingleLookup, CtrlZAfterTheReplyUndoesTheTypingAndKeepsTheLine)
{
    FakeGeocoder service;
    service.setDefaultReply(delayed(FakeGeocoder::postalCode(QStringLiteral("101")), 300ms));
    TestWindow w(optionsFor(service));
    w.lookUp(QStringLiteral("64.1466"), QStringLiteral("-21.9426"));
    w.results()->setFocus();
    w.results()->moveCursor(QTextCursor::End);
    QTest::keyClicks(w.results(), QStringLiteral("typed by hand"));
    ASSERT_EQ(w.resultsText(), QStringLiteral(" typed by hand")) << "the reply came before the typing";
    ASSERT_TRUE(waitForLineFeeds(w, 1));
    ASSERT_TRUE(TestWindow::waitForWorkers());

    QTest::keyClick(w.results(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(w.resultsText(), QStringLiteral(" \n") + reykjavik);
    QTest::keyClick(w.results(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(w.resultsText(), QStringLiteral(" \n") + reykjavik);
    // What a batch would count and save is the field's text after the undo.
    EXPECT_EQ(w.delegate().resultsField().text(), QStringLiteral(" \n") + reykjavik);
}

TEST(Window, ControlsCarryTheirAccessibleNames)
{
    FakeGeocoder service;
    TestWindow w(optionsFor(service));
    const std::vector<std::pair<const char *, QString>> table{
        {controls::latitudeText, QStringLiteral("Latitude")},
        {controls::longitudeText, QStringLiteral("Longitude")},
        {controls::lookupButton, QStringLiteral("Look up")},
        {controls::loadButton, QStringLiteral("Load")},
        {controls::executeButton, QStringLiteral("Convert")},
        {controls::zipcodes, QStringLiteral("Results")},
        {controls::progress, QStringLiteral("Progress")},
        {controls::statusLabel, w.status()->text()}, // the status line is named by its text
    };
    for (const auto &[name, accessible] : table) {
        SCOPED_TRACE(name);
        QWidget *control = w.find<QWidget>(name);
        ASSERT_NE(control, nullptr);
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(control);
        ASSERT_NE(iface, nullptr);
        EXPECT_EQ(iface->text(QAccessible::Name), accessible);
    }
    EXPECT_FALSE(w.status()->text().isEmpty());
}

// Each control that a mnemonic reaches has its own key, and the captions read as they should.
TEST(Window, CaptionsAndMnemonics)
{
    FakeGeocoder service;
    TestWindow w(optionsFor(service));
    const std::vector<std::pair<QPushButton *, QString>> captions{
        {w.lookupButton(), QStringLiteral("Look &up")},
        {w.loadButton(), QStringLiteral("Lo&ad\u2026")},
        {w.convertButton(), QStringLiteral("&Convert")},
    };
    for (const auto &[button, caption] : captions)
        EXPECT_EQ(button->text(), caption);

    QStringList texts;
    for (QPushButton *button : w.window()->findChildren<QPushButton *>())
        texts << button->text();
    for (QLabel *label : w.window()->findChildren<QLabel *>()) {
        if (label->buddy())
            texts << label->text();
    }
    for (QMenu *menu : w.window()->findChildren<QMenu *>())
        texts << menu->title();
    std::map<QChar, QString> owners;
    for (const QString &text : texts) {
        const qsizetype amp = text.indexOf(QLatin1Char('&'));
        ASSERT_GE(amp, 0) << text.toStdString() << " has no mnemonic";
        ASSERT_LT(amp + 1, text.size());
        const QChar key = text.at(amp + 1).toLower();
        const auto [at, inserted] = owners.emplace(key, text);
        EXPECT_TRUE(inserted) << text.toStdString() << " and " << at->second.toStdString() << " share Alt+"
                              << QString(key).toStdString();
    }
    EXPECT_EQ(owners.size(), 7u); // three buttons, two field captions, the File and Help menus
}

TEST(Window, LaunchHookMakesTheResultsFieldEditable)
{
    MarletAppDelegate delegate;
    std::unique_ptr<QMainWindow> window = loadMainWindow(delegate);
    ASSERT_NE(window, nullptr);
    window->show();
    auto *results = window->findChild<QPlainTextEdit *>(QString::fromLatin1(marlet::controls::zipcodes));
    ASSERT_NE(results, nullptr);
    EXPECT_EQ(delegate.zipcodes(), results);
    EXPECT_TRUE(results->isReadOnly()); // as the interface file has it
    delegate.applicationDidFinishLaunching();
    EXPECT_FALSE(results->isReadOnly());
    EXPECT_TRUE(results->isEnabled());
    QTest::keyClicks(results, QStringLiteral("mine"));
    EXPECT_EQ(results->toPlainText(), QStringLiteral("mine"));
    // Every outlet is connected to its control.
    EXPECT_EQ(delegate.window(), window.get());
    EXPECT_NE(delegate.latitudeText(), nullptr);
    EXPECT_NE(delegate.longitudeText(), nullptr);
    EXPECT_NE(delegate.loadButton(), nullptr);
    EXPECT_NE(delegate.executeButton(), nullptr);
    EXPECT_NE(delegate.progress(), nullptr);
    EXPECT_NE(delegate.statusLabel(), nullptr);
    EXPECT_NE(delegate.lookupButton(), nullptr);
}

// An outlet that nothing connects stays empty, and whatever is addressed to it does nothing.
TEST(Window, UnconnectedOutletsDoNothing)
{
    FakeGeocoder service;
    {
        MarletAppDelegate::Options options = optionsFor(service);
        int alerts = 0;
        options.alertPanel = [&alerts](QWidget *, const QString &, const QString &, const QString &) {
            ++alerts;
        };
        options.filePanel = [](QWidget *, const QString &, const QString &) {
            return std::optional<QString>();
        };
        MarletAppDelegate delegate(std::move(options));
        delegate.applicationDidFinishLaunching();
        delegate.parseIndividual(nullptr);
        delegate.openCSV(nullptr);
        delegate.executeConversion(nullptr);
        ASSERT_TRUE(TestWindow::waitForWorkers());
        platform::startWorker([&delegate] {
            delegate.parseJSONAdder({QStringLiteral("1"), QStringLiteral("2")});
        });
        ASSERT_TRUE(TestWindow::waitForWorkers());
        EXPECT_EQ(alerts, 1);
        ASSERT_EQ(service.requests().size(), 2u);
        EXPECT_EQ(service.requests()[0].target, QByteArray("/maps/api/geocode/json?latlng=,&sensor=true"));
    }
    service.clearRequests();
    {
        // The real window with the results field and the latitude field left out.
        TestWindow w(optionsFor(service));
        w.delegate().setZipcodes(nullptr);
        w.delegate().setLatitudeText(nullptr);
        w.lookUp(QStringLiteral("64.1466"), QStringLiteral("-21.9426"));
        ASSERT_TRUE(TestWindow::waitForWorkers());
        EXPECT_EQ(w.resultsText(), QString());
        ASSERT_EQ(service.requests().size(), 1u);
        EXPECT_EQ(service.requests()[0].target,
                  QByteArray("/maps/api/geocode/json?latlng=,-21.9426&sensor=true"));
    }
}

// A control that goes away while its lookup runs is like one never connected.
TEST(Window, ResultsFieldGoneBeforeTheReplyIsNoCrash)
{
    FakeGeocoder service;
    service.setDefaultReply(delayed(FakeGeocoder::postalCode(QStringLiteral("101")), 200ms));
    TestWindow w(optionsFor(service));
    w.lookUp(QStringLiteral("1"), QStringLiteral("2"));
    delete w.results();
    ASSERT_TRUE(TestWindow::waitForWorkers());
    EXPECT_EQ(w.delegate().zipcodes(), nullptr);
}

// Fifty lookups wait on the service side by side: no reply goes out before all fifty requests
// are in, then they all come back at once.
TEST(SingleLookup, FiftyLookupsAtOnceAgainstASlowServiceGiveFiftyLines)
{
    ReplyGate gate;
    FakeGeocoder service;
    service.setHandler([&](const QByteArray &) {
        gate.waitForTurn(0);
        return FakeGeocoder::postalCode(QStringLiteral("101"));
    });
    TestWindow w(optionsFor(service));
    const ReplyGate::OpenAtEnd open(gate);
    for (int i = 0; i < 50; ++i)
        w.lookUp(QString::number(i), QStringLiteral("0"));
    ASSERT_TRUE(gate.waitForArrivals(50)) << "the lookups did not run side by side";
    gate.allow(0);
    ASSERT_TRUE(waitForLineFeeds(w, 50, 30'000));
    ASSERT_TRUE(TestWindow::waitForWorkers());
    QStringList lines = w.resultsText().split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 51);
    EXPECT_EQ(lines.takeFirst(), QStringLiteral(" "));
    lines.sort();
    QStringList expected;
    for (int i = 0; i < 50; ++i)
        expected << QStringLiteral("101 <Lat:%1 Lon:0>").arg(i);
    expected.sort();
    EXPECT_EQ(lines, expected);
}
