// Batch runs in the real window: Load and Convert against the fake service, with the file panel and
// the alert answered by the test and HOME in a folder of its own.
#include "../gui/StderrCapture.h"
#include "FakeGeocoder.h"
#include "TestPrinting.h"
#include "TestWindow.h"
#include "platform/Widgets.h"
#include "text/LogForm.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPalette>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <vector>

using namespace marlet;
using namespace marlet::test;
using namespace std::chrono_literals;

namespace {

// The texts below are compared whole, so a changed wording in the window has to be changed here
// too.
const QString missingMessage =
    QStringLiteral("This file does not exist or you have not selected a file yet!");
const QString unreadableMessage = QStringLiteral("This file could not be read as UTF-8 text!");
const QString notLoaded = QStringLiteral("Status: Not Loaded");
const QString notSaved = QStringLiteral("Status: Could not save to Desktop");
const QString noPairs = QStringLiteral("Status: No coordinate lines in this file");
// Put in marlet.txt before runs that must leave the file alone; comparing all its bytes shows a
// truncation as well as a rewrite.
const QByteArray earlierOutput("an earlier result\nthat must survive\n");

// Colours are compared exactly, and QColor stores more than 8 bits a part, so the fractions are
// kept: 0.194 rounded to 49 of 255 would be another colour.
QColor darkGreen()
{
    return QColor::fromRgbF(0.194f, 0.5f, 0.0f, 1.0f);
}
QColor orange()
{
    return QColor::fromRgbF(1.0f, 0.5f, 0.0f, 1.0f);
}

// One line of the results without its newline: ("101", "1", "2") gives "101 <Lat:1 Lon:2>". arg()
// with three texts fills all places in one pass, so a "%2" inside a text is not replaced in turn.
QString line(const QString &code, const QString &lat, const QString &lon)
{
    return QStringLiteral("%1 <Lat:%2 Lon:%3>").arg(code, lat, lon);
}

// A short write counts as a failure too, so a test does not go on with half an input.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// No value means that the file could not be opened, which keeps a missing file apart from an empty
// one in comparisons.
std::optional<QByteArray> readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

// One call of the alert panel, recorded instead of shown.
struct Alert {
    QString title, message, button;
};

// What the window asked of the file panel on one click of Load.
struct PanelCall {
    QString startFolder, fileType;
};

// What the four controls that a run greys out looked like at one moment.
struct Controls {
    bool load, convert, lookup, results;
    // Both functions are false for a mixed state, so a check for noneEnabled() asks more than that
    // allEnabled() is false.
    bool allEnabled() const { return load && convert && lookup && results; }
    bool noneEnabled() const { return !load && !convert && !lookup && !results; }
};

// Runs the window against a fake service with HOME in a temporary folder. A test sets replies and
// files first, calls open(), then load() and convert() or convertAndWait(), and finally looks at
// the window, at the output file and at what the callbacks recorded. The callbacks hold `this`, so
// the window must be gone before the fixture's members are.
class BatchWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        // HOME is changed before any window exists, so the file panel's start and the Desktop are
        // already those of the temporary folder. The old values are saved first, for TearDown.
        ASSERT_TRUE(home_.isValid());
        savedHome_ = qgetenv("HOME");
        hadXdgConfig_ = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
        savedXdgConfig_ = qgetenv("XDG_CONFIG_HOME");
        qputenv("HOME", QFile::encodeName(home_.path()));
        // No user-dirs file of the real user may move the Desktop elsewhere.
        qunsetenv("XDG_CONFIG_HOME");
        ASSERT_TRUE(QDir(home_.path()).mkdir(QStringLiteral("Desktop")));
    }

    void TearDown() override
    {
        // The order matters: a worker stuck on a pipe is let go first, then the window is
        // destroyed, and only then are modes and environment put back, when no run can depend on
        // them any more.
        releaseFifos();
        window_.reset();
        // Let the temporary folder be removed whatever a test did to its modes.
        for (const QString &path : restoreModes_)
            QFile::setPermissions(path,
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        qputenv("HOME", savedHome_);
        if (hadXdgConfig_)
            qputenv("XDG_CONFIG_HOME", savedXdgConfig_);
    }

    // Without a pause the program's own stays in force; most tests pass 0 ms to run fast. A second
    // call in the same test replaces the window but keeps what was recorded so far.
    TestWindow &open(std::optional<std::chrono::milliseconds> pause = std::nullopt)
    {
        MarletAppDelegate::Options options;
        options.geocoder.baseAddress = service_.baseAddress();
        options.geocoder.key = key_;
        if (pause)
            options.pause = *pause;
        // Answers at once with what load() has put in `panelAnswer_`, so no dialog opens and no
        // test waits for a person.
        options.filePanel = [this](QWidget *, const QString &startFolder, const QString &fileType) {
            panelCalls_.push_back({startFolder, fileType});
            return panelAnswer_;
        };
        options.alertPanel = [this](QWidget *, const QString &title, const QString &message,
                                    const QString &button) {
            alerts_.push_back({title, message, button});
        };
        window_ = std::make_unique<TestWindow>(std::move(options));
        // Each change of the bar stores its value and the state of the controls at that moment, so
        // the two lists run in parallel. QProgressBar emits valueChanged only when the value
        // differs, so setting the same value again leaves no entry.
        QObject::connect(window_->progress(), &QProgressBar::valueChanged, [this](int value) {
            barValues_.push_back(value);
            barControls_.push_back(controls());
        });
        return *window_;
    }

    // Reads the present window, so open() must have been called.
    Controls controls()
    {
        return {window_->loadButton()->isEnabled(), window_->convertButton()->isEnabled(),
                window_->lookupButton()->isEnabled(), window_->results()->isEnabled()};
    }

    QString homePath(const QString &name) const { return home_.path() + QLatin1Char('/') + name; }
    QString desktop() const { return homePath(QStringLiteral("Desktop")); }
    QString output() const { return desktop() + QStringLiteral("/marlet.txt"); }

    // Writes an input file into the temporary home and returns its path. The check is an EXPECT
    // because gtest's ASSERT macros cannot be used in a function that returns a value.
    QString input(const QByteArray &bytes, const QString &name = QStringLiteral("input.csv"))
    {
        const QString path = homePath(name);
        EXPECT_TRUE(writeFile(path, bytes));
        return path;
    }

    // Clicks Load with the panel's answer prepared; no value stands for a cancelled panel.
    void load(const std::optional<QString> &path)
    {
        panelAnswer_ = path;
        QTest::mouseClick(window_->loadButton(), Qt::LeftButton);
    }

    void convert() { QTest::mouseClick(window_->convertButton(), Qt::LeftButton); }

    // The run has ended once its worker has: its last control step was waited for.
    void convertAndWait()
    {
        convert();
        // A time-out is a failure, but ASSERT leaves only this helper: the checks after the call
        // still run.
        ASSERT_TRUE(TestWindow::waitForWorkers(60'000));
    }

    QString statusText() { return window_->status()->text(); }
    // The colour is read from the palette, which is what the label draws its text with.
    QColor statusColour() { return window_->status()->palette().color(QPalette::WindowText); }

    // The latlng values as they were sent, still percent-encoded and in the order of arrival.
    std::vector<QByteArray> requestedPairs() const
    {
        std::vector<QByteArray> pairs;
        for (const RecordedRequest &r : service_.requests())
            pairs.push_back(FakeGeocoder::latlngOf(r.target));
        return pairs;
    }

    // The bar's values after the reset to 0: one per looked-up line, then full when short of it.
    std::vector<int> barSteps() const
    {
        // Zeros are dropped, but values of an earlier run in the same test stay unless
        // `barValues_` is cleared: a two-line file gives 0, 1, 2, 3 and from that the steps 1, 2,
        // 3.
        std::vector<int> steps;
        for (int v : barValues_) {
            if (v > 0)
                steps.push_back(v);
        }
        return steps;
    }

    // To be called before the mode is changed, so the folder can still be removed when an
    // assertion ends the test right after.
    void keepModeRestorable(const QString &path) { restoreModes_.push_back(path); }

    bool makeFifo(const QString &path)
    {
        // Noted before the pipe is made, so releaseFifos() knows every pipe a run could block on.
        fifos_.push_back(path);
        return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
    }

    // A run that blocked on a named pipe is let go, so a failing test still ends.
    void releaseFifos()
    {
        // A wait of 0 just asks whether the workers are done; the pipes are touched only when one
        // is still running.
        if (TestWindow::waitForWorkers(0))
            return;
        std::vector<int> readers;
        for (const QString &path : fifos_) {
            const QByteArray name = QFile::encodeName(path);
            // A waiting reader gets a writer that is gone at once, so it reads the end; a waiting
            // writer gets a reader that stays until the run is over, so its write succeeds.
            if (const int writer = ::open(name.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC); writer >= 0)
                ::close(writer);
            // A non-blocking open for reading succeeds at once even with no writer, while the open
            // for writing above fails unless somebody has the pipe open for reading.
            if (const int reader = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); reader >= 0)
                readers.push_back(reader);
        }
        // The readers stay open during this wait; closed earlier, they would make a writer's next
        // write fail.
        TestWindow::waitForWorkers(10'000);
        for (int fd : readers)
            ::close(fd);
    }

    // Stands in for the geocoding service; a pair without a reply of its own gets the postal code
    // 101, which the tests below rely on.
    FakeGeocoder service_;
    QByteArray key_; // the user's key, none unless a test sets one
    QTemporaryDir home_;
    // What the file panel returns at the next click of Load.
    std::optional<QString> panelAnswer_;
    std::vector<PanelCall> panelCalls_;
    std::vector<Alert> alerts_;
    std::vector<int> barValues_;
    std::vector<Controls> barControls_;
    // Declared after the service and the records its callbacks fill, so it is destroyed before
    // them.
    std::unique_ptr<TestWindow> window_;

private:
    QByteArray savedHome_;
    QByteArray savedXdgConfig_;
    // qgetenv gives an empty array both for an unset variable and for an empty one; the flag keeps
    // them apart, so an unset variable is not put back as an empty one.
    bool hadXdgConfig_ = false;
    std::vector<QString> restoreModes_;
    std::vector<QString> fifos_;
};

// The whole path of a normal run: pace, requests, results, file, bar, status and controls.
TEST_F(BatchWindow, TwoLineFileIsPacedSavedAndReported)
{
    service_.setReply("12.5,45.3", FakeGeocoder::postalCode(QStringLiteral("10115")));
    service_.setReply("13.1,44.0", FakeGeocoder::postalCode(QStringLiteral("20095")));
    TestWindow &w = open(); // the program's own 400 ms pause
    load(input("12.5,45.3\n13.1,44.0\n"));

    convert();
    const auto clicked = std::chrono::steady_clock::now();
    // Greyed out at the click, before the worker has done anything.
    EXPECT_TRUE(controls().noneEnabled());
    ASSERT_TRUE(TestWindow::waitForWorkers(30'000));

    // Every result has its newline in front, so the text starts with an empty line. That is why
    // two results are reported as 3 lines.
    const QString expected =
        QLatin1Char('\n') + line(QStringLiteral("10115"), QStringLiteral("12.5"), QStringLiteral("45.3")) +
        QLatin1Char('\n') + line(QStringLiteral("20095"), QStringLiteral("13.1"), QStringLiteral("44.0"));
    EXPECT_EQ(w.resultsText(), expected);
    EXPECT_EQ(readFile(output()), expected.toUtf8());

    // The file's two newlines split it into three pieces, the last one empty. The bar takes one
    // step for each pair and then goes from 2 to the maximum.
    EXPECT_EQ(w.progress()->maximum(), 3);
    EXPECT_EQ(barSteps(), (std::vector<int>{1, 2, 3}));
    for (const Controls &c : barControls_) {
        // The last value is left out, because this test does not fix whether the controls are
        // already back when the bar gets full.
        if (&c != &barControls_.back()) {
            EXPECT_TRUE(c.noneEnabled()); // every advance happens mid-run
        }
    }
    EXPECT_TRUE(controls().allEnabled());

    EXPECT_EQ(statusText(), QStringLiteral("Status: 3 lines saved to Desktop"));
    EXPECT_EQ(statusColour(), darkGreen());
    EXPECT_TRUE(alerts_.empty());

    const std::vector<RecordedRequest> requests = service_.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].target, QByteArray("/maps/api/geocode/json?latlng=12.5,45.3&sensor=true"));
    EXPECT_EQ(requests[1].target, QByteArray("/maps/api/geocode/json?latlng=13.1,44.0&sensor=true"));
    // The pause comes before each lookup, the first one included.
    EXPECT_GE(requests[0].at - clicked, 400ms);
    EXPECT_GE(requests[1].at - requests[0].at, 400ms);
    // One connection for the run, kept alive through the pause.
    EXPECT_EQ(requests[1].connection, requests[0].connection);
}

TEST_F(BatchWindow, CrLfEndingsCountInTheMaximumButNeverAdvanceTheBar)
{
    // Each "\r\n" counts as two newline characters, so four of them split the file into five
    // pieces. The empty ones are not looked up, and the bar goes from 2 straight to 5.
    TestWindow &w = open(0ms);
    load(input("12.5,45.3\r\n13.1,44.0\r\n"));
    convertAndWait();
    EXPECT_EQ(w.progress()->maximum(), 5);
    EXPECT_EQ(barSteps(), (std::vector<int>{1, 2, 5}));
    EXPECT_EQ(requestedPairs(), (std::vector<QByteArray>{"12.5,45.3", "13.1,44.0"}));
    EXPECT_EQ(statusText(), QStringLiteral("Status: 3 lines saved to Desktop"));
}

TEST_F(BatchWindow, LoadStartsInHomeForCsvAndCancelChangesNothing)
{
    TestWindow &w = open(0ms);
    const QString first = input("1,1\n");
    QDir(home_.path()).mkdir(QStringLiteral("sub"));
    // A different pair and a different folder, so the later checks can tell which choice was kept
    // and whether the panel's start moved.
    const QString second = input("2,2\n", QStringLiteral("sub/second.csv"));

    load(first);
    EXPECT_EQ(statusText(), QStringLiteral("Status: Successfully Loaded"));
    EXPECT_EQ(statusColour(), darkGreen());

    // A choice from a subfolder does not move the next panel's start.
    load(second);
    // The third click is cancelled; it still asks the panel, which is why three calls are
    // expected.
    load(std::nullopt);
    ASSERT_EQ(panelCalls_.size(), 3u);
    for (const PanelCall &call : panelCalls_) {
        EXPECT_EQ(call.startFolder, home_.path());
        EXPECT_EQ(call.fileType, QStringLiteral("csv"));
    }
    EXPECT_EQ(statusText(), QStringLiteral("Status: Successfully Loaded"));
    EXPECT_EQ(statusColour(), darkGreen());
    EXPECT_TRUE(w.loadButton()->isEnabled());

    // The cancel kept the second choice.
    convertAndWait();
    // Only the last confirmed file is looked up, not both.
    EXPECT_EQ(requestedPairs(), (std::vector<QByteArray>{"2,2"}));

    // A file that is empty, or gone by now, is still a confirmed choice.
    load(homePath(QStringLiteral("not-there.csv")));
    // Load does not report a file that is not there; that alert comes from Convert.
    EXPECT_EQ(statusText(), QStringLiteral("Status: Successfully Loaded"));
    EXPECT_EQ(statusColour(), darkGreen());
}

// ---- The input path is missing ------------------------------------------------------------

TEST_F(BatchWindow, NoFileOrAFileGoneGivesTheAlertAndNotLoaded)
{
    // Both ways to reach Convert without a file must look the same to the user.
    struct Case {
        const char *name;
        bool choose;
    };
    for (const Case c : {Case{"nothing chosen", false}, Case{"chosen then deleted", true}}) {
        SCOPED_TRACE(c.name);
        // Each case gets a new window, so no choice is carried over from the case before. The
        // records belong to the fixture and have to be cleared by hand.
        TestWindow &w = open(0ms);
        alerts_.clear();
        barValues_.clear();
        if (c.choose) {
            const QString path = input("1,1\n");
            load(path);
            ASSERT_TRUE(QFile::remove(path));
        } else {
            load(std::nullopt); // a cancelled panel
        }
        convertAndWait();

        ASSERT_EQ(alerts_.size(), 1u);
        EXPECT_EQ(alerts_[0].title, QStringLiteral("Problem..!"));
        EXPECT_EQ(alerts_[0].message, missingMessage);
        EXPECT_EQ(alerts_[0].button, QStringLiteral("Okay"));
        EXPECT_EQ(statusText(), notLoaded);
        EXPECT_EQ(statusColour(), orange());
        // The run stops before it saves, so no empty marlet.txt may appear.
        EXPECT_FALSE(QFileInfo::exists(output()));
        EXPECT_TRUE(controls().allEnabled());
        EXPECT_EQ(w.resultsText(), QString());
        EXPECT_TRUE(service_.requests().empty());
        EXPECT_TRUE(barValues_.empty()); // the bar keeps its value

        // The next confirmed choice turns the line back to green.
        load(input("1,1\n"));
        EXPECT_EQ(statusText(), QStringLiteral("Status: Successfully Loaded"));
        EXPECT_EQ(statusColour(), darkGreen());
    }
}

// ---- The input file exists but gives no text ------------------------------------------------

struct UnreadableCase {
    // `bytes` is written for the kinds Bytes and NoPermission; the other kinds put something else
    // at the path or, for Device, use one the system has.
    const char *name;
    QByteArray bytes;
    enum class Make { Bytes, Folder, NoPermission, NamedPipe, Device } make;
};

QByteArray binaryBytes()
{
    // 37 is odd, so in each round b * 37 runs through all 256 byte values, shifted by the round.
    // The 16384 bytes thus hold values that cannot occur in UTF-8, such as 0xFF.
    QByteArray bytes;
    for (int round = 0; round < 64; ++round) {
        for (int b = 0; b < 256; ++b)
            bytes.append(static_cast<char>((b * 37 + round) & 0xFF));
    }
    // The text is ten bytes long and replaces ten, so the length stays the same.
    bytes.replace(0, 10, "12.5,45.3\n"); // a readable start does not save the rest
    return bytes;
}

// gtest finds this by the argument's type and prints the name in messages, instead of the bytes of
// the struct.
void PrintTo(const UnreadableCase &c, std::ostream *os)
{
    *os << c.name;
}

// Adds a parameter to the fixture, so every case gets its own home, service and window.
class UnreadableInput : public BatchWindow, public ::testing::WithParamInterface<UnreadableCase> {};

// Whatever keeps the input from being read as text, the run must end with one alert, no request
// and the earlier output intact. For the pipe and the device, ending within convertAndWait()'s
// minute is itself part of the check.
TEST_P(UnreadableInput, AlertsAndKeepsTheEarlierOutput)
{
    const UnreadableCase &c = GetParam();
    ASSERT_TRUE(writeFile(output(), earlierOutput));
    TestWindow &w = open(0ms);
    const QString path = homePath(QStringLiteral("input.csv"));
    // The thing at the path has to exist before Load; only the permission case changes it
    // afterwards.
    if (c.make == UnreadableCase::Make::Folder) {
        ASSERT_TRUE(QDir(home_.path()).mkdir(QStringLiteral("input.csv")));
        load(path);
    } else if (c.make == UnreadableCase::Make::NamedPipe) {
        // Nobody ever writes to it: a read must not wait for a writer.
        ASSERT_TRUE(makeFifo(path));
        load(path);
    } else if (c.make == UnreadableCase::Make::Device) {
        // Endless: a read must not try to hold all of it.
        load(QStringLiteral("/dev/zero"));
    } else {
        ASSERT_TRUE(writeFile(path, c.bytes));
        load(path);
    }
    // The mode is noted first, then taken away, then tried out: a privileged user can read the
    // file all the same, and the case would prove nothing, so it is skipped.
    if (c.make == UnreadableCase::Make::NoPermission) {
        // Taken away between Load and Convert.
        keepModeRestorable(path);
        ASSERT_TRUE(QFile::setPermissions(path, {}));
        if (QFile probe(path); probe.open(QIODevice::ReadOnly))
            GTEST_SKIP() << "file modes do not stop this user from reading";
    }
    convertAndWait();

    // Exactly one alert, so a failure must not be reported twice.
    ASSERT_EQ(alerts_.size(), 1u);
    EXPECT_EQ(alerts_[0].title, QStringLiteral("Problem..!"));
    EXPECT_EQ(alerts_[0].message, unreadableMessage);
    EXPECT_EQ(alerts_[0].button, QStringLiteral("Okay"));
    EXPECT_EQ(statusText(), notLoaded);
    EXPECT_EQ(statusColour(), orange());
    // The output is opened for writing only after the input was read, or this text would be gone.
    EXPECT_EQ(readFile(output()), earlierOutput);
    EXPECT_TRUE(service_.requests().empty());
    EXPECT_TRUE(controls().allEnabled());
    EXPECT_EQ(w.resultsText(), QString());
}

// The text cases each break UTF-8 in another way: 0xE9 announces two more bytes but a comma
// follows, 0xC0 0xAE is an overlong form of ".", and 0xED 0xB0 0x80 encodes the surrogate U+DC00.
// Two of them hold a good line as well, which must not be looked up either.
INSTANTIATE_TEST_SUITE_P(
    Batch, UnreadableInput,
    ::testing::Values(
        UnreadableCase{"Latin1", QByteArray("caf\xE9,1\n12.5,45.3\n"), UnreadableCase::Make::Bytes},
        UnreadableCase{"OverlongUtf8", QByteArray("12.5,45.3\n\xC0\xAE\n"), UnreadableCase::Make::Bytes},
        UnreadableCase{"EncodedSurrogate", QByteArray("1,\xED\xB0\x80"), UnreadableCase::Make::Bytes},
        UnreadableCase{"Binary", binaryBytes(), UnreadableCase::Make::Bytes},
        UnreadableCase{"FolderInPlaceOfFile", QByteArray(), UnreadableCase::Make::Folder},
        UnreadableCase{"NoReadPermission", QByteArray("12.5,45.3\n"), UnreadableCase::Make::NoPermission},
        UnreadableCase{"NamedPipe", QByteArray(), UnreadableCase::Make::NamedPipe},
        UnreadableCase{"EndlessDevice", QByteArray(), UnreadableCase::Make::Device}),
    [](const ::testing::TestParamInfo<UnreadableCase> &param) { return std::string(param.param.name); });

// ---- The output cannot be written -----------------------------------------------------------

enum class OutputFault {
    // The first five faults are set up before the window opens.
    NoDesktop,
    ReadOnlyDesktop,
    OutputIsFolder,
    DesktopIsFile,
    OutputIsNamedPipe,
    // Nothing is wrong beforehand here: the file can be opened, and the write fails when it
    // reaches the size limit.
    WriteStopsPartWay
};

// Stands in for a full disk: writes past a few bytes fail with EFBIG instead of a signal.
class FileSizeLimit {
public:
    // The limit holds for the whole process and so reaches the worker thread too. Keep the
    // object's life short, since it stops every other file written meanwhile as well.
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        // Ignored before the limit is lowered, because the signal's default action would end the
        // test program.
        savedHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        // Only the soft limit is lowered; the hard one stays, so the destructor may raise it again
        // without privileges.
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        // The handler comes back after the limit, so no write can meet the low limit with the
        // default action in place.
        std::signal(SIGXFSZ, savedHandler_);
    }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

private:
    // The limit and the handler found at construction, put back by the destructor.
    rlimit saved_{};
    void (*savedHandler_)(int) = nullptr;
};

class UnwritableOutput : public BatchWindow, public ::testing::WithParamInterface<OutputFault> {};

// A failed save does not stop the lookups: the results are shown and the bar gets full, and only
// the status line tells of it, without an alert.
TEST_P(UnwritableOutput, IsReportedInOrangeAfterAFullRun)
{
    const OutputFault fault = GetParam();
    switch (fault) {
    case OutputFault::NoDesktop:
        ASSERT_TRUE(QDir(desktop()).removeRecursively());
        break;
    case OutputFault::ReadOnlyDesktop: {
        // Noted before the change, so TearDown can make the folder writable and have it removed.
        keepModeRestorable(desktop());
        ASSERT_TRUE(QFile::setPermissions(desktop(), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        // Tries the folder with a real write, since a privileged user is not held back by modes;
        // the probe is removed again and the case skipped.
        const QString probe = desktop() + QStringLiteral("/probe");
        if (writeFile(probe, "x")) {
            QFile::remove(probe);
            GTEST_SKIP() << "folder modes do not stop this user from writing";
        }
        break;
    }
    case OutputFault::OutputIsFolder:
        ASSERT_TRUE(QDir(desktop()).mkdir(QStringLiteral("marlet.txt")));
        break;
    case OutputFault::DesktopIsFile:
        // The folder SetUp made has to go first, to free the name for a plain file.
        ASSERT_TRUE(QDir(desktop()).removeRecursively());
        ASSERT_TRUE(writeFile(desktop(), "not a folder"));
        break;
    case OutputFault::OutputIsNamedPipe:
        // Nobody ever reads it: the write must not wait for a reader.
        ASSERT_TRUE(makeFifo(output()));
        break;
    case OutputFault::WriteStopsPartWay:
        break;
    }
    TestWindow &w = open(0ms);
    load(input("12.5,45.3\n"));
    {
        // The limit is set after the 10-byte input was written, which would not have fitted, and
        // goes at the end of this block, before the checks. The result takes 24 bytes, so a limit
        // of 8 stops it part way.
        std::optional<FileSizeLimit> limit;
        if (fault == OutputFault::WriteStopsPartWay)
            limit.emplace(8);
        convertAndWait();
    }

    EXPECT_EQ(statusText(), notSaved);
    EXPECT_EQ(statusColour(), orange());
    EXPECT_TRUE(alerts_.empty());
    EXPECT_EQ(w.resultsText(), QLatin1Char('\n') + line(QStringLiteral("101"), QStringLiteral("12.5"),
                                                        QStringLiteral("45.3")));
    EXPECT_EQ(requestedPairs(), (std::vector<QByteArray>{"12.5,45.3"}));
    // One pair and one newline make two pieces: a step for the pair, then the full bar.
    EXPECT_EQ(barSteps(), (std::vector<int>{1, 2}));
    EXPECT_TRUE(controls().allEnabled());
    if (fault == OutputFault::NoDesktop) {
        EXPECT_FALSE(QFileInfo::exists(desktop())); // never created
    }
    // The folder in the way must not be removed or replaced to make room for the file.
    if (fault == OutputFault::OutputIsFolder) {
        EXPECT_TRUE(QFileInfo(output()).isDir());
    }
}

INSTANTIATE_TEST_SUITE_P(Batch, UnwritableOutput,
                         ::testing::Values(OutputFault::NoDesktop, OutputFault::ReadOnlyDesktop,
                                           OutputFault::OutputIsFolder, OutputFault::DesktopIsFile,
                                           OutputFault::OutputIsNamedPipe, OutputFault::WriteStopsPartWay),
                         [](const ::testing::TestParamInfo<OutputFault> &param) {
                             // gtest allows letters, digits and underscores in these names, so
                             // each fault gets a word. A new enumerator needs a line here, or its
                             // name comes out empty.
                             switch (param.param) {
                             case OutputFault::NoDesktop:
                                 return std::string("NoDesktop");
                             case OutputFault::ReadOnlyDesktop:
                                 return std::string("ReadOnlyDesktop");
                             case OutputFault::OutputIsFolder:
                                 return std::string("OutputIsFolder");
                             case OutputFault::DesktopIsFile:
                                 return std::string("DesktopIsFile");
                             case OutputFault::OutputIsNamedPipe:
                                 return std::string("OutputIsNamedPipe");
                             case OutputFault::WriteStopsPartWay:
                                 return std::string("WriteStopsPartWay");
                             }
                             return std::string();
                         });

TEST_F(BatchWindow, TheUsersOwnDesktopFolderIsWhereTheOutputGoes)
{
    // SetUp has unset XDG_CONFIG_HOME, so the user-dirs file is looked for in .config under HOME,
    // and its $HOME is the temporary folder.
    QDir home(home_.path());
    ASSERT_TRUE(home.mkpath(QStringLiteral(".config")));
    ASSERT_TRUE(home.mkdir(QStringLiteral("Schreibtisch")));
    ASSERT_TRUE(writeFile(homePath(QStringLiteral(".config/user-dirs.dirs")),
                          "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"));
    TestWindow &w = open(0ms);
    load(input("1,1"));
    convertAndWait();
    // The file has no newline at its end: one pair, reported as 2 lines because of the newline in
    // front of the result.
    EXPECT_EQ(statusText(), QStringLiteral("Status: 2 lines saved to Desktop"));
    EXPECT_EQ(readFile(homePath(QStringLiteral("Schreibtisch/marlet.txt"))), w.resultsText().toUtf8());
    // The folder named Desktop still exists from SetUp, so this shows that the setting was
    // followed and not merely used as a fallback.
    EXPECT_FALSE(QFileInfo::exists(output()));
}

// ---- No thread for the run ------------------------------------------------------------------

// Threads of a stack size no system can map: the next thread cannot be made.
class NoNewThreads {
public:
    // Changes the process-wide defaults, which apply to every thread made without a stack size of
    // its own while the object lives. The size asked for is 2 to the power of 45 bytes, or 32 TiB.
    NoNewThreads()
    {
        ::pthread_getattr_default_np(&saved_);
        // Only a carrier for the size: the defaults are copied from it, so it can be destroyed
        // right away.
        pthread_attr_t huge;
        ::pthread_attr_init(&huge);
        ::pthread_attr_setstacksize(&huge, std::size_t(1) << 45);
        ::pthread_setattr_default_np(&huge);
        ::pthread_attr_destroy(&huge);
    }
    // Puts the old defaults back, so threads made afterwards start as usual.
    ~NoNewThreads()
    {
        ::pthread_setattr_default_np(&saved_);
        ::pthread_attr_destroy(&saved_);
    }
    NoNewThreads(const NoNewThreads &) = delete;
    NoNewThreads &operator=(const NoNewThreads &) = delete;

private:
    // The defaults found at construction.
    pthread_attr_t saved_{};
};

TEST_F(BatchWindow, ConvertWithoutAThreadLeavesTheControlsUsable)
{
    TestWindow &w = open(0ms);
    load(input("1,1\n"));
    {
        // Covers just the click, so the window and the service get their own threads before and
        // after it.
        const NoNewThreads none;
        convert();
    }
    ASSERT_TRUE(TestWindow::waitForWorkers());
    // A request shows that the run did start: some systems accept the huge stack, and then there
    // is nothing to test.
    if (!service_.requests().empty())
        GTEST_SKIP() << "this system still made the thread";
    // The click greys the controls out before the worker starts, so a failed start has to bring
    // them back.
    EXPECT_TRUE(controls().allEnabled());
    EXPECT_EQ(w.resultsText(), QString());
    EXPECT_FALSE(QFileInfo::exists(output()));
}

// ---- Runs one after another ----------------------------------------------------------------

TEST_F(BatchWindow, ASecondRunOverwritesTheOutputInPlace)
{
    TestWindow &w = open(0ms);
    // Three results first, so the second run's single one is shorter and leftovers would show at
    // the end of the file.
    load(input("1,1\n2,2\n3,3\n"));
    convertAndWait();
    EXPECT_EQ(statusText(), QStringLiteral("Status: 4 lines saved to Desktop"));

    load(input("4,4", QStringLiteral("second.csv")));
    convertAndWait();
    const QString expected =
        QLatin1Char('\n') + line(QStringLiteral("101"), QStringLiteral("4"), QStringLiteral("4"));
    EXPECT_EQ(w.resultsText(), expected);
    EXPECT_EQ(readFile(output()), expected.toUtf8()); // shorter than the first: nothing of it is left
    EXPECT_EQ(statusText(), QStringLiteral("Status: 2 lines saved to Desktop"));
    // "4,4" has no newline and is a single piece, so its one lookup already fills the bar.
    EXPECT_EQ(w.progress()->maximum(), 1);
    EXPECT_EQ(w.progress()->value(), 1);
}

TEST_F(BatchWindow, AFailedLookupGivesItsLineAndTheRunGoesOn)
{
    // An HTTP error for the middle pair, so lines before and after it show that the run went on.
    FakeReply broken;
    broken.status = 500;
    broken.body = "internal error";
    service_.setReply("2,2", broken);
    TestWindow &w = open(0ms);
    load(input("1,1\n2,2\n3,3"));
    convertAndWait();

    EXPECT_EQ(requestedPairs(), (std::vector<QByteArray>{"1,1", "2,2", "3,3"}));
    const QStringList lines = w.resultsText().split(QLatin1Char('\n'));
    // The newline in front makes the first part empty: three results give four parts.
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(lines[0], QString());
    EXPECT_EQ(lines[1], line(QStringLiteral("101"), QStringLiteral("1"), QStringLiteral("1")));
    // Only the start is compared, because the reason inside the brackets is not this test's
    // concern.
    EXPECT_TRUE(lines[2].startsWith(QStringLiteral("Lookup failed ("))) << lines[2].toStdString();
    EXPECT_EQ(lines[3], line(QStringLiteral("101"), QStringLiteral("3"), QStringLiteral("3")));
    // A failed lookup moves the bar like any other, and its line is counted in the status and
    // saved.
    EXPECT_EQ(barSteps(), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(statusText(), QStringLiteral("Status: 4 lines saved to Desktop"));
    EXPECT_EQ(statusColour(), darkGreen());
    EXPECT_EQ(readFile(output()), w.resultsText().toUtf8());
}

// With a key, the service has it on every request, and neither the results, the log nor marlet.txt
// ever shows it, whatever came back.
TEST_F(BatchWindow, AKeyedRunShowsTheKeyNowhere)
{
    // A made-up key with "+", "/" and "=", which have to be escaped in a query. The raw and the
    // escaped form therefore differ, and both are searched for below.
    const QByteArray secret = "AIza+Batch/Key=7";
    const QByteArray escaped = "AIza%2BBatch%2FKey%3D7";
    FakeReply denied;
    // The service repeats the key in its error message, as plain text.
    denied.body =
        R"({"status":"REQUEST_DENIED","error_message":"The API key )" + secret + R"( is not valid."})";
    // Redirects the pair 3,3 to its own address, so the request goes round until the limit on
    // redirects ends it. The escaped key is in the Location header.
    FakeReply loop;
    loop.status = 302;
    loop.headers.push_back({"Location", "/maps/api/geocode/json?latlng=3,3&sensor=true&key=" + escaped});
    service_.setReply("2,2", denied);
    service_.setReply("3,3", loop);
    // The key even comes back as a postal code, the one text that is normally shown unchanged.
    service_.setReply("4,4", FakeGeocoder::postalCode(QString::fromLatin1(secret)));
    key_ = secret;
    TestWindow &w = open(0ms);
    load(input("1,1\n2,2\n3,3\n4,4\n"));
    // Started before the run and finished after its worker, so it holds all that the run logs.
    StderrCapture log;
    convertAndWait();
    const QByteArray logged = log.finish();

    const std::vector<RecordedRequest> requests = service_.requests();
    // More than four are fine, since every redirect followed adds a request of its own.
    ASSERT_GE(requests.size(), 4u);
    for (const RecordedRequest &r : requests)
        EXPECT_TRUE(r.target.endsWith("&sensor=true&key=" + escaped)) << r.target.toStdString();
    const QStringList lines = w.resultsText().split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 5);
    EXPECT_EQ(lines[1], line(QStringLiteral("101"), QStringLiteral("1"), QStringLiteral("1")));
    EXPECT_EQ(lines[2], QStringLiteral(
                            "Lookup failed (REQUEST_DENIED: The API key [key] is not valid.) <Lat:2 Lon:2>"));
    EXPECT_EQ(lines[3], QStringLiteral("Lookup failed (Maximum (5) redirects followed) <Lat:3 Lon:3>"));
    // The key is replaced in a successful result too, not just in failures.
    EXPECT_EQ(lines[4], line(QStringLiteral("[key]"), QStringLiteral("4"), QStringLiteral("4")));
    EXPECT_EQ(logged.count(" marlet["), 4) << logged.toStdString(); // an entry a line, and nothing else
    const std::optional<QByteArray> saved = readFile(output());
    ASSERT_TRUE(saved);
    // All three places are searched in lower case, so a form with changed case, such as "%2b" for
    // "%2B", is found as well.
    for (const QByteArray &seen : {w.resultsText().toUtf8(), *saved, logged}) {
        EXPECT_FALSE(seen.toLower().contains(secret.toLower())) << seen.toStdString();
        EXPECT_FALSE(seen.toLower().contains(escaped.toLower())) << seen.toStdString();
    }
}

// ---- What a file holds ---------------------------------------------------------------------

struct ContentCase {
    const char *name;
    QByteArray bytes;
    // The pieces of the file, which is its newline characters plus one.
    int maximum;
    std::vector<QByteArray> requested;              // latlng values as sent, in order
    std::vector<std::pair<QString, QString>> pairs; // the looked-up texts, for the saved lines
};

void PrintTo(const ContentCase &c, std::ostream *os)
{
    *os << c.name;
}

// Gives each file content a run of its own with a fresh home and service.
class FileContent : public BatchWindow, public ::testing::WithParamInterface<ContentCase> {};

TEST_P(FileContent, LooksUpExactlyThePairsAndSavesTheirLines)
{
    const ContentCase &c = GetParam();
    // An older output is already there, so the comparison below also shows that it was replaced as
    // a whole.
    ASSERT_TRUE(writeFile(output(), earlierOutput));
    TestWindow &w = open(0ms);
    load(input(c.bytes));
    convertAndWait();

    EXPECT_TRUE(alerts_.empty());
    EXPECT_EQ(requestedPairs(), c.requested);
    // Built up from the pairs as read: the service answers 101 to each, and the texts must come
    // back without being trimmed or changed.
    QString expected;
    for (const auto &[lat, lon] : c.pairs)
        expected += QLatin1Char('\n') + line(QStringLiteral("101"), lat, lon);
    // The results text as the program holds it: the document draws a few characters otherwise.
    EXPECT_EQ(w.delegate().resultsField().text(), expected);
    EXPECT_EQ(readFile(output()), expected.toUtf8());

    EXPECT_EQ(w.progress()->maximum(), c.maximum);
    // One step for each pair, then a jump to the maximum unless the last pair has reached it: one
    // pair in eight pieces gives 1 and 8.
    std::vector<int> steps;
    for (int i = 1; i <= static_cast<int>(c.pairs.size()); ++i)
        steps.push_back(i);
    if (steps.empty() || steps.back() != c.maximum)
        steps.push_back(c.maximum);
    EXPECT_EQ(barSteps(), steps);

    // The newline in front of the first result adds one line to the count.
    EXPECT_EQ(statusText(),
              QStringLiteral("Status: %1 lines saved to Desktop").arg(static_cast<int>(c.pairs.size()) + 1));
    EXPECT_EQ(statusColour(), darkGreen());
    EXPECT_TRUE(controls().allEnabled());
}

QString s(const char *text)
{
    return QString::fromUtf8(text);
}
// A C string ends at its first NUL, so the NUL is put between two parts: ("1", "") gives "1"
// followed by a NUL, and ("", "") a NUL alone.
QString withNul(const char *before, const char *after)
{
    return QString::fromUtf8(before) + QChar(u'\0') + QString::fromUtf8(after);
}

// A piece is looked up when it has exactly one comma, even with an empty side or with words for
// numbers. In the case of mixed newlines, nine newline characters give ten pieces, as "\r\n"
// counts twice. Literals are split after some hex escapes, because "\x85" directly before "7"
// would read the digit as part of the number. The NUL case states its length of 15, or the array
// would end at the first NUL.
INSTANTIATE_TEST_SUITE_P(
    Batch, FileContent,
    ::testing::Values(
        ContentCase{"SkippedPieces",
                    QByteArray("\n1,2,3\n   \nno comma\n12.5,45.3\n\n,,\n"),
                    8,
                    {"12.5,45.3"},
                    {{s("12.5"), s("45.3")}}},
        ContentCase{"PairsAsTyped",
                    QByteArray(",45.3\n 12.5 , 45.3 \n\"1\",\"2\"\nlatitude,longitude\n"),
                    5,
                    {",45.3", "%2012.5%20,%2045.3%20", "%221%22,%222%22", "latitude,longitude"},
                    {{s(""), s("45.3")},
                     {s(" 12.5 "), s(" 45.3 ")},
                     {s("\"1\""), s("\"2\"")},
                     {s("latitude"), s("longitude")}}},
        ContentCase{"ByteOrderMark",
                    QByteArray("\xEF\xBB\xBF"
                               "12.5,45.3\n"),
                    2,
                    {"12.5,45.3"},
                    {{s("12.5"), s("45.3")}}},
        ContentCase{"EveryNewlineCharacterMixed",
                    QByteArray("1,1\n2,2\v3,3\f4,4\r5,5\r\n6,6\xC2\x85"
                               "7,7\xE2\x80\xA8"
                               "8,8\xE2\x80\xA9"),
                    10,
                    {"1,1", "2,2", "3,3", "4,4", "5,5", "6,6", "7,7", "8,8"},
                    {{s("1"), s("1")},
                     {s("2"), s("2")},
                     {s("3"), s("3")},
                     {s("4"), s("4")},
                     {s("5"), s("5")},
                     {s("6"), s("6")},
                     {s("7"), s("7")},
                     {s("8"), s("8")}}},
        // Saved as read, though the field shows a no-break space as a space and U+FDD0 as a break.
        ContentCase{"CharactersTheFieldDrawsOtherwise",
                    QByteArray("12.5\xC2\xA0,45.3\n2,\xEF\xB7\x90\n"),
                    3,
                    {"12.5%C2%A0,45.3", "2,%EF%B7%90"},
                    {{s("12.5\u00A0"), s("45.3")}, {s("2"), s("\uFDD0")}}},
        ContentCase{
            "NulBytes",
            QByteArray("1\0,2\n\0\n3,4\0\n\0,\0", 15),
            4,
            {"1%00,2", "3,4%00", "%00,%00"},
            {{withNul("1", ""), s("2")}, {s("3"), withNul("4", "")}, {withNul("", ""), withNul("", "")}}}),
    [](const ::testing::TestParamInfo<ContentCase> &param) { return std::string(param.param.name); });

// A file with no pair to look up, as one laid out another way is: the run ends with the bar full
// and the controls back, the last marlet.txt untouched, and says so in orange.
struct NoPairCase {
    // Becomes part of the test's name, so it has to be made of letters and digits.
    const char *name;
    QByteArray bytes;
};

void PrintTo(const NoPairCase &c, std::ostream *os)
{
    *os << c.name;
}

// A fixture of its own, because these files expect the earlier output to stay, where those of
// FileContent expect it replaced.
class NoPairFile : public BatchWindow, public ::testing::WithParamInterface<NoPairCase> {};

TEST_P(NoPairFile, KeepsTheEarlierOutputAndSaysSoInOrange)
{
    // Without an earlier file, a run that saved an empty result would be harder to tell from one
    // that saved nothing.
    ASSERT_TRUE(writeFile(output(), earlierOutput));
    TestWindow &w = open(0ms);
    load(input(GetParam().bytes));
    convertAndWait();

    EXPECT_TRUE(service_.requests().empty());
    EXPECT_TRUE(alerts_.empty());
    EXPECT_EQ(readFile(output()), earlierOutput);
    EXPECT_EQ(statusText(), noPairs);
    EXPECT_EQ(statusColour(), orange());
    EXPECT_EQ(w.resultsText(), QString());
    // Compared with the maximum and not with a number, since the files differ in their count of
    // pieces.
    EXPECT_EQ(w.progress()->value(), w.progress()->maximum());
    EXPECT_TRUE(controls().allEnabled());

    // The next file with pairs saves as ever.
    load(input("12.5,45.3\n", QStringLiteral("pairs.csv")));
    convertAndWait();
    // The run without pairs must leave nothing behind: the same window now replaces the output it
    // kept before.
    EXPECT_EQ(readFile(output()), (QLatin1Char('\n') + line(QStringLiteral("101"), QStringLiteral("12.5"),
                                                            QStringLiteral("45.3")))
                                      .toUtf8());
    EXPECT_EQ(statusText(), QStringLiteral("Status: 2 lines saved to Desktop"));
    EXPECT_EQ(statusColour(), darkGreen());
}

// No line here has exactly one comma: the semicolon and tab files have none, and the lines with an
// id have two. The last two cases have no text at all.
INSTANTIATE_TEST_SUITE_P(
    Batch, NoPairFile,
    ::testing::Values(NoPairCase{"Semicolons", "lat;lon\n64.1466;-21.9426\n48.8566;2.3522\n"},
                      NoPairCase{"Tabs", "64.1466\t-21.9426\n48.8566\t2.3522\n"},
                      NoPairCase{"AnIdColumn", "id,lat,lon\n1,64.1466,-21.9426\n2,48.8566,2.3522\n"},
                      NoPairCase{"EmptyFile", ""}, NoPairCase{"BlankLines", "\n\r\n\n"}),
    [](const ::testing::TestParamInfo<NoPairCase> &param) { return std::string(param.param.name); });

// ---- What the service sends reaches the log harmless -----------------------------------------

// A JSON string of the text: controls and the C1 range as \u escapes, as a service sends them.
QByteArray jsonString(const QString &text)
{
    QByteArray json = "\"";
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x20 || u == 0x7F || (u >= 0x80 && u <= 0x9F) || u == u'"' || u == u'\\')
            json += QStringLiteral("\\u%1").arg(int(u), 4, 16, QLatin1Char('0')).toLatin1();
        else
            json += QString(c).toUtf8();
    }
    return json + '"';
}

TEST_F(BatchWindow, ControlCharactersFromTheServiceNeverReachTheTerminal)
{
    // Each text is sent once as the service would send it and must come out in two ways: unchanged
    // in the results and the file, made visible in the log.
    struct Case {
        const char *name;
        QString text;
        // The two kinds of reply reach the results by different ways, so both are tried.
        bool asFailureReason; // the service's error message rather than a postal code
    };
    const Case cases[] = {
        {"clear screen", QStringLiteral("\x1b[2J\x1b[H101"), false},
        {"window title", QStringLiteral("\x1b]0;owned\a101"), false},
        {"bell", QStringLiteral("\a101\a"), false},
        {"seven-bit CSI asking for a report", QStringLiteral("\x1b[6n"), false},
        {"eight-bit CSI", QStringLiteral("\u009b2J\u009b6n"), false},
        {"DEL", QStringLiteral("10\x7f\x7f1"), false},
        {"NUL", QStringLiteral("10") + QChar(u'\0') + QStringLiteral("1"), false},
        {"all in a failure reason", QStringLiteral("\x1b[2J\x1b]0;owned\a\u009b6n\x7f") + QChar(u'\0'), true},
    };
    QByteArray file;
    QString expected;
    // The index serves as latitude and longitude, so each case has a pair of its own, "0,0", "1,1"
    // and so on, to which its reply is tied.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case &c = cases[i];
        const QString n = QString::number(i);
        FakeReply reply;
        reply.body =
            c.asFailureReason
                ? R"({"results":[],"status":"REQUEST_DENIED","error_message":)" + jsonString(c.text) + "}"
                : R"({"results":[{"address_components":[{"long_name":)" + jsonString(c.text) +
                      R"(,"types":["postal_code"]}]}],"status":"OK"})";
        service_.setReply((n + QLatin1Char(',') + n).toUtf8(), reply);
        file += (n + QLatin1Char(',') + n + QLatin1Char('\n')).toUtf8();
        // The expected text keeps the control characters, because the results are not altered; %1
        // stands twice in the pattern, and both places get the same number.
        expected +=
            QLatin1Char('\n') +
            (c.asFailureReason ? QStringLiteral("Lookup failed (REQUEST_DENIED: %1)").arg(c.text) : c.text) +
            QStringLiteral(" <Lat:%1 Lon:%1>").arg(n);
    }
    TestWindow &w = open(0ms);
    load(input(file));
    StderrCapture log;
    convertAndWait();
    const QByteArray logged = log.finish();

    // Taken from the program's own text and not from the drawn document, which may show such
    // characters in another way.
    EXPECT_EQ(w.delegate().resultsField().text(), expected);
    EXPECT_EQ(readFile(output()), expected.toUtf8());
    for (const char raw : {'\x1b', '\a', '\x7f', '\0'})
        EXPECT_FALSE(logged.contains(raw)) << "raw byte " << int(raw);
    // The UTF-8 form of U+009B, the eight-bit CSI. Both bytes are searched for together, since
    // 0x9B alone can be part of a harmless character.
    EXPECT_FALSE(logged.contains("\xC2\x9B"));
    // Each line's entry is there, the last one with the whole text.
    EXPECT_EQ(logged.count("marlet["), qsizetype(std::size(cases)));
    // The last entry holds the results of the whole run, not just the last line, so comparing the
    // end of the log covers every case at once.
    EXPECT_TRUE(logged.endsWith(text::logForm(expected) + '\n'));
    // The escape byte is written out as a backslash and "x1b", so the entry still tells what the
    // service sent.
    EXPECT_TRUE(logged.contains(R"(\x1b[2J\x1b[H101 <Lat:0 Lon:0>)"));
    EXPECT_TRUE(logged.contains(R"(\u009b2J\u009b6n <Lat:4 Lon:4>)"));
}

// ---- Files of hostile size -----------------------------------------------------------------

TEST_F(BatchWindow, AFiftyMegabyteLineWithoutACommaIsSkipped)
{
    // Lets the test show that a huge but useless file does not cost the user the last result.
    ASSERT_TRUE(writeFile(output(), earlierOutput));
    TestWindow &w = open(); // the real pause: a skipped piece must not wait
    load(input(QByteArray(50 * 1024 * 1024, '7')));
    convertAndWait();
    EXPECT_TRUE(service_.requests().empty());
    // Without a newline the 50 MB are one single piece; it is not looked up, so the bar's only
    // step is the one at the end.
    EXPECT_EQ(w.progress()->maximum(), 1);
    EXPECT_EQ(barSteps(), (std::vector<int>{1}));
    EXPECT_EQ(readFile(output()), earlierOutput);
    EXPECT_EQ(statusText(), noPairs);
}

TEST_F(BatchWindow, AMillionLinesWithoutACommaAreSkippedWithoutPause)
{
    constexpr int lineCount = 1'000'000;
    QByteArray bytes;
    // Five bytes are the longest line, "12.5\n", so the array does not have to grow while it is
    // filled.
    bytes.reserve(lineCount * 5 + 64);
    for (int i = 0; i < lineCount; ++i) {
        // The three pairs are the first line, the middle one and the last, so a run that stops
        // early or loses its place among the skipped lines is noticed.
        if (i == 0)
            bytes += "1,1\n";
        else if (i == lineCount / 2)
            bytes += "2,2\n";
        else if (i == lineCount - 1)
            bytes += "3,3\n";
        else
            bytes += "12.5\n";
    }
    TestWindow &w = open(); // at 400 ms a piece this would take days; the wait below allows a minute
    load(input(bytes));
    convertAndWait();
    EXPECT_EQ(requestedPairs(), (std::vector<QByteArray>{"1,1", "2,2", "3,3"}));
    // The newline at the end of the last line adds an empty piece to the million.
    EXPECT_EQ(w.progress()->maximum(), lineCount + 1);
    // Skipped lines do not move the bar one by one: it shows the three lookups and then jumps to
    // the end, which also spares the window a million updates.
    EXPECT_EQ(barSteps(), (std::vector<int>{1, 2, 3, lineCount + 1}));
    EXPECT_EQ(statusText(), QStringLiteral("Status: 4 lines saved to Desktop"));
}

} // namespace
