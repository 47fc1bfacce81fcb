// The benchmark driver:
//   marlet_bench [--sizes N,N,...] [--file-log-sizes N,...] [--lookups N] [--starts N]
//                [--walk-time SECONDS] [--paced-rounds N] [--only batch,start,lookup,walk,append,paced]
// Starts the fake geocoding service on 127.0.0.1, runs every measurement in its own process and
// prints one plain table. Nothing here is a pass or fail: the goals are printed beside the figures.
#include "BenchSupport.h"

#include <QDir>
#include <QFile>
#include <QtGlobal>

#include <curl/curl.h>
#include <yajl/yajl_version.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

// Handed to posix_spawn, so the children inherit the changes main makes to the environment before
// it starts them.
extern char **environ;

using namespace marlet::bench;

namespace {

using Figures = std::map<std::string, std::string>;

// A started process and the read end of its output pipe. Whoever spawns one has to pass it to
// finish(), which closes the pipe, reaps the process and frees its slot.
struct Child {
    pid_t pid = -1;
    int out = -1; // the child's standard output
};

// The children running now (the fake services and the harness being measured), so that however
// the driver ends (Ctrl+C, a time-out's SIGTERM, an early exit) none is left behind holding its
// port. Fixed slots: the signal handler reads them.
constexpr int kMaxChildren = 8;
// A zero marks a free slot.
volatile pid_t runningChildren[kMaxChildren] = {};

// Takes the first free slot. With all eight in use the pid would go unrecorded and stopChildren()
// would miss it; the driver runs at most three at once, the shared service, a timing service and
// one harness.
void remember(pid_t pid)
{
    for (volatile pid_t &slot : runningChildren)
        if (slot == 0) {
            slot = pid;
            return;
        }
}

// Clears the slot once the child has been reaped, because the system may then give the same pid to
// another process, which a later stopChildren() would hit.
void forget(pid_t pid)
{
    for (volatile pid_t &slot : runningChildren)
        if (slot == pid)
            slot = 0;
}

// Runs both at exit and inside the signal handler, so it does nothing but read the slots and call
// kill(), which is allowed in a handler. The test for a positive pid matters: kill(0, ...) would
// signal the driver's whole process group.
void stopChildren()
{
    for (volatile pid_t &slot : runningChildren)
        if (slot > 0)
            ::kill(slot, SIGTERM);
}

// Death by a signal skips the atexit functions, so the children are stopped here first. Restoring
// the default action and raising the signal again lets the caller see that the driver was ended by
// it, not by a normal exit.
void stopChildrenAndDie(int signal)
{
    stopChildren();
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

// Starts a program with its standard output on a pipe and its standard error on /dev/null
// (the harnesses send the program's log where each run needs it themselves).
Child spawn(const std::vector<std::string> &args, std::int64_t *startedNs = nullptr)
{
    int pipeFds[2];
    // Close-on-exec keeps these descriptors out of children started later. Otherwise a service
    // that lives on could hold another child's write end, and reading that child's output would
    // never reach its end. The copy made onto standard output below does not carry the flag, so
    // the child itself keeps it.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        std::perror("pipe");
        std::exit(1);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char *> argv;
    // The pointers refer to the strings in args, which outlive the call; posix_spawn does not
    // write to them, so the cast only satisfies its signature.
    for (const std::string &arg : args)
        argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);
    Child child;
    // Read right before the spawn, so setting up the pipe is not counted as part of the program's
    // start.
    if (startedNs)
        *startedNs = monotonicNs();
    // There is no search on PATH here, so the first argument has to be a path to the program. A
    // failure exits through std::exit, which still runs stopChildren().
    if (posix_spawn(&child.pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        std::fprintf(stderr, "cannot start %s\n", argv[0]);
        std::exit(1);
    }
    posix_spawn_file_actions_destroy(&actions);
    remember(child.pid);
    ::close(pipeFds[1]);
    // The parent has just closed its own write end. While that stayed open, read() would block for
    // ever after the child ended instead of giving 0.
    child.out = pipeFds[0];
    return child;
}

// One line of the child's output, without its line feed; false at its end.
bool readLine(int fd, std::string &line)
{
    // Reads a byte at a time, with no buffer kept between calls, so nothing beyond the line feed
    // is swallowed and the next call on the same descriptor goes on exactly there. A last line
    // without a line feed is still given.
    line.clear();
    char c;
    while (true) {
        const ssize_t n = ::read(fd, &c, 1);
        // A read error is treated like the end of the output. An empty line in the middle returns
        // true, so callers can tell it from the end.
        if (n <= 0)
            return !line.empty();
        if (c == '\n')
            return true;
        line += c;
    }
}

// Closes the pipe before waiting, so a child that is still writing gets an error or SIGPIPE rather
// than blocking on a full pipe while the driver waits for it. A child that does not end by itself,
// such as a service, needs its SIGTERM before this call.
int finish(Child &child)
{
    ::close(child.out);
    int status = 0;
    ::waitpid(child.pid, &status, 0);
    forget(child.pid);
    // Follows the shell's convention for a death by signal: SIGTERM, number 15, gives 143.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Runs a harness to its end and gives its "key value" lines.
Figures runHarness(const std::vector<std::string> &args)
{
    // Reads until the child closes its output, then reaps it. Only the first space splits a line,
    // so a status text keeps its own spaces; a line without a space is dropped, and a repeated key
    // keeps its last value. A failing harness is reported on standard error, yet the figures it
    // did print are still returned.
    Child child = spawn(args);
    Figures figures;
    std::string line;
    while (readLine(child.out, line)) {
        const auto space = line.find(' ');
        if (space != std::string::npos)
            figures[line.substr(0, space)] = line.substr(space + 1);
    }
    const int status = finish(child);
    if (status != 0)
        std::fprintf(stderr, "%s ended with status %d\n", args[0].c_str(), status);
    return figures;
}

// A key the harness did not print gives -1, and a value that does not start with a number gives 0.
double number(const Figures &figures, const char *key)
{
    const auto found = figures.find(key);
    return found == figures.end() ? -1.0 : std::atof(found->second.c_str());
}

// Gives the raw value for checks and notes, with "?" for a missing key, so a search for "saved" in
// a missing status fails as it should.
std::string text(const Figures &figures, const char *key)
{
    const auto found = figures.find(key);
    return found == figures.end() ? std::string("?") : found->second;
}

// Empty items are skipped, so "1000,,5000" gives two values. An item that is not a number becomes
// 0.
std::vector<long> parseList(const char *arg)
{
    std::vector<long> values;
    std::stringstream stream(arg);
    std::string item;
    while (std::getline(stream, item, ','))
        if (!item.empty())
            values.push_back(std::atol(item.c_str()));
    return values;
}

// Gives the first processor's model only, or "?" when the file cannot be opened or has no such
// line.
std::string cpuModel()
{
    std::FILE *info = std::fopen("/proc/cpuinfo", "r");
    if (!info)
        return "?";
    char line[512];
    std::string model = "?";
    while (std::fgets(line, sizeof line, info)) {
        if (std::strncmp(line, "model name", 10) == 0) {
            const char *colon = std::strchr(line, ':');
            // Steps over the colon and the space after it.
            model = colon ? colon + 2 : line;
            model.erase(model.find_last_not_of(" \n") + 1);
            break;
        }
    }
    std::fclose(info);
    return model;
}

// Drops the fraction, then inserts commas from the right so that the positions still to come do
// not shift. For 1234567 they go in at 4 and then 1, giving 1,234,567. A minus sign moves the stop
// by one, so -123456 becomes -123,456 and not -,123,456.
std::string withThousands(double value)
{
    std::string digits = std::to_string(static_cast<long long>(value));
    for (int at = static_cast<int>(digits.size()) - 3; at > (digits[0] == '-' ? 1 : 0); at -= 3)
        digits.insert(static_cast<std::size_t>(at), ",");
    return digits;
}

// A megabyte is 10^6 bytes here, so figures read in KiB have to be multiplied by 1024 before they
// are passed in.
std::string megabytes(double bytes)
{
    char out[32];
    std::snprintf(out, sizeof out, "%.1f MB", bytes / 1e6);
    return out;
}

void line(char c = '-', int width = 118)
{
    std::printf("%s\n", std::string(static_cast<std::size_t>(width), c).c_str());
}

// One row of the closing table. A goal counts as met when its value is at or below its limit, so
// each figure put here has to be one where smaller is better.
struct Goal {
    std::string what;
    double value;
    double limit;
    const char *unit;
};

// The paced line, measured from the service's side: a fresh timing service for each client run,
// whose request lines give, for each reply, the time until the next request arrived.
struct Served {
    // Holds one entry fewer than there were requests, since the last reply has no request after
    // it.
    std::vector<double> gapsMs; // reply k written to request k+1 received
    int connections = 0;
};

// Runs one client against a timing service of its own, so that the request lines hold nothing from
// another run. The port is known only once the service is up, so the arguments carry a mark that
// is replaced in a copy. The client's own figures are handed back through `figures` when the
// caller wants them.
Served servePaced(const std::vector<std::string> &client, const std::string &portMark, Figures *figures)
{
    Child service = spawn({MARLET_FAKE_GEOCODER, "0", "ReverseGeocodeResponse.json", "0", "timings"});
    std::string ready;
    if (!readLine(service.out, ready) || ready.rfind("ready ", 0) != 0) {
        std::fprintf(stderr, "the timing service did not start\n");
        std::exit(1);
    }
    std::vector<std::string> args = client;
    // Only an argument equal to the whole mark is replaced. With the line "ready 40123", the six
    // characters of "ready " are skipped and 40123 is put in.
    for (std::string &arg : args)
        if (arg == portMark)
            arg = ready.substr(6);
    const Figures ran = runHarness(args);
    if (figures)
        *figures = ran;
    ::kill(service.pid, SIGTERM);
    struct Request {
        long long received, replied;
        int connection;
    };
    std::vector<Request> requests;
    std::string row;
    // The service was sent SIGTERM first because this loop ends only when its output closes. What
    // it has already written stays readable in the pipe after it is gone.
    while (readLine(service.out, row)) {
        Request r{};
        if (std::sscanf(row.c_str(), "request %lld %lld %d", &r.received, &r.replied, &r.connection) == 3)
            requests.push_back(r);
    }
    finish(service);
    // The gaps pair neighbours in the list, so it is put in order of arrival first, whatever order
    // the lines were printed in.
    std::sort(requests.begin(), requests.end(),
              [](const Request &a, const Request &b) { return a.received < b.received; });
    Served served;
    // Writing k + 1 < size, rather than k < size - 1, keeps an empty list from wrapping round to a
    // huge unsigned bound. A reply written at 1,000,000,000 ns followed by a request at
    // 1,400,500,000 ns gives 400.5 ms.
    for (std::size_t k = 0; k + 1 < requests.size(); ++k)
        served.gapsMs.push_back(static_cast<double>(requests[k + 1].received - requests[k].replied) / 1e6);
    for (const Request &r : requests)
        served.connections = std::max(served.connections, r.connection);
    return served;
}

// Runs every client once per round, each time through servePaced(), and pools the gaps over all
// rounds. Taking the clients in turn, instead of one after another in blocks, spreads any slow
// change in the machine over all of them. Appends three goals.
void pacedLine(const std::string &work, int rounds, std::vector<Goal> &goals)
{
    // Forty requests leave 39 gaps per run.
    constexpr long pairs = 40;
    const std::string input = work + "/paced.csv";
    if (std::FILE *file = std::fopen(input.c_str(), "w")) {
        for (long i = 0; i < pairs; ++i)
            std::fprintf(file, "%s\n", pairText(i).c_str());
        std::fclose(file);
    }
    // Stands in the argument lists for a port that differs from run to run; servePaced() puts the
    // real one in.
    const std::string port = "@PORT@";
    struct Client {
        Client(const char *name_, std::vector<std::string> args_, double pauseMs_)
            : name(name_), args(std::move(args_)), pauseMs(pauseMs_)
        {
        }
        const char *name;
        std::vector<std::string> args;
        double pauseMs;
        std::vector<double> gaps, roundMedians, overshoots;
        int connections = 0;
        std::string platform; // the window's, as the program saw it
    };
    // The order matters: the code below takes the first three as the program's own variants, index
    // 3 as the plain loop and index 4 as geopy. The Xvfb entries set their own QT_QPA_PLATFORM
    // through env, overriding the offscreen value that main exports.
    std::vector<Client> clients{
        {"Marlet, offscreen", {MARLET_BENCH_PACED, port, input, work}, 400.0},
        {"Marlet, Xvfb with the AT-SPI bus",
         {"/usr/bin/xvfb-run", "-a", "-s", "-screen 0 1280x800x24 -nolisten tcp", "/usr/bin/dbus-run-session",
          "--", MARLET_BENCH_WITH_ATSPI, "/usr/bin/env", "QT_QPA_PLATFORM=xcb",
          "QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1", MARLET_BENCH_PACED, port, input, work},
         400.0},
        {"Marlet, Xvfb, AT-SPI bus and a listening client",
         {"/usr/bin/xvfb-run", "-a", "-s", "-screen 0 1280x800x24 -nolisten tcp", "/usr/bin/dbus-run-session",
          "--", MARLET_BENCH_WITH_ATSPI, "--listener", "/usr/bin/env", "QT_QPA_PLATFORM=xcb",
          "QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1", MARLET_BENCH_PACED, port, input, work},
         400.0},
        {"plain loop: sleep_for, libcurl GET on one handle", {MARLET_BENCH_PACED_FLOOR, port, input}, 400.0},
        {"geopy GoogleV3, RateLimiter without delay",
         {"/usr/bin/python3", MARLET_BENCH_GEOPY, port, input},
         0.0},
    };
    for (int round = 0; round < rounds; ++round) {
        for (Client &client : clients) {
            Figures figures;
            const Served served = servePaced(client.args, port, &figures);
            // Taking off the intended pause leaves only what the client adds: a 400.5 ms gap
            // counts as 0.5 ms. The geopy client has a pause of 0, so its gaps stand as measured.
            std::vector<double> gaps;
            for (const double gap : served.gapsMs)
                gaps.push_back(gap - client.pauseMs);
            // A different number of requests only brings a note on standard error; the gaps that
            // were measured are still used.
            if (gaps.size() + 1 != static_cast<std::size_t>(pairs))
                std::fprintf(stderr, "%s: %zu requests, not %ld\n", client.name, gaps.size() + 1, pairs);
            client.gaps.insert(client.gaps.end(), gaps.begin(), gaps.end());
            client.roundMedians.push_back(median(gaps));
            client.connections = std::max(client.connections, served.connections);
            // The presence of a "platform" figure marks a run of the program's window; the other
            // clients are not held to a saved status or a line count.
            if (figures.count("platform") && (text(figures, "status").find("saved") == std::string::npos ||
                                              number(figures, "text_lines") != static_cast<double>(pairs)))
                std::fprintf(stderr, "%s: the run did not end as expected (%s)\n", client.name,
                             text(figures, "status").c_str());
            if (figures.count("platform"))
                client.platform = text(figures, "platform") +
                                  (number(figures, "accessibility_active") > 0 ? ", accessibility on" : "");
            // Collected only from a client that reports it, one value per round, and printed later
            // as the median of those.
            if (figures.count("sleep_overshoot_median_ms"))
                client.overshoots.push_back(number(figures, "sleep_overshoot_median_ms"));
            std::fprintf(stderr, "paced round %d, %s: median %.3f ms\n", round + 1, client.name,
                         median(gaps));
        }
    }
    std::printf(
        "\n8. The paced line: %ld lines with the real 400 ms pause, each gap timed by the service from\n"
        "   reply k written to request k+1 received, less the 400 ms pause for the clients that pause\n"
        "   (ms; %d rounds, the clients in turn; median and max over all gaps)\n",
        pairs, rounds);
    line();
    std::printf("%-52s %9s %9s %12s   %s\n", "", "median", "max", "connections", "median of each round");
    line();
    for (const Client &client : clients) {
        std::string each;
        for (const double m : client.roundMedians) {
            char cell[24];
            std::snprintf(cell, sizeof cell, "%s%.3f", each.empty() ? "" : " / ", m);
            each += cell;
        }
        std::printf("%-52s %9.3f %9.3f %12d   %s\n", client.name, median(client.gaps),
                    percentile(client.gaps, 1.0), client.connections, each.c_str());
    }
    line();
    const Client &plainLoop = clients[3];
    // The plain loop is the common floor: its median is taken off each window variant's.
    const double plain = median(plainLoop.gaps);
    const double geopy = median(clients[4].gaps);
    std::printf("   the window's platform: %s; %s; %s\n", clients[0].platform.c_str(),
                clients[1].platform.c_str(), clients[2].platform.c_str());
    std::printf("   the plain loop's sleep_for(400 ms) alone overshoots by %.3f ms (median of its rounds' "
                "medians)\n",
                median(plainLoop.overshoots));
    const char *goalNames[] = {"offscreen", "Xvfb + AT-SPI", "Xvfb + AT-SPI + listener"};
    for (std::size_t which = 0; which < 3; ++which) {
        // A variant at 0.9 ms with the plain loop at 0.6 ms gives 0.3 ms. The limit it is held
        // against is geopy's median gap itself, from which the plain loop has not been taken off.
        const double own = median(clients[which].gaps) - plain;
        std::printf("   %s, less the plain loop: %.3f ms (medians)\n", clients[which].name, own);
        goals.push_back({std::string("paced line over the plain loop, ") + goalNames[which] + " (<= geopy)",
                         own, geopy, "ms"});
    }
}

} // namespace

// Reads the options, starts the one fake service that all parts but the paced one use or ignore,
// then runs the chosen parts in a fixed order whatever order --only names them in. Each part
// prints its own table and most add to `goals`, which is printed last.
int main(int argc, char **argv)
{
    std::vector<long> sizes{1000, 10000, 100000};
    std::vector<long> fileLogSizes{1000, 10000};
    long lookups = 1000;
    int starts = 15;
    std::string walkTime = "0.3";
    int pacedRounds = 3;
    std::string only = "batch,start,lookup,walk,append,paced";
    const char *usage =
        "Usage: marlet_bench [--sizes N,N,...] [--file-log-sizes N,...] [--lookups N] [--starts N]\n"
        "                    [--walk-time SECONDS] [--paced-rounds N]\n"
        "                    [--only batch,start,lookup,walk,append,paced]\n"
        "Runs the program's benchmarks against a fake geocoding service on 127.0.0.1 and prints\n"
        "one table (bench/README.md says what each figure measures).\n";
    // Help is looked for over all the arguments first, so it wins even beside an unknown option or
    // in the place of a value.
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--help" || option == "-h") {
            std::fputs(usage, stdout);
            return 0;
        }
    }
    static const char *const valued[] = {"--only",   "--sizes",     "--file-log-sizes", "--lookups",
                                         "--starts", "--walk-time", "--paced-rounds"};
    // Options come strictly in pairs of name and value, hence the step of two. Mistakes here
    // return 2 before any process has been started or folder made.
    for (int i = 1; i < argc; i += 2) {
        const std::string option = argv[i];
        if (std::find(std::begin(valued), std::end(valued), option) == std::end(valued)) {
            std::fprintf(stderr, "marlet_bench: unknown option '%s'\n%s", argv[i], usage);
            return 2;
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "marlet_bench: %s needs a value\n%s", argv[i], usage);
            return 2;
        }
        // The numbers are read with atol and atoi, which give 0 for text that is not a number;
        // only the paced rounds are raised to at least 1.
        if (option == "--only")
            only = argv[i + 1];
        else if (option == "--sizes")
            sizes = parseList(argv[i + 1]);
        else if (option == "--file-log-sizes")
            fileLogSizes = parseList(argv[i + 1]);
        else if (option == "--lookups")
            lookups = std::atol(argv[i + 1]);
        else if (option == "--starts")
            starts = std::atoi(argv[i + 1]);
        else if (option == "--walk-time")
            walkTime = argv[i + 1];
        else if (option == "--paced-rounds")
            pacedRounds = std::max(1, std::atoi(argv[i + 1]));
    }
    // Installed before the first child is started. The handlers cover an end by signal, and the
    // atexit call below covers returns from main and calls to std::exit.
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        ::signal(signal, stopChildrenAndDie);
    std::atexit(stopChildren);
    const std::int64_t benchStart = monotonicNs();
    // Line by line, so the table and the progress notes on standard error keep their order.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    dropProxyVariables();
    // The 1 overrides whatever the user's environment holds, so every child starts out offscreen.
    // It has to be set before the first spawn, since children copy the environment at that moment.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);

    std::string work = QDir::tempPath().toStdString() + "/marlet-bench-XXXXXX";
    // mkdtemp() writes the unique name over the six X's in place, so `work` holds the real path
    // afterwards.
    if (!::mkdtemp(work.data())) {
        std::perror("mkdtemp");
        return 1;
    }

    // The fake service, on a free loopback port, answering every request with a recorded reply.
    const std::string reply = "ReverseGeocodeResponse.json";
    Child service = spawn({MARLET_FAKE_GEOCODER, "0", reply});
    std::string ready;
    // Waiting for this line makes sure the service has announced its port before any harness is
    // given it.
    if (!readLine(service.out, ready) || ready.rfind("ready ", 0) != 0) {
        std::fprintf(stderr, "the fake geocoding service did not start\n");
        return 1;
    }
    const std::string port = ready.substr(6);
    const long long replyBytes = [&] {
        QFile file(QStringLiteral(MARLET_FIXTURES_DIR "/") + QString::fromStdString(reply));
        return file.size();
    }();

    utsname system{};
    ::uname(&system);
    const curl_version_info_data *curl = curl_version_info(CURLVERSION_NOW);
    std::printf("Marlet benchmarks\n");
    line('=');
    std::printf("machine: %ld CPUs, %s, %s %s\n", sysconf(_SC_NPROCESSORS_ONLN), cpuModel().c_str(),
                system.sysname, system.release);
    std::printf("libraries: Qt %s (offscreen platform), libcurl %s, yajl %d.%d.%d\n", qVersion(),
                curl->version, YAJL_MAJOR, YAJL_MINOR, YAJL_MICRO);
    std::printf("service: fake geocoding service on 127.0.0.1:%s, every reply %s (%lld bytes)\n",
                port.c_str(), reply.c_str(), replyBytes);
    std::fflush(stdout);

    std::vector<Goal> goals;
    // Commas are put round both the list and the name so that only whole names match: "start" is
    // found in ",batch,start," but "star" is not. An unknown name in --only simply selects
    // nothing.
    const auto wants = [&only](const char *part) {
        return ("," + only + ",").find(std::string(",") + part + ",") != std::string::npos;
    };

    if (wants("batch")) {
        // 1-3. Batch runs, each in its own process: first the sizes with the log to /dev/null, then
        // the ones with the log to a file.
        struct Run {
            long lines;
            bool fileLog;
            Figures figures;
        };
        // The runs with the log to /dev/null come first, in the order of `sizes`; the growth
        // figure below relies on that to find its two runs by position.
        std::vector<Run> runs;
        for (const long size : sizes)
            runs.push_back({size, false, {}});
        for (const long size : fileLogSizes)
            runs.push_back({size, true, {}});
        for (Run &run : runs) {
            // The dash makes the harness send its log to /dev/null; a file log gets a name of its
            // own per size, inside the work folder.
            const std::string log = run.fileLog ? work + "/log-" + std::to_string(run.lines) + ".txt" : "-";
            const std::int64_t started = monotonicNs();
            run.figures = runHarness({MARLET_BENCH_BATCH, port, std::to_string(run.lines), work, log});
            std::fprintf(stderr, "batch %ld lines, log to %s: %.1f s\n", run.lines,
                         run.fileLog ? "file" : "/dev/null", msBetween(started, monotonicNs()) / 1000);
        }

        std::printf("\n1. Batch run, pause 0: time per looked-up line (ms)\n");
        std::printf(
            "   floor = plain libcurl GETs of the same requests on one handle, same run; overhead = wall - "
            "floor;\n"
            "   growing = what the append steps (read, join, log and set the whole text) took beyond their\n"
            "   cost at the start of the run, per line; rest = overhead - growing\n");
        line();
        std::printf("%9s %-9s %10s %10s %7s %10s %10s %10s %16s\n", "lines", "log", "wall/line", "floor/line",
                    "ratio", "overhead", "growing", "rest", "log bytes");
        line();
        for (const Run &run : runs) {
            const Figures &f = run.figures;
            const double lines = number(f, "lines");
            const double wall = number(f, "wall_ms") / lines;
            const double floor = number(f, "floor_ms") / lines;
            const double growing = number(f, "growing_ms_per_line");
            // With 2.0 ms of wall time and a floor of 0.5 ms per line, the overhead is 1.5 ms; if
            // 0.2 ms of that is growing, the rest is 1.3 ms.
            const double overhead = wall - floor;
            std::printf("%9s %-9s %10.3f %10.3f %7.2f %10.3f %10.3f %10.3f %16s\n",
                        withThousands(lines).c_str(), run.fileLog ? "file" : "/dev/null", wall, floor,
                        wall / floor, overhead, growing, overhead - growing,
                        run.fileLog ? withThousands(number(f, "log_bytes")).c_str() : "-");
            goals.push_back({"overhead per line, " + withThousands(lines) + " lines, log to " +
                                 (run.fileLog ? "a file" : "/dev/null"),
                             overhead, 4.0, "ms"});
        }
        line();
        for (const Run &run : runs)
            if (number(run.figures, "floor_failures") != 0 ||
                text(run.figures, "status").find("saved") == std::string::npos ||
                number(run.figures, "text_lines") != static_cast<double>(run.lines))
                std::printf("   note: the %ld-line run did not end as expected (status \"%s\", %s lines, %s "
                            "floor failures)\n",
                            run.lines, text(run.figures, "status").c_str(),
                            text(run.figures, "text_lines").c_str(),
                            text(run.figures, "floor_failures").c_str());
        // Compares the first and the last entry of --sizes as given, without sorting, so the small
        // size has to be named first for this to read as growth. Runs with a file log lie behind
        // index sizes.size() - 1 and are left out.
        if (sizes.size() >= 2) {
            const Figures &small = runs.front().figures;
            const Figures &large = runs[sizes.size() - 1].figures;
            const auto rest = [](const Figures &f) {
                return number(f, "wall_ms") / number(f, "lines") -
                       number(f, "floor_ms") / number(f, "lines") - number(f, "growing_ms_per_line");
            };
            // The lower bound on the divisor guards against a rest of zero or below, which timing
            // noise can produce when the overhead is tiny.
            const double growth = rest(large) / std::max(rest(small), 1e-6);
            std::printf("   rest at %s lines / rest at %s lines: %.2f\n",
                        withThousands(number(large, "lines")).c_str(),
                        withThousands(number(small, "lines")).c_str(), growth);
            goals.push_back({"rest of the overhead, growth from " + withThousands(number(small, "lines")) +
                                 " to " + withThousands(number(large, "lines")) + " lines",
                             growth, 2.0, "x"});
        }

        std::printf(
            "\n2. UI thread during each batch run (ms): longest single step of each kind, wall time with\n"
            "   the thread's own CPU time of that step in brackets (the rest is time the thread was not\n"
            "   running), and the longest gap in event processing (a zero-interval timer's lateness)\n");
        line();
        std::printf("%9s %-9s %17s %17s %17s %12s %10s %14s\n", "lines", "log", "append", "advance", "paint",
                    "other event", "gap", "append total");
        line();
        const auto withCpu = [](double wall, double cpu) {
            char cell[48];
            std::snprintf(cell, sizeof cell, "%.2f (%.2f)", wall, cpu);
            return std::string(cell);
        };
        for (const Run &run : runs) {
            const Figures &f = run.figures;
            std::printf("%9s %-9s %17s %17s %17s %12.2f %10.2f %11.0f ms\n",
                        withThousands(number(f, "lines")).c_str(), run.fileLog ? "file" : "/dev/null",
                        withCpu(number(f, "append_max_ms"), number(f, "append_max_cpu_ms")).c_str(),
                        withCpu(number(f, "advance_max_ms"), number(f, "advance_max_cpu_ms")).c_str(),
                        withCpu(number(f, "paint_max_ms"), number(f, "paint_max_cpu_ms")).c_str(),
                        std::max(number(f, "other_max_ms"), number(f, "otherstep_max_ms")),
                        number(f, "gap_max_ms"), number(f, "append_total_ms"));
            // Runs that log to a file still appear in the table but set no goal for the longest
            // step.
            if (!run.fileLog) {
                const double longest = std::max({number(f, "append_max_ms"), number(f, "advance_max_ms"),
                                                 number(f, "paint_max_ms"), number(f, "other_max_ms"),
                                                 number(f, "otherstep_max_ms")});
                goals.push_back({"longest UI-thread step, " + withThousands(number(f, "lines")) + " lines",
                                 longest, 16.0, "ms"});
            }
        }
        line();

        // The field's own floor: the same lines appended straight through Qt, nothing else.
        std::map<long, double> fieldFloor;
        // Only the sizes from --sizes are measured, so a file-log run of another size finds no
        // entry and shows a dash in the last column. The difference of two KiB figures is turned
        // into bytes for megabytes().
        for (const long size : sizes) {
            const Figures f = runHarness({MARLET_BENCH_FIELD, std::to_string(size)});
            fieldFloor[size] = (number(f, "end_hwm_kb") - number(f, "idle_hwm_kb")) * 1024;
        }
        std::printf(
            "\n3. Peak resident memory (VmHWM) of each batch run's process, next to its idle window;\n"
            "   field alone = the same lines appended to the window's results field straight through Qt\n");
        line();
        std::printf("%9s %-9s %10s %14s %10s %11s %10s %11s %7s %11s\n", "lines", "log", "input file",
                    "final text", "as UTF-8", "idle window", "peak", "above idle", "ratio", "field alone");
        line();
        for (const Run &run : runs) {
            const Figures &f = run.figures;
            // Both peaks are turned into bytes first, so the difference and the goal's 10^6-byte
            // megabytes agree.
            const double idle = number(f, "idle_hwm_kb") * 1024;
            const double peak = number(f, "end_hwm_kb") * 1024;
            const auto floor = fieldFloor.find(run.lines);
            std::printf("%9s %-9s %10s %14s %10s %11s %10s %11s %7.2f %11s\n",
                        withThousands(number(f, "lines")).c_str(), run.fileLog ? "file" : "/dev/null",
                        megabytes(number(f, "input_bytes")).c_str(),
                        (withThousands(number(f, "text_chars")) + " ch").c_str(),
                        megabytes(number(f, "text_utf8_bytes")).c_str(), megabytes(idle).c_str(),
                        megabytes(peak).c_str(), megabytes(peak - idle).c_str(), peak / idle,
                        floor == fieldFloor.end() ? "-" : megabytes(floor->second).c_str());
            if (!run.fileLog)
                goals.push_back({"peak memory above idle, " + withThousands(number(f, "lines")) + " lines",
                                 (peak - idle) / 1e6, 60.0, "MB"});
        }
        line();
    }

    if (wants("start")) {
        // 4. Start-up, the three programs in turn; the first round warms the caches.
        const char *programs[] = {MARLET_BENCH_START_BARE, MARLET_BENCH_START_LINKED,
                                  MARLET_BENCH_START_PROGRAM};
        const char *names[] = {"bare Qt program, empty QMainWindow", "the same, linked like Marlet",
                               "Marlet"};
        std::vector<double> times[3];
        // One round more than asked for: 15 starts make 16 rounds, and round 0 is run but not
        // recorded. Going through the three programs within a round lets them share the same
        // machine conditions.
        for (int i = 0; i < starts + 1; ++i) {
            for (int which = 0; which < 3; ++which) {
                std::int64_t started = 0;
                Child child = spawn({programs[which]}, &started);
                std::string shown;
                double ms = -1;
                // The probe prints its own monotonic reading, which can be compared with the one
                // spawn() took in this process. Everything after the six characters of "shown " is
                // the time in nanoseconds.
                if (readLine(child.out, shown) && shown.rfind("shown ", 0) == 0)
                    ms = msBetween(started, std::atoll(shown.c_str() + 6));
                finish(child);
                if (i > 0)
                    times[which].push_back(ms);
            }
        }
        std::printf(
            "\n4. Start-up: process start to window shown (first expose handled), offscreen, median of %d;\n"
            "   the middle row is the bare window from a program linked with all of Marlet's libraries\n",
            starts);
        line();
        std::printf("%-36s %12s %12s %12s %8s\n", "", "median", "min", "max", "ratio");
        line();
        // The bare program is the divisor for all three rows, so its own ratio is 1.00.
        const double bareMedian = median(times[0]);
        for (int which = 0; which < 3; ++which) {
            const std::vector<double> &t = times[which];
            std::printf("%-36s %9.1f ms %9.1f ms %9.1f ms %8.2f\n", names[which], median(t),
                        *std::min_element(t.begin(), t.end()), *std::max_element(t.begin(), t.end()),
                        median(t) / bareMedian);
        }
        line();
        goals.push_back({"start-up / bare Qt", median(times[2]) / bareMedian, 1.3, "x"});
    }

    if (wants("lookup")) {
        // 5. Single lookups.
        const Figures lookup = runHarness({MARLET_BENCH_LOOKUP, port, std::to_string(lookups)});
        std::printf("\n5. Single lookup: click to line appended, %s lookups; floor = a plain libcurl GET on "
                    "a new handle\n",
                    withThousands(number(lookup, "lookups")).c_str());
        line();
        std::printf("%-34s %12s %12s\n", "", "median", "p99");
        line();
        const double lookupMedian = number(lookup, "lookup_median_ms");
        const double floorMedian = number(lookup, "floor_median_ms");
        std::printf("%-34s %9.3f ms %9.3f ms\n", "click to line appended", lookupMedian,
                    number(lookup, "lookup_p99_ms"));
        std::printf("%-34s %9.3f ms %9.3f ms\n", "floor (the fake service's time)", floorMedian,
                    number(lookup, "floor_p99_ms"));
        // The p99 column is the difference between two percentiles, not the percentile of the
        // differences: the slowest lookups and the slowest plain requests are not the same events.
        std::printf("%-34s %9.3f ms %9.3f ms\n", "own overhead (difference)", lookupMedian - floorMedian,
                    number(lookup, "lookup_p99_ms") - number(lookup, "floor_p99_ms"));
        std::printf("%-34s %12.2f %12.2f\n", "ratio to floor", lookupMedian / floorMedian,
                    number(lookup, "lookup_p99_ms") / number(lookup, "floor_p99_ms"));
        line();
        if (number(lookup, "missing") > 0)
            std::printf("   note: %s lookups appended no line\n", text(lookup, "missing").c_str());
        goals.push_back({"single lookup's own overhead, median", lookupMedian - floorMedian, 2.0, "ms"});
    }

    if (wants("walk")) {
        // 6. The reply walk (Google Benchmark).
        std::printf("\n6. Reply walk alone (geocode::walkReply) per recorded reply; floor = yajl's parse of "
                    "the bytes with no callbacks\n");
        line();
        std::printf("%-42s %10s %14s %14s %8s\n", "reply", "bytes", "walks/s", "parses/s", "ratio");
        line();
        {
            // The benchmark's minimum time per case comes straight from --walk-time and is passed
            // on as text.
            Child walk =
                spawn({MARLET_BENCH_WALK, "--benchmark_format=csv", "--benchmark_min_time=" + walkTime});
            std::map<std::string, double> perSecond;
            std::map<std::string, double> bytes;
            std::vector<std::string> names;
            std::string row;
            while (readLine(walk.out, row)) {
                // name,iterations,real_time,cpu_time,time_unit,bytes_per_second,items_per_second,...
                if (row.empty() || row[0] != '"')
                    continue;
                // Only rows that start with a quoted name get here, which leaves out the CSV
                // header. The text after the closing quote and its comma is split, so cell 0 is
                // the iterations, cell 4 the bytes per second and cell 5 the items per second.
                const auto close = row.find('"', 1);
                const std::string name = row.substr(1, close - 1);
                std::vector<std::string> cells;
                std::stringstream rest(row.substr(close + 2));
                std::string cell;
                while (std::getline(rest, cell, ','))
                    cells.push_back(cell);
                if (cells.size() < 6)
                    continue;
                perSecond[name] = std::atof(cells[5].c_str());
                // The size of one reply follows from the two rates: 50,000,000 bytes/s at 10,000
                // items/s makes 5,000 bytes. The divisor is at least 1, so a rate of zero does not
                // divide by zero.
                bytes[name] = std::atof(cells[4].c_str()) / std::max(1.0, perSecond[name]);
                // Only the walk rows decide which replies are listed and in what order; each one's
                // parse row is found later under the same name.
                if (name.rfind("walk/", 0) == 0)
                    names.push_back(name.substr(5));
            }
            finish(walk);
            for (const std::string &name : names) {
                const double walks = perSecond["walk/" + name];
                const double parses = perSecond["parse/" + name];
                // The ratio is parses over walks, so 2.00 means that a walk takes twice as long as
                // the bare parse.
                std::printf("%-42s %10.0f %14s %14s %8.2f\n", name.c_str(), bytes["walk/" + name],
                            withThousands(walks).c_str(), withThousands(parses).c_str(), parses / walks);
            }
        }
        line();
    }

    if (wants("append")) {
        // 7. The append step alone, part by part (Google Benchmark).
        std::printf(
            "\n7. The append step alone, in the offscreen window, by lines already in the field (ms per "
            "step;\n"
            "   log to /dev/null; \"+ events\" includes the event processing, paints, that follows)\n");
        line();
        Child bench = spawn({MARLET_BENCH_APPEND, "--benchmark_format=csv"});
        std::map<std::string, std::map<long, double>> rows;
        std::vector<std::string> order;
        std::string row;
        while (readLine(bench.out, row)) {
            // "name/LINES/iterations:N",iterations,real_time,cpu_time,time_unit,...
            if (row.empty() || row[0] != '"')
                continue;
            const std::string name = row.substr(1, row.find('"', 1) - 1);
            const auto slash = name.find('/');
            const std::string part = name.substr(0, slash);
            // atol stops at the next slash, so "readPart/1000/iterations:100" gives the part
            // readPart and the size 1000.
            const long size = std::atol(name.c_str() + slash + 1);
            std::vector<std::string> cells;
            std::stringstream rest(row.substr(row.find('"', 1) + 2));
            std::string cell;
            while (std::getline(rest, cell, ','))
                cells.push_back(cell);
            if (cells.size() < 4)
                continue;
            // The map would sort the parts by name; this list keeps the order in which the
            // benchmark ran them, which puts "+ events" under the step it belongs to.
            if (rows.find(part) == rows.end())
                order.push_back(part);
            rows[part][size] = std::atof(cells[1].c_str()); // real time, in ms
        }
        finish(bench);
        const std::map<std::string, std::string> labels{{"readPart", "read: ResultsField::text"},
                                                        {"joinPart", "join: text + appendedTail"},
                                                        {"oneCall", "the step: ResultsField::appendTail"},
                                                        {"oneCallAndEvents", "  + events"}};
        std::printf("%-40s %14s %14s %14s\n", "", "1,000 lines", "10,000 lines", "100,000 lines");
        line();
        for (const std::string &part : order) {
            const auto label = labels.find(part);
            std::printf("%-40s", label == labels.end() ? part.c_str() : label->second.c_str());
            // The columns match the sizes registered in the append benchmark, not --sizes; a size
            // with no row shows a dash.
            for (const long size : {1000L, 10000L, 100000L}) {
                const auto found = rows[part].find(size);
                if (found == rows[part].end())
                    std::printf(" %14s", "-");
                else
                    std::printf(" %14.3f", found->second);
            }
            std::printf("\n");
        }
        line();
    }

    if (wants("paced"))
        pacedLine(work, pacedRounds, goals);

    std::printf("\nGoals (figures above; none of them is a test)\n");
    line();
    // The verdict is only printed: a goal that is not met does not change the exit status.
    for (const Goal &goal : goals)
        std::printf("%-64s %10.3f %-3s  goal <= %-7.4g %s\n", goal.what.c_str(), goal.value, goal.unit,
                    goal.limit, goal.value <= goal.limit ? "met" : "NOT met");
    line();
    std::printf("whole benchmark: %.0f s\n", msBetween(benchStart, monotonicNs()) / 1000);

    ::kill(service.pid, SIGTERM);
    // The service runs until it is told to stop, so its SIGTERM has to come before this wait. The
    // work folder is removed only after that, when no child is left to write into it.
    finish(service);
    QDir(QString::fromStdString(work)).removeRecursively();
    return 0;
}
