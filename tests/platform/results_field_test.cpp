// The results field's append and the log entry it writes: the field ends with exactly the joined
// text, and each entry is exactly the whole text after that append, in the log's form.
#include "../gui/StderrCapture.h"
#include "TestPrinting.h"
#include "TestWindow.h"

#include "geocode/Results.h"
#include "platform/FramePacer.h"
#include "platform/Log.h"
#include "platform/ResultsField.h"
#include "platform/Widgets.h"
#include "text/LogForm.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <unistd.h>

using namespace marlet;
using namespace marlet::test;

namespace {

// The field's model on the real window's widget, as the controller holds it (the controller's own
// is taken off the widget, so the test's changes are the program's and the keys the user's).
struct Field {
    explicit Field(TestWindow &w)
    {
        w.delegate().setZipcodes(nullptr);
        field.attach(w.results());
    }
    explicit Field(std::nullptr_t) {}
    platform::FramePacer pacer;
    platform::ResultsField field{pacer};
};

struct AppendCase {
    const char *name;
    QString start;      // set by the program before the appends
    QStringList lines;  // appended one after the other
    QString expected;   // the field's text at the end
    QStringList logged; // each entry's text, as UTF-16 before its conversion to UTF-8
    QString shown = {}; // what the document shows, when it draws a character differently
};

class AppendResultsLine : public ::testing::TestWithParam<AppendCase> {};

TEST_P(AppendResultsLine, FieldHoldsTheJoinedTextAndEachEntryTheWholeText)
{
    const AppendCase &c = GetParam();
    TestWindow w(MarletAppDelegate::Options{});
    Field f(w);
    f.field.setText(c.start);
    QList<QByteArray> entries;
    for (const QString &line : c.lines)
        f.field.appendTail(geocode::appendedTail(line),
                           [&](QByteArrayView utf8) { entries.append(utf8.toByteArray()); });
    EXPECT_EQ(w.resultsText(), c.shown.isNull() ? c.expected : c.shown);
    EXPECT_EQ(f.field.text(), c.expected);
    ASSERT_EQ(entries.size(), c.logged.size());
    for (qsizetype i = 0; i < entries.size(); ++i)
        EXPECT_EQ(entries[i], c.logged[i].toUtf8()) << "entry " << i;
}

const QString lone = QString(QChar(0xD800));

INSTANTIATE_TEST_SUITE_P(
    Cases, AppendResultsLine,
    ::testing::Values(AppendCase{"BatchStart",
                                 QString(),
                                 {QStringLiteral("A"), QStringLiteral("B")},
                                 QStringLiteral("\nA\nB"),
                                 {QStringLiteral("\nA"), QStringLiteral("\nA\nB")}},
                      AppendCase{"SingleLookupStartAndPercent",
                                 QStringLiteral(" "),
                                 {QStringLiteral("10%d %@ <Lat:1 Lon:2>")},
                                 QStringLiteral(" \n10%d %@ <Lat:1 Lon:2>"),
                                 {QStringLiteral(" \n10%d %@ <Lat:1 Lon:2>")}},
                      AppendCase{"OutsideAscii",
                                 QStringLiteral(" "),
                                 {QStringLiteral("603-8361 京都 \U0001F600")},
                                 QStringLiteral(" \n603-8361 京都 \U0001F600"),
                                 {QStringLiteral(" \n603-8361 京都 \U0001F600")}},
                      // The document draws a carriage return as a line break; the results text, what is
                      // counted and saved, keeps the character the line came with, and the log
                      // shows it.
                      AppendCase{"CarriageReturn",
                                 QString(),
                                 {QStringLiteral("a\rb"), QStringLiteral("c")},
                                 QStringLiteral("\na\rb\nc"),
                                 {QStringLiteral("\na\\x0db"), QStringLiteral("\na\\x0db\nc")},
                                 QStringLiteral("\na\nb\nc")},
                      // The log form of the start is made once, the lines' forms joined to it.
                      AppendCase{"ControlsBeforeAndInTheLines",
                                 QStringLiteral("\x1b[2J"),
                                 {QStringLiteral("\u009b1m"), QStringLiteral("\\")},
                                 QStringLiteral("\x1b[2J\n\u009b1m\n\\"),
                                 {QStringLiteral("\\x1b[2J\n\\u009b1m"),
                                  QStringLiteral("\\x1b[2J\n\\u009b1m\n\\\\")}},
                      // A no-break space reads back from the document as a plain space.
                      AppendCase{"NoBreakSpace",
                                 QStringLiteral(" "),
                                 {QStringLiteral("1\u00A02 <Lat:1 Lon:2>")},
                                 QStringLiteral(" \n1\u00A02 <Lat:1 Lon:2>"),
                                 {QStringLiteral(" \n1\u00A02 <Lat:1 Lon:2>")},
                                 QStringLiteral(" \n1 2 <Lat:1 Lon:2>")},
                      // A lone surrogate is written as every UTF-8 edge of the program writes it.
                      AppendCase{"LoneSurrogate",
                                 QStringLiteral("x") + lone,
                                 {QStringLiteral("y") + lone},
                                 QStringLiteral("x") + lone + QStringLiteral("\ny") + lone,
                                 {QStringLiteral("x") + lone + QStringLiteral("\ny") + lone}}),
    [](const ::testing::TestParamInfo<AppendCase> &caseInfo) { return std::string(caseInfo.param.name); });

TEST(AppendResultsLineField, TypingAndClearingBetweenAppendsAreRead)
{
    TestWindow w(MarletAppDelegate::Options{});
    Field f(w);
    f.field.setText(QStringLiteral(" "));
    QList<QByteArray> entries;
    const auto log = [&](QByteArrayView utf8) { entries.append(utf8.toByteArray()); };
    f.field.appendTail(geocode::appendedTail(QStringLiteral("A")), log);
    w.results()->moveCursor(QTextCursor::End);
    QTest::keyClicks(w.results(), QStringLiteral(" typed"));
    f.field.appendTail(geocode::appendedTail(QStringLiteral("B")), log);
    EXPECT_EQ(w.resultsText(), QStringLiteral(" \nA typed\nB"));
    f.field.setText(QString());
    f.field.appendTail(geocode::appendedTail(QStringLiteral("C")), log);
    EXPECT_EQ(w.resultsText(), QStringLiteral("\nC"));
    EXPECT_EQ(entries, QList<QByteArray>({" \nA", " \nA typed\nB", "\nC"}));
}

TEST(AppendResultsLineField, NoFieldReadsAsEmptyAndStillLogs)
{
    Field f(nullptr);
    QList<QByteArray> entries;
    f.field.setText(QStringLiteral("gone"));
    f.field.appendTail(geocode::appendedTail(QStringLiteral("A")),
                       [&](QByteArrayView utf8) { entries.append(utf8.toByteArray()); });
    EXPECT_EQ(entries, QList<QByteArray>({"\nA"}));
    EXPECT_EQ(f.field.text(), QString());
}

// Repaints are held for a frame at most; values and texts change at once.
TEST(AppendResultsLineField, HeldRepaintsComeBack)
{
    TestWindow w(MarletAppDelegate::Options{});
    Field f(w);
    platform::ProgressBar bar(f.pacer);
    bar.attach(w.progress());
    f.field.setText(QString());
    for (int i = 0; i < 200; ++i)
        f.field.appendTail(geocode::appendedTail(QStringLiteral("line %1").arg(i)), [](QByteArrayView) {});
    bar.setMaximum(10);
    bar.setValue(3);
    EXPECT_EQ(w.progress()->value(), 3);
    EXPECT_EQ(w.resultsText().count(QLatin1Char('\n')), 200);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return w.progress()->updatesEnabled() && w.results()->verticalScrollBar()->updatesEnabled() &&
                   w.results()->horizontalScrollBar()->updatesEnabled();
        },
        1000));
}

// ---- Undo: the user's edits, never the program's text ---------------------------------------

void press(QWidget *widget, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QTest::keyClick(widget, key, modifiers);
}

void undo(QWidget *widget)
{
    press(widget, Qt::Key_Z, Qt::ControlModifier);
}

void redo(QWidget *widget)
{
    press(widget, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
}

void append(platform::ResultsField &field, const QString &line)
{
    field.appendTail(geocode::appendedTail(line), [](QByteArrayView) {});
}

TEST(ResultsFieldUndo, CtrlZAfterAnAppendTakesBackTheTypingAndKeepsTheLine)
{
    TestWindow w(MarletAppDelegate::Options{});
    Field f(w);
    f.field.setText(QStringLiteral(" "));
    w.results()->setFocus();
    w.results()->moveCursor(QTextCursor::End);
    QTest::keyClicks(w.results(), QStringLiteral("note"));
    append(f.field, QStringLiteral("101 <Lat:1 Lon:2>"));
    ASSERT_EQ(w.resultsText(), QStringLiteral(" note\n101 <Lat:1 Lon:2>"));

    undo(w.results());
    EXPECT_EQ(w.resultsText(), QStringLiteral(" \n101 <Lat:1 Lon:2>"));
    EXPECT_EQ(f.field.text(), w.resultsText());
    undo(w.results()); // the program's text is nothing to undo
    EXPECT_EQ(w.resultsText(), QStringLiteral(" \n101 <Lat:1 Lon:2>"));
    redo(w.results());
    EXPECT_EQ(w.resultsText(), QStringLiteral(" note\n101 <Lat:1 Lon:2>"));
    EXPECT_EQ(f.field.text(), w.resultsText());
}

TEST(ResultsFieldUndo, TheProgramsChangesLeaveNothingToUndo)
{
    TestWindow w(MarletAppDelegate::Options{});
    Field f(w);
    w.results()->setFocus();
    f.field.setText(QString());
    for (const char *line : {"A", "B", "C"})
        append(f.field, QString::fromLatin1(line));
    undo(w.results());
    EXPECT_EQ(w.resultsText(), QStringLiteral("\nA\nB\nC"));
    EXPECT_FALSE(w.results()->document()->isUndoAvailable());
}

// Each run of typing or deleting is one step, as in Qt's own editors; an append ends a run.
TEST(ResultsFieldUndo, RunsOfTypingAndDeletingAreStepsAcrossAppends)
{
    TestWindow w(MarletAppDelegate::Options{});
    Field f(w);
    f.field.setText(QStringLiteral(" "));
    append(f.field, QStringLiteral("first"));
    w.results()->setFocus();
    w.results()->moveCursor(QTextCursor::End);
    QTest::keyClicks(w.results(), QStringLiteral(" one"));
    append(f.field, QStringLiteral("second"));
    w.results()->moveCursor(QTextCursor::End);
    QTest::keyClicks(w.results(), QStringLiteral(" two"));
    for (int i = 0; i < 3; ++i)
        press(w.results(), Qt::Key_Backspace);
    append(f.field, QStringLiteral("third"));
    ASSERT_EQ(w.resultsText(), QStringLiteral(" \nfirst one\nsecond \nthird"));

    undo(w.results());
    EXPECT_EQ(w.resultsText(), QStringLiteral(" \nfirst one\nsecond two\nthird"));
    undo(w.results());
    EXPECT_EQ(w.resultsText(), QStringLiteral(" \nfirst one\nsecond\nthird"));
    undo(w.results());
    EXPECT_EQ(w.resultsText(), QStringLiteral(" \nfirst\nsecond\nthird"));
    redo(w.results());
    EXPECT_EQ(w.resultsText(), QStringLiteral(" \nfirst one\nsecond\nthird"));
    // New typing drops what could be redone.
    w.results()->moveCursor(QTextCursor::End);
    QTest::keyClicks(w.results(), QStringLiteral("!"));
    redo(w.results());
    EXPECT_EQ(w.resultsText(), QStringLiteral(" \nfirst one\nsecond\nthird!"));
}

// Typing on at the same place after an append is a new step: the append ended the run, so Ctrl+Z
// takes back only what was typed since.
TEST(ResultsFieldUndo, AnAppendEndsTheRunOfTyping)
{
    TestWindow w(MarletAppDelegate::Options{});
    Field f(w);
    f.field.setText(QStringLiteral(" "));
    append(f.field, QStringLiteral("first"));
    w.results()->setFocus();
    QTextCursor cursor = w.results()->textCursor();
    cursor.setPosition(1); // after the blank, before the first line
    w.results()->setTextCursor(cursor);
    QTest::keyClicks(w.results(), QStringLiteral("ab"));
    append(f.field, QStringLiteral("second"));
    QTest::keyClicks(w.results(), QStringLiteral("cd"));
    ASSERT_EQ(w.resultsText(), QStringLiteral(" abcd\nfirst\nsecond"));

    undo(w.results());
    EXPECT_EQ(w.resultsText(), QStringLiteral(" ab\nfirst\nsecond"));
    undo(w.results());
    EXPECT_EQ(w.resultsText(), QStringLiteral(" \nfirst\nsecond"));
}

// Greyed out, the field keeps no copy of its text; typing before and after stays undoable.
TEST(ResultsFieldUndo, TypingAroundAGreyedOutSpellIsUndoable)
{
    TestWindow w(MarletAppDelegate::Options{});
    Field f(w);
    f.field.setText(QStringLiteral(" "));
    w.results()->setFocus();
    w.results()->moveCursor(QTextCursor::End);
    QTest::keyClicks(w.results(), QStringLiteral("a"));
    f.field.setEnabled(false);
    append(f.field, QStringLiteral("one"));
    append(f.field, QStringLiteral("two"));
    f.field.setEnabled(true);
    w.results()->setFocus();
    w.results()->moveCursor(QTextCursor::End);
    press(w.results(), Qt::Key_Backspace);
    ASSERT_EQ(w.resultsText(), QStringLiteral(" a\none\ntw"));
    undo(w.results());
    EXPECT_EQ(w.resultsText(), QStringLiteral(" a\none\ntwo"));
    undo(w.results());
    EXPECT_EQ(w.resultsText(), QStringLiteral(" \none\ntwo"));
}

TEST(ResultsFieldUndo, NewTextFromTheProgramEndsTheHistory)
{
    TestWindow w(MarletAppDelegate::Options{});
    Field f(w);
    f.field.setText(QStringLiteral(" "));
    w.results()->setFocus();
    w.results()->moveCursor(QTextCursor::End);
    QTest::keyClicks(w.results(), QStringLiteral("typed"));
    f.field.setText(QStringLiteral(" "));
    undo(w.results());
    EXPECT_EQ(w.resultsText(), QStringLiteral(" "));
}

// A selection typed over, with a line break in it, comes back whole.
TEST(ResultsFieldUndo, ReplacedSelectionAcrossLinesComesBack)
{
    TestWindow w(MarletAppDelegate::Options{});
    Field f(w);
    f.field.setText(QStringLiteral(" "));
    append(f.field, QStringLiteral("ab"));
    append(f.field, QStringLiteral("cd"));
    w.results()->setFocus();
    QTextCursor cursor = w.results()->textCursor();
    cursor.setPosition(3);                          // after " \na"
    cursor.setPosition(6, QTextCursor::KeepAnchor); // before "d"
    w.results()->setTextCursor(cursor);
    QTest::keyClicks(w.results(), QStringLiteral("X"));
    append(f.field, QStringLiteral("ef"));
    ASSERT_EQ(w.resultsText(), QStringLiteral(" \naXd\nef"));
    undo(w.results());
    EXPECT_EQ(w.resultsText(), QStringLiteral(" \nab\ncd\nef"));
}

// Nothing a text holds can act on a terminal, and every escape reads apart from the text.
TEST(LogForm, ControlCharactersAreWrittenVisibly)
{
    const std::pair<QString, QByteArray> cases[] = {
        {QStringLiteral("\x1b[2J\x1b]0;title\a"), R"(\x1b[2J\x1b]0;title\x07)"},
        {QStringLiteral("\u009b31m and \x1b[31m"), R"(\u009b31m and \x1b[31m)"},
        {QString(QChar(u'\0')) + QStringLiteral("\x7f\r\b\v\f\x1f"), R"(\x00\x7f\x0d\x08\x0b\x0c\x1f)"},
        {QStringLiteral("\u0080\u0085\u009f"), R"(\u0080\u0085\u009f)"},
        // Kept: line feed, tab, every character from U+00A0 up, and the text around the controls.
        {QStringLiteral("a\tb\nc \u00a0\u00bf\u00c2 \u4eac\u90fd \U0001F600"),
         "a\tb\nc \xC2\xA0\xC2\xBF\xC3\x82 \xE4\xBA\xAC\xE9\x83\xBD \xF0\x9F\x98\x80"},
        // A backslash of the text is doubled, so "\x1b" typed as four characters stays four.
        {QStringLiteral("\\x1b \\"), R"(\\x1b \\)"},
        {QString(), QByteArray()},
    };
    for (const auto &[text, formed] : cases) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(text::logForm(text), formed);
        // Joined forms are the form of the joined text.
        QByteArray joined = text::logForm(text);
        text::appendLogForm(joined, text);
        EXPECT_EQ(joined, text::logForm(text + text));
    }
}

QRegularExpression entry(const QByteArray &text)
{
    return QRegularExpression(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} marlet\\[\\d+:\\d+\\] ") +
        QRegularExpression::escape(QString::fromUtf8(text)) + QStringLiteral("\n$"));
}

TEST(LogEntry, TextIsOneEntryInItsLogForm)
{
    const QString text = QStringLiteral("a\nb %s \u4eac\u90fd \x1b[2J");
    StderrCapture capture;
    platform::logText(text);
    const QByteArray written = capture.finish();
    EXPECT_TRUE(
        entry("a\nb %s \xE4\xBA\xAC\xE9\x83\xBD \\x1b[2J").match(QString::fromUtf8(written)).hasMatch())
        << written.toStdString();
}

TEST(LogEntry, LongTextIsWrittenWhole)
{
    const QByteArray text = QByteArray("\n2000 <Lat:-33.8675 Lon:151.2070>").repeated(40'000);
    StderrCapture capture;
    platform::writeLogEntry(text);
    platform::writeLogEntry(text);
    const QByteArray written = capture.finish();
    EXPECT_EQ(written.count('\n'), 2 * 40'000 + 2);
    EXPECT_TRUE(written.endsWith("151.2070>\n"));
    EXPECT_EQ(written.size(), 2 * (platform::logPrefix().size() + text.size() + 1));
}

// Entries written from several threads at once each arrive whole, one after another.
TEST(LogEntry, EntriesFromSeveralThreadsAtOnceStayWhole)
{
    constexpr int threads = 8;
    constexpr int entriesEach = 200;
    const auto length = [](int thread) { return 3000 + 700 * thread; };
    StderrCapture capture;
    std::atomic<bool> go{false};
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t) {
        writers.emplace_back([&, t] {
            const QByteArray text(length(t), char('a' + t));
            while (!go.load())
                std::this_thread::yield();
            for (int i = 0; i < entriesEach; ++i)
                platform::writeLogEntry(text);
        });
    }
    go = true;
    for (std::thread &writer : writers)
        writer.join();
    QList<QByteArray> lines = capture.finish().split('\n');
    ASSERT_EQ(lines.takeLast(), QByteArray());
    ASSERT_EQ(lines.size(), threads * entriesEach);
    const QRegularExpression shape(
        QStringLiteral(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} marlet\[\d+:\d+\] (([a-h])\2*)$)"));
    std::vector<int> seen(threads);
    for (const QByteArray &line : lines) {
        const QRegularExpressionMatch match = shape.match(QString::fromLatin1(line));
        ASSERT_TRUE(match.hasMatch()) << line.left(120).toStdString();
        const int t = match.captured(2).at(0).unicode() - u'a';
        ASSERT_EQ(match.capturedLength(1), length(t));
        ++seen[static_cast<std::size_t>(t)];
    }
    EXPECT_EQ(seen, std::vector<int>(threads, entriesEach));
}

// Standard error is a full pipe and a signal interrupts the write part-way: the rest follows, and
// the entry arrives whole.
TEST(LogEntry, EntryCutShortBySignalOnAFullPipeArrivesWhole)
{
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    std::fflush(stderr);
    const int savedStderr = ::dup(STDERR_FILENO);
    ::dup2(ends[1], STDERR_FILENO);
    ::close(ends[1]);
    struct sigaction interrupt {
    }, saved{};
    interrupt.sa_handler = [](int) {};
    sigemptyset(&interrupt.sa_mask);
    interrupt.sa_flags = 0; // no SA_RESTART: the blocked write returns what it has written so far
    ::sigaction(SIGUSR1, &interrupt, &saved);

    const QByteArray text(1 << 20, 'x');
    std::atomic<bool> done{false};
    std::thread writer([&] {
        platform::writeLogEntry(text);
        done = true;
    });
    const int capacity = ::fcntl(ends[0], F_GETPIPE_SZ);
    const auto pipeFull = [&] {
        int waiting = 0;
        return ::ioctl(ends[0], FIONREAD, &waiting) == 0 && waiting >= capacity;
    };
    for (int i = 0; i < 5000 && !pipeFull(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const bool wasFull = pipeFull();
    ::pthread_kill(writer.native_handle(), SIGUSR1);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));

    ::fcntl(ends[0], F_SETFL, O_NONBLOCK);
    QByteArray arrived;
    char buffer[65536];
    // Bounded: a writer that never finishes fails the test here, and the closed pipe ends its write.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        const ssize_t n = ::read(ends[0], buffer, sizeof buffer);
        if (n > 0) {
            arrived.append(buffer, n);
        } else if (done.load()) {
            break;
        } else if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "the log entry was still being written after 60 s";
            ::close(ends[0]);
            ends[0] = -1;
            break;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    writer.join();
    ::dup2(savedStderr, STDERR_FILENO);
    ::close(savedStderr);
    for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) > 0;)
        arrived.append(buffer, n);
    ::close(ends[0]);
    ::sigaction(SIGUSR1, &saved, nullptr);

    ASSERT_TRUE(wasFull);
    EXPECT_EQ(arrived.size(), platform::logPrefix().size() + text.size() + 1);
    EXPECT_TRUE(arrived.endsWith('x' + QByteArray("\n")));
    EXPECT_EQ(arrived.count('\n'), 1);
}

// The time stamp is the user's local time, as the time zone gives it.
TEST(LogEntry, TimeStampIsLocalTime)
{
    const QByteArray savedZone = qgetenv("TZ");
    const bool hadZone = qEnvironmentVariableIsSet("TZ");
    // POSIX zones need no zone files: five and a half hours east, seven west.
    for (const auto &[zone, eastSeconds] : {std::pair{"IST-5:30", 19800}, std::pair{"MST7", -25200}}) {
        SCOPED_TRACE(zone);
        qputenv("TZ", zone);
        ::tzset();
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        const QByteArray prefix = platform::logPrefix();
        QDateTime stamped = QDateTime::fromString(QString::fromLatin1(prefix.left(19)),
                                                  QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        stamped.setTimeZone(QTimeZone::utc());
        EXPECT_LE(std::abs(stamped.toSecsSinceEpoch() - (now + eastSeconds)), 2) << prefix.toStdString();
    }
    if (hadZone)
        qputenv("TZ", savedZone);
    else
        qunsetenv("TZ");
    ::tzset();
}

} // namespace
