// Quitting the application while its workers wait on a slow service, run a batch or hold the
// alert open, or while the file panel is open: the process must end at once with status 0 and print nothing
// but log entries.
#include "FakeGeocoder.h"
#include "TestPrinting.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <ostream>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#ifndef MARLET_QUIT_PROBE
#error "MARLET_QUIT_PROBE must name the probe program"
#endif

using namespace marlet::test;
using namespace std::chrono_literals;

namespace {

// One row of the table. The first two fields go to the probe as they stand, as its first two
// arguments.
struct QuitCase {
    const char *scenario;
    const char *quitBy;
    bool slowService;          // every reply held back far longer than the test runs
    // For a slow service this is also the exact total after the exit, so it must equal the number
    // of requests the scenario can have open at once.
    std::size_t requestsFirst; // requests the service must have seen before the quit
    bool waitForDialog;        // the alert or the file panel is open at the quit
};

// Lets GoogleTest show a failing row as text such as "batch / keys" instead of the bytes of the
// struct.
std::ostream &operator<<(std::ostream &out, const QuitCase &c)
{
    return out << c.scenario << " / " << c.quitBy;
}

class Quit : public ::testing::TestWithParam<QuitCase> {};

// The probe as a child process. Started with posix_spawn rather than QProcess: ThreadSanitizer's
// runtime cannot follow the clone() that QProcess forks with.
class Probe {
public:
    // A failed pipe or spawn leaves pid_ at -1, so the caller must check started() before waiting
    // on the probe.
    Probe(const QStringList &arguments, const QStringList &environment, const QString &stderrPath)
    {
        int in[2], out[2];
        // Close-on-exec keeps the raw pipe ends out of the child. Only the copies that adddup2
        // makes on descriptors 0 and 1 survive the exec, since duplicates don't inherit the flag.
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        const QByteArray errPath = QFile::encodeName(stderrPath);
        // A file rather than a third pipe: the probe can't block on a full pipe that nobody reads,
        // and the text can still be read after it has ended.
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.constData(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::vector<QByteArray> argBytes{QFile::encodeName(QStringLiteral(MARLET_QUIT_PROBE))};
        for (const QString &argument : arguments)
            argBytes.push_back(argument.toLocal8Bit());
        std::vector<QByteArray> envBytes;
        for (const QString &entry : environment)
            envBytes.push_back(entry.toLocal8Bit());
        // These arrays hold pointers into argBytes and envBytes, which must stay alive and
        // unchanged until posix_spawn has returned. Both need a null pointer at the end.
        std::vector<char *> argv, envp;
        for (QByteArray &a : argBytes)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        for (QByteArray &e : envBytes)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        // With the parent's copy of out[1] closed, reading fromChild_ gives end of file once the
        // probe is gone, which is how waitForLine notices an early death.
        toChild_ = in[1];
        fromChild_ = out[0];
    }
    ~Probe()
    {
        // waitForExit sets pid_ to -1 once it has reaped the child, so a process id that the
        // system may have given out again is not killed here. A probe still running is killed and
        // reaped, leaving no zombie.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        for (int fd : {toChild_, fromChild_}) {
            if (fd >= 0)
                ::close(fd);
        }
    }
    Probe(const Probe &) = delete;
    Probe &operator=(const Probe &) = delete;

    bool started() const { return pid_ > 0; }

    // Waits for one whole line on the probe's standard output.
    bool waitForLine(const QByteArray &line, int timeoutMs = 10'000)
    {
        QElapsedTimer timer;
        timer.start();
        // output_ keeps everything read so far. If "ready" and "dialog" arrive in one read, the
        // later wait for "dialog" succeeds without reading again.
        while (!output_.split('\n').contains(line)) {
            const qint64 left = timeoutMs - timer.elapsed();
            if (left <= 0)
                return false;
            pollfd readable{fromChild_, POLLIN, 0};
            // Waits in slices of at most 50 ms: with 120 ms left it polls for 50, with 30 ms left
            // for 30. A hang-up also wakes poll, and the read then returns 0.
            if (::poll(&readable, 1, static_cast<int>(std::min<qint64>(left, 50))) > 0) {
                char buffer[256];
                const ssize_t n = ::read(fromChild_, buffer, sizeof buffer);
                if (n <= 0)
                    return false;
                output_.append(buffer, n);
            }
        }
        return true;
    }

    // The negation counts as a use of the result; with GCC a plain cast to void would not quiet
    // the unused-result warning.
    void write(const char *text) { (void)!::write(toChild_, text, std::strlen(text)); }

    // The wait status once the probe has ended within the time, else nothing.
    std::optional<int> waitForExit(int timeoutMs)
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < timeoutMs) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                // The child is reaped and its id is no longer ours, so the destructor must not
                // signal it.
                pid_ = -1;
                return status;
            }
            std::this_thread::sleep_for(1ms);
        }
        return std::nullopt;
    }

private:
    pid_t pid_ = -1;
    int toChild_ = -1;
    int fromChild_ = -1;
    QByteArray output_;
};

// Standard error may hold log entries (whose texts are result lines) and nothing else. Without a
// display the offscreen platform adds one warning of its own when the window is shown.
QStringList unexpectedErrorLines(const QByteArray &stderrBytes, bool offscreen)
{
    // Both parts are optional because one entry can span lines. The text " \n101 <Lat:0 Lon:2>"
    // gives a first line of prefix and single space, then "101 <Lat:0 Lon:2>" without a prefix.
    // The empty piece after the last line feed matches too.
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
        // Far beyond the 10 s allowed for the exit, so a probe that waited for its workers would
        // fail the test rather than pass late.
        slow.delay = 60s;
        service.setDefaultReply(slow);
    }
    QTemporaryDir home;
    QTemporaryDir runtime; // private, so Qt has nothing to warn about
    ASSERT_TRUE(home.isValid() && runtime.isValid());
    ASSERT_TRUE(QDir(home.path()).mkdir(QStringLiteral("Desktop")));
    QFile::setPermissions(runtime.path(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QString csv = home.filePath(QStringLiteral("many.csv"));
    {
        // The inner block closes the file, and so flushes it, before the probe can read it. Row 7
        // is "7,-7".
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
    // A proxy set in the tester's environment could draw the probe's requests away from the fake
    // service.
    for (const char *proxy :
         {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        environment.remove(QString::fromLatin1(proxy));

    const QString stderrPath = home.filePath(QStringLiteral("probe.err"));
    // Declared after the service and the directories, so it is destroyed first: a probe still
    // running is killed before they go away. The CSV path is passed in every case, but the alert
    // scenario never clicks Load.
    Probe probe({QString::fromLatin1(c.scenario), QString::fromLatin1(c.quitBy),
                 QString::fromLatin1(service.baseAddress()), csv},
                environment.toStringList(), stderrPath);
    const auto probeErrors = [&] {
        QFile file(stderrPath);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    ASSERT_TRUE(probe.started());
    ASSERT_TRUE(probe.waitForLine("ready")) << probeErrors().toStdString();
    if (c.waitForDialog) {
        ASSERT_TRUE(probe.waitForLine("dialog"));
    }
    // "ready" only says that the clicks were made; the requests come from workers and may arrive
    // later. A count of 0 passes at once.
    ASSERT_TRUE(QTest::qWaitFor([&] { return service.requests().size() >= c.requestsFirst; }, 10'000));

    QElapsedTimer sinceQuit;
    sinceQuit.start();
    probe.write("quit\n");
    // The limit is well above the 1000 ms checked below, so a slow exit is reported with its
    // measured time and only a hang ends as "still running".
    const std::optional<int> status = probe.waitForExit(10'000);
    const qint64 elapsedMs = sinceQuit.elapsed();
    ASSERT_TRUE(status) << "still running 10 s after the quit";
    ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
    EXPECT_EQ(WEXITSTATUS(*status), 0);
    EXPECT_LT(elapsedMs, 1000) << "the exit waited for something";
    RecordProperty("exit_ms", static_cast<int>(elapsedMs));
    EXPECT_EQ(unexpectedErrorLines(probeErrors(), offscreen), QStringList());
    // Checked only when replies are held back. With quick replies, more requests can rightly
    // arrive between the wait above and the quit.
    if (c.slowService) {
        EXPECT_EQ(service.requests().size(), c.requestsFirst) << "a lookup ran after the quit";
    }
}

INSTANTIATE_TEST_SUITE_P(
    WhileWorking, Quit,
    ::testing::Values(QuitCase{"idle", "quit", false, 0, false}, QuitCase{"idle", "close", false, 0, false},
                      QuitCase{"lookup", "quit", true, 1, false}, QuitCase{"lookup", "keys", true, 1, false},
                      QuitCase{"lookup", "close", true, 1, false},
                      QuitCase{"lookups", "action", true, 20, false},
                      QuitCase{"batch", "keys", false, 5, false}, QuitCase{"batch", "quit", true, 1, false},
                      QuitCase{"alert", "quit", false, 0, true}, QuitCase{"alert", "action", false, 0, true},
                      QuitCase{"panel", "quit", false, 0, true}),
    [](const ::testing::TestParamInfo<QuitCase> &row) {
        // GoogleTest needs unique names of letters, digits and underscores, here for example
        // "batch_keys" and "batch_quit_slow".
        return std::string(row.param.scenario) + "_" + row.param.quitBy +
               (row.param.slowService ? "_slow" : "");
    });
