// The results field's append and the log entry it writes: the field ends with exactly the joined
// text, and each entry is exactly the UTF-8 of the whole text after that append.
#include "../gui/StderrCapture.h"
#include "TestWindow.h"

#include "geocode/Results.h"
#include "platform/FramePacer.h"
#include "platform/Log.h"
#include "platform/ResultsField.h"
#include "platform/Widgets.h"

#include <QRegularExpression>
#include <QScrollBar>

#include <gtest/gtest.h>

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
    QStringList logged; // each entry's text, as UTF-16 before its conversion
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
                      // logged, counted and saved, keeps the character the line came with.
                      AppendCase{"CarriageReturn",
                                 QString(),
                                 {QStringLiteral("a\rb"), QStringLiteral("c")},
                                 QStringLiteral("\na\rb\nc"),
                                 {QStringLiteral("\na\rb"), QStringLiteral("\na\rb\nc")},
                                 QStringLiteral("\na\nb\nc")},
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

QRegularExpression entry(const QByteArray &text)
{
    return QRegularExpression(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} marlet\\[\\d+:\\d+\\] ") +
        QRegularExpression::escape(QString::fromUtf8(text)) + QStringLiteral("\n$"));
}

TEST(LogEntry, Utf8TextIsOneEntryAsItCame)
{
    const QByteArray text = "a\nb %s 京都";
    StderrCapture capture;
    platform::logUtf8(text);
    const QByteArray written = capture.finish();
    EXPECT_TRUE(entry(text).match(QString::fromUtf8(written)).hasMatch()) << written.toStdString();
}

TEST(LogEntry, LongTextIsWrittenWhole)
{
    const QString text = QStringLiteral("\n2000 <Lat:-33.8675 Lon:151.2070>").repeated(40'000);
    StderrCapture capture;
    platform::logUtf8(text.toUtf8());
    platform::logUtf8(text.toUtf8());
    const QByteArray written = capture.finish();
    EXPECT_EQ(written.count('\n'), 2 * 40'000 + 2);
    EXPECT_TRUE(written.endsWith("151.2070>\n"));
    EXPECT_EQ(written.size(), 2 * (platform::logPrefix().size() + text.toUtf8().size() + 1));
}

} // namespace
