// Quitting the application while its workers wait on a slow service, run a batch or hold the
// alert open, or while the file panel is open: the process must end at once with status 0 and print nothing but log entries.
#include "FakeGeocoder.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#ifndef MARLET_QUIT_PROBE
#error "MARLET_QUIT_PROBE must name the probe program"
#endif

inline void PrintTo(const QStringList &lines, std::ostream *out)
{
    for (const QString &line : lines)
        *out << "\n  " << line.toStdString();
}

using namespace marlet::test;
using namespace std::chrono_literals;

namespace {

struct QuitCase {
    const char *scenario;
    const char *quitBy;
    bool slowService;        // every reply held back far longer than the test runs
    std::size_t requestsFirst; // requests the service must have seen before the quit
    bool waitForDialog;      // the alert or the file panel is open at the quit
};

std::ostream &operator<<(std::ostream &out, const QuitCase &c)
{
    return out << c.scenario << " / " << c.quitBy;
}

class Quit : public ::testing::TestWithParam<QuitCase> {};

bool waitForLine(QProcess &process, const QByteArray &line, int timeoutMs = 10'000)
{
    QByteArray seen;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs) {
        seen += process.readAllStandardOutput();
        if (seen.split('\n').contains(line))
            return true;
        if (process.state() != QProcess::Running)
            return false;
        process.waitForReadyRead(50);
    }
    return false;
}

// Standard error may hold log entries (whose texts are result lines) and nothing else. Without a
// display the offscreen platform adds one warning of its own when the window is shown.
QStringList unexpectedErrorLines(const QByteArray &stderrBytes, bool offscreen)
{
    static const QRegularExpression allowed(QStringLiteral(
        R"(\A(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} marlet\[\d+:\d+\] )?( |[^ ]+ <Lat:[^ ]* Lon:[^ ]*>)?\z)"));
    QStringList unexpected;
    for (const QString &line : QString::fromUtf8(stderrBytes).split(QLatin1Char('\n'))) {
        if (offscreen && line == QLatin1String("This plugin does not support propagateSizeHints()"))
            continue;
        if (!allowed.match(line).hasMatch())
            unexpected << line;
    }
    return unexpected;
}

} // namespace

TEST_P(Quit, ExitsAtOnceWithStatusZeroAndPrintsOnlyTheLog)
{
    const QuitCase &c = GetParam();
    FakeGeocoder service;
    if (c.slowService) {
        FakeReply slow = FakeGeocoder::postalCode(QStringLiteral("101"));
        slow.delay = 60s;
        service.setDefaultReply(slow);
    }
    QTemporaryDir home;
    QTemporaryDir runtime; // private, so Qt has nothing to warn about
    ASSERT_TRUE(home.isValid() && runtime.isValid());
    ASSERT_TRUE(QDir(home.path()).mkdir(QStringLiteral("Desktop")));
    QFile::setPermissions(runtime.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QString csv = home.filePath(QStringLiteral("many.csv"));
    {
        QFile file(csv);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        for (int i = 0; i < 500; ++i)
            file.write(QByteArray::number(i) + ",-" + QByteArray::number(i) + "\n");
    }

    const bool offscreen = qEnvironmentVariableIsEmpty("MARLET_TEST_ON_DISPLAY");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    if (offscreen)
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    else
        environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    for (const char *proxy : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        environment.remove(QString::fromLatin1(proxy));

    QProcess probe;
    probe.setProcessEnvironment(environment);
    probe.start(QStringLiteral(MARLET_QUIT_PROBE),
                {QString::fromLatin1(c.scenario), QString::fromLatin1(c.quitBy),
                 QString::fromLatin1(service.baseAddress()), csv});
    ASSERT_TRUE(probe.waitForStarted(10'000));
    ASSERT_TRUE(waitForLine(probe, "ready")) << probe.readAllStandardError().toStdString();
    if (c.waitForDialog) {
        ASSERT_TRUE(waitForLine(probe, "dialog"));
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return service.requests().size() >= c.requestsFirst; }, 10'000));

    QElapsedTimer sinceQuit;
    sinceQuit.start();
    probe.write("quit\n");
    const bool finished = probe.waitForFinished(10'000);
    const qint64 elapsedMs = sinceQuit.elapsed();
    if (!finished) {
        probe.kill();
        probe.waitForFinished();
    }
    ASSERT_TRUE(finished) << "still running 10 s after the quit";
    EXPECT_EQ(probe.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(probe.exitCode(), 0);
    EXPECT_LT(elapsedMs, 1000) << "the exit waited for something";
    RecordProperty("exit_ms", static_cast<int>(elapsedMs));
    EXPECT_EQ(unexpectedErrorLines(probe.readAllStandardError(), offscreen), QStringList());
    if (c.slowService) {
        EXPECT_EQ(service.requests().size(), c.requestsFirst) << "a lookup ran after the quit";
    }
}

INSTANTIATE_TEST_SUITE_P(
    WhileWorking, Quit,
    ::testing::Values(QuitCase{"idle", "quit", false, 0, false}, QuitCase{"idle", "close", false, 0, false},
                      QuitCase{"lookup", "quit", true, 1, false}, QuitCase{"lookup", "keys", true, 1, false},
                      QuitCase{"lookup", "close", true, 1, false}, QuitCase{"lookups", "action", true, 20, false},
                      QuitCase{"batch", "keys", false, 5, false}, QuitCase{"batch", "quit", true, 1, false},
                      QuitCase{"alert", "quit", false, 0, true}, QuitCase{"alert", "action", false, 0, true},
                      QuitCase{"panel", "quit", false, 0, true}),
    [](const ::testing::TestParamInfo<QuitCase> &row) {
        return std::string(row.param.scenario) + "_" + row.param.quitBy + (row.param.slowService ? "_slow" : "");
    });
