// The program's verb: files and standard streams, the exit statuses, and failed writes that must
// never leave part of a file under the output's name.
#include "LookupFixture.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string readFile(const std::string &path)
{
    // Binary mode keeps the "\r\n" that the tests compare. A file that cannot be opened reads as
    // empty text.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::set<std::string> namesIn(const std::string &folder)
{
    // Hidden names are kept, so a temporary file that starts with a dot is noticed as well. A
    // folder that cannot be opened gives an empty set.
    std::set<std::string> names;
    if (DIR *dir = ::opendir(folder.c_str())) {
        while (const dirent *entry = ::readdir(dir))
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                names.insert(entry->d_name);
        ::closedir(dir);
    }
    return names;
}

// Where the child's standard output goes: a file read back afterwards, a device that refuses each
// write, or a pipe whose reader leaves at once or after one line.
enum class Stdout { File, DevFull, ClosedPipe, PipeReadOneLine };

struct Command {
    // A constructor that is not explicit lets a test write run(dir, {{"points.csv"}}) and leave
    // the output and the limit at their defaults.
    Command(std::vector<std::string> words, std::string input = {})
        : arguments(std::move(words)), standardInput(std::move(input))
    {
    }
    std::vector<std::string> arguments; // after "marlet-geocoder lookup --index SMALL"
    std::string standardInput;
    Stdout out = Stdout::File;
    // A negative value leaves the limit as it is.
    long fileSizeLimit = -1; // RLIMIT_FSIZE in bytes
};

struct Finished {
    int status = -1;
    std::string out, err;
};

// Runs `marlet-geocoder lookup --index SMALL ARGS...` in `dir`.
Finished run(const geotest::TempDir &dir, const Command &command)
{
    // The three stream files lie in the test's own folder under names that leftBehind takes out.
    // The child opens them after changing folder, so the paths must hold from there too.
    const std::string inPath = geotest::writeText(dir.file(".stdin"), command.standardInput);
    const std::string outPath = dir.file(".stdout"), errPath = dir.file(".stderr");
    // A write end of -1 means that there is no pipe; both processes test for that below.
    int pipeFds[2] = {-1, -1};
    if (command.out == Stdout::ClosedPipe || command.out == Stdout::PipeReadOneLine) {
        EXPECT_EQ(::pipe(pipeFds), 0);
    }
    // The case's words come after this --index, so a case can give a second one, as MissingIndex
    // does to override it.
    std::vector<std::string> words = {MARLET_GEOCODER, "lookup", "--index", lookuptest::smallIndexPath()};
    words.insert(words.end(), command.arguments.begin(), command.arguments.end());
    // These pointers lead into the strings of words, which must not change or go away before
    // execv. The list is built before the fork, so the child has little left to do.
    std::vector<char *> argv;
    for (std::string &word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    const std::string folder = dir.file("");

    const pid_t child = ::fork();
    // The child leaves with 120 when it cannot enter the folder and 127 when the program cannot be
    // started. Both stand apart from the 0, 1 and 2 that the tests expect of the program.
    if (child == 0) {
        if (::chdir(folder.c_str()) != 0)
            ::_exit(120);
        ::dup2(::open(inPath.c_str(), O_RDONLY), STDIN_FILENO);
        // The child has to close its copy of the read end. While it held one, the pipe would still
        // have a reader and its writes would never fail with a broken pipe.
        if (pipeFds[1] >= 0) {
            ::dup2(pipeFds[1], STDOUT_FILENO);
            ::close(pipeFds[0]);
        } else {
            // Each write to /dev/full fails with ENOSPC, as on a full disk.
            const char *target = command.out == Stdout::DevFull ? "/dev/full" : outPath.c_str();
            ::dup2(::open(target, O_WRONLY | O_CREAT | O_TRUNC, 0644), STDOUT_FILENO);
        }
        ::dup2(::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), STDERR_FILENO);
        // Set in the child, so the test process keeps its own limit. Both the limit and the
        // ignored signal survive execv.
        if (command.fileSizeLimit >= 0) {
            // The limit applies to every file the program writes; the signal it raises is turned
            // into the EFBIG of a full disk.
            const rlimit limit{rlim_t(command.fileSizeLimit), rlim_t(command.fileSizeLimit)};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            ::signal(SIGXFSZ, SIG_IGN);
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    Finished finished;
    // The parent gives up its write end first, otherwise the read loop would never see the end of
    // the pipe if the child died before writing a line.
    if (pipeFds[1] >= 0) {
        ::close(pipeFds[1]);
        if (command.out == Stdout::PipeReadOneLine) {
            // As `| head -1` does: the first line, then the pipe is closed.
            char c = 0;
            // One byte at a time, so nothing after the first line is taken. The newline ends the
            // loop and is dropped, but the "\r" before it stays in the text.
            while (::read(pipeFds[0], &c, 1) == 1 && c != '\n')
                finished.out += c;
        }
        ::close(pipeFds[0]);
    }
    int status = 0;
    // The wait comes after the pipe is closed: a child blocked on a full pipe with its reader
    // still open would never exit.
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    // Death by a signal becomes 128 plus its number, as in a shell: a program killed by SIGPIPE,
    // 13, would show as 141 and fail a test that expects 1.
    finished.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // With a pipe, out holds just what was read from it: one line, or nothing.
    if (pipeFds[1] < 0)
        finished.out = readFile(outPath);
    // Read after the wait, so the messages are complete.
    finished.err = readFile(errPath);
    return finished;
}

// Rows of random points near the codes, enough for many chunks of output.
std::string manyRows(std::size_t rows)
{
    std::string text = "id,lat,lon\n";
    // Even ids are in New York and odd ones in Paris, so the last of an even number of rows, such
    // as 19999 of 20000, is a Paris row.
    for (std::size_t i = 0; i < rows; ++i)
        text += std::to_string(i) + "," + (i % 2 ? "48.8566,2.3124" : "40.7506,-73.9972") + "\n";
    return text;
}

// The files a run leaves beside its own (the test's standard streams and inputs aside).
std::set<std::string> leftBehind(const geotest::TempDir &dir)
{
    // What remains is the output and whatever temporary file the program did not remove. A test
    // that writes an input under another name has to add it to the list below.
    std::set<std::string> names = namesIn(dir.file(""));
    for (const char *own : {".stdin", ".stdout", ".stderr", "points.csv", "many.csv"})
        names.erase(own);
    return names;
}

// Semicolons and decimal commas are recognised with no option given. The output is
// comma-separated, so cells with a decimal comma come out quoted. A row with no answer is still a
// success, with an empty distance.
TEST(LookupCommand, ReadmeExampleOnSemicolonsWithHeader)
{
    geotest::TempDir dir;
    geotest::writeText(dir.file("points.csv"),
                       "name;lat;lon\r\nEiffel Tower;48,8566;2,3124\r\nAt sea;0;-30\r\n");
    const Finished finished = run(dir, {{"points.csv"}});
    EXPECT_EQ(finished.status, 0) << finished.err;
    EXPECT_EQ(finished.out,
              "name,lat,lon,postal_code,locality,admin1,admin2,country_code,country,match,distance_km\r\n"
              "Eiffel Tower,\"48,8566\",\"2,3124\",75007,Paris 07,Île-de-France,Paris,FR,France,nearest,"
              "0.000\r\n"
              "At sea,0,-30,,,,,,,none,\r\n");
    // The summary goes to standard error, which leaves standard output pure CSV. The header is not
    // among the 2 rows.
    EXPECT_EQ(finished.err, "marlet-geocoder lookup: 2 rows: 0 area, 1 nearest, 1 none, 0 invalid\n");
}

TEST(LookupCommand, ReadsStandardInputAndWritesTheOutputFile)
{
    geotest::TempDir dir;
    const std::string rows = manyRows(20000);
    // The child inherits the mask, so a new file made with 0666 gets 0666 & ~022 = 0644 whoever
    // runs the test. The old mask is put back before an assertion can leave the test.
    const mode_t mask = ::umask(022);
    // The "-" names standard input, and the relative codes.csv lands in the test's folder because
    // the child has moved there.
    const Finished finished = run(dir, {{"--threads", "3", "-o", "codes.csv", "-"}, rows});
    ::umask(mask);
    EXPECT_EQ(finished.status, 0) << finished.err;
    EXPECT_EQ(finished.out, "");
    const std::string written = readFile(dir.file("codes.csv"));
    // The header and 20000 rows.
    EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 20001);
    const std::string last =
        "\n19999,48.8566,2.3124,75007,Paris 07,Île-de-France,Paris,FR,France,nearest,0.000\r\n";
    // Keeps the subtraction below from wrapping round when the output is too short.
    ASSERT_GT(written.size(), last.size());
    EXPECT_EQ(written.substr(written.size() - last.size()), last);
    struct stat st {};
    ASSERT_EQ(::stat(dir.file("codes.csv").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u) << "as the shell would make it";
    // The set is exact, so a temporary file left next to the output fails here.
    EXPECT_EQ(leftBehind(dir), std::set<std::string>{"codes.csv"});
}

// An older file keeps its mode and a link keeps pointing at it; a device is written straight.
TEST(LookupCommand, ReplacesTheFileWhereALinkPoints)
{
    geotest::TempDir dir;
    geotest::writeText(dir.file("points.csv"), "lat,lon\n48.8566,2.3124\n");
    geotest::writeText(dir.file("real.csv"), "older\n");
    // A mode other than the 0644 of the test above, so that a new file put in place without
    // copying the mode would show.
    ASSERT_EQ(::chmod(dir.file("real.csv").c_str(), 0600), 0);
    // The target is relative and is resolved from the link's folder.
    ASSERT_EQ(::symlink("real.csv", dir.file("link.csv").c_str()), 0);
    const Finished finished = run(dir, {{"--fields", "postal_code", "-o", "link.csv", "points.csv"}});
    EXPECT_EQ(finished.status, 0) << finished.err;
    EXPECT_EQ(readFile(dir.file("real.csv")), "lat,lon,postal_code\r\n48.8566,2.3124,75007\r\n");
    struct stat st {};
    // lstat looks at the link itself, while the stat below follows it to the file.
    ASSERT_EQ(::lstat(dir.file("link.csv").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(::stat(dir.file("real.csv").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(leftBehind(dir), (std::set<std::string>{"link.csv", "real.csv"}));

    // Here /dev/stdout leads to the file that run gave the child as standard output, so the rows
    // come back in out.
    const Finished straight = run(dir, {{"--fields", "postal_code", "-o", "/dev/stdout", "points.csv"}});
    EXPECT_EQ(straight.status, 0) << straight.err;
    EXPECT_EQ(straight.out, "lat,lon,postal_code\r\n48.8566,2.3124,75007\r\n");
}

TEST(LookupCommand, FilesOneAfterAnother)
{
    geotest::TempDir dir;
    // The delimiter and the decimal sign are found for each file by itself: semicolons with
    // decimal commas here, tabs with points in the next. The header is written once, from the
    // first file, and the second file's header is not taken for a row.
    geotest::writeText(dir.file("points.csv"), "lat;lon\n48,8566;2,3124\n");
    geotest::writeText(dir.file("many.csv"), "lat\tlon\n40.7506\t-73.9972\n");
    const Finished finished = run(dir, {{"points.csv", "many.csv", "--fields", "postal_code"}});
    EXPECT_EQ(finished.status, 0) << finished.err;
    EXPECT_EQ(finished.out,
              "lat,lon,postal_code\r\n\"48,8566\",\"2,3124\",75007\r\n40.7506,-73.9972,10001\r\n");
}

struct FailedWrite {
    const char *name;
    bool existing; // the output's name already holds an older file
};

class FailedWrites : public ::testing::TestWithParam<FailedWrite> {};

// A disk that fills up, as a file-size limit makes it: the run fails and the name keeps what it had.
TEST_P(FailedWrites, LeaveNoPartOfAFileUnderTheName)
{
    geotest::TempDir dir;
    // The output rows take some 80 bytes each, about 400000 in all, four times the limit set
    // below, so the failure comes in the middle of the file. This input is written by the test
    // process, which has no such limit.
    geotest::writeText(dir.file("many.csv"), manyRows(5000));
    if (GetParam().existing)
        geotest::writeText(dir.file("codes.csv"), "older\n");
    Command command{{"-o", "codes.csv", "many.csv"}};
    command.fileSizeLimit = 100000;
    const Finished finished = run(dir, command);
    EXPECT_EQ(finished.status, 1);
    // The text for EFBIG, which the write gets because run ignores the signal.
    EXPECT_NE(finished.err.find("cannot write the output: File too large"), std::string::npos)
        << finished.err;
    if (GetParam().existing) {
        EXPECT_EQ(readFile(dir.file("codes.csv")), "older\n");
    }
    // The unfinished temporary file must be gone too: the folder holds the older file or nothing.
    EXPECT_EQ(leftBehind(dir),
              GetParam().existing ? std::set<std::string>{"codes.csv"} : std::set<std::string>{});
}

// The last argument names each case in the test's output; googletest wants such names to be unique
// and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(LookupCommand, FailedWrites,
                         ::testing::Values(FailedWrite{"NewFile", false},
                                           FailedWrite{"OverAnOlderFile", true}),
                         [](const auto &test) { return std::string(test.param.name); });

// A real full disk: a small tmpfs, where the test may mount one.
TEST(LookupCommand, FullDiskLeavesNoFile)
{
    geotest::TempDir dir, disk;
    // Mounting takes privileges that many test environments lack, so a refusal skips the test. The
    // 64 KiB are far less than the output of 5000 rows.
    if (::mount("tmpfs", disk.file("").c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a small tmpfs here (" << std::strerror(errno)
                     << "); the file-size limit above stands in for a full disk";
    geotest::writeText(dir.file("many.csv"), manyRows(5000));
    const Finished finished = run(dir, {{"-o", disk.file("codes.csv"), "many.csv"}});
    // The names are taken before the unmount, since a tmpfs loses its files with it. The unmount
    // comes before the checks, so the folder is free again whatever they find.
    const std::set<std::string> onDisk = namesIn(disk.file(""));
    ::umount(disk.file("").c_str());
    EXPECT_EQ(finished.status, 1);
    EXPECT_NE(finished.err.find("No space left on device"), std::string::npos) << finished.err;
    EXPECT_EQ(onDisk, std::set<std::string>{});
}

struct FailedStream {
    const char *name;
    Stdout out;
    // A part of the message expected on standard error.
    std::string says;
};

class FailedStreams : public ::testing::TestWithParam<FailedStream> {};

TEST_P(FailedStreams, EndTheRunWithStatusOne)
{
    geotest::TempDir dir;
    // About 4 MB of output, far more than a pipe normally holds, so the program is sure to write
    // again after the reader has gone.
    geotest::writeText(dir.file("many.csv"), manyRows(50000));
    Command command{{"many.csv"}};
    command.out = GetParam().out;
    const Finished finished = run(dir, command);
    // A broken pipe has to end in an ordinary exit with a message; death by SIGPIPE would give
    // 141.
    EXPECT_EQ(finished.status, 1) << finished.err;
    EXPECT_NE(finished.err.find(GetParam().says), std::string::npos) << finished.err;
    if (GetParam().out == Stdout::PipeReadOneLine) {
        // The line ends in "\r" because run dropped the "\n" that ended its reading.
        EXPECT_EQ(finished.out,
                  "id,lat,lon,postal_code,locality,admin1,admin2,country_code,country,match,distance_km\r");
    }
}

INSTANTIATE_TEST_SUITE_P(LookupCommand, FailedStreams,
                         ::testing::Values(FailedStream{"DevFull", Stdout::DevFull,
                                                        "cannot write the output: No space left on device"},
                                           FailedStream{"ClosedPipe", Stdout::ClosedPipe,
                                                        "cannot write the output: Broken pipe"},
                                           FailedStream{"PipeClosedAfterOneLine", Stdout::PipeReadOneLine,
                                                        "cannot write the output: Broken pipe"}),
                         [](const auto &test) { return std::string(test.param.name); });

struct Refusal {
    const char *name;
    std::vector<std::string> arguments;
    // 2 for a command line or a column layout that cannot be used, 1 for an input or an index that
    // cannot be read.
    int status;
    std::string says;
};

class Refusals : public ::testing::TestWithParam<Refusal> {};

// Nothing is written, not even an empty output file, when the run cannot start.
TEST_P(Refusals, ExitWithTheirStatusAndWriteNothing)
{
    geotest::TempDir dir;
    // Three columns and no header, so the lookup cannot tell which are the coordinates. That is
    // the failure of ColumnsNotFound; the other cases must be refused for their own reason first.
    geotest::writeText(dir.file("points.csv"), "1,48.8566,2.3124\n");
    std::vector<std::string> arguments = GetParam().arguments;
    // Each case names an output, so one opened too early would be left in the folder and fail the
    // last check.
    arguments.insert(arguments.end(), {"-o", "codes.csv"});
    const Finished finished = run(dir, {arguments});
    EXPECT_EQ(finished.status, GetParam().status) << finished.err;
    EXPECT_NE(finished.err.find(GetParam().says), std::string::npos) << finished.err;
    EXPECT_EQ(finished.out, "");
    EXPECT_EQ(leftBehind(dir), std::set<std::string>{});
}

// The order of the checks matters: MissingInput expects 1 for absent.csv although points.csv comes
// first and would by itself end with 2. An input that cannot be opened therefore has to be
// reported before any layout is judged. The same holds for MissingIndex.
INSTANTIATE_TEST_SUITE_P(
    LookupCommand, Refusals,
    ::testing::Values(
        Refusal{"UnknownOption", {"--colour", "points.csv"}, 2, "unknown option '--colour'"},
        Refusal{"LatitudeAlone", {"--lat", "2", "points.csv"}, 2, "give both or neither"},
        Refusal{"NoThreads", {"--threads", "0", "points.csv"}, 2, "--threads takes"},
        Refusal{"UnknownField", {"--fields", "zip", "points.csv"}, 2, "no result column 'zip'"},
        Refusal{"ColumnsNotFound", {"points.csv"}, 2, "points.csv: with no header"},
        Refusal{"MissingInput", {"points.csv", "absent.csv"}, 1, "cannot read absent.csv: No such file"},
        Refusal{"InputIsAFolder", {"."}, 1, "cannot read .: Is a directory"},
        Refusal{"MissingIndex", {"--index", "absent.index", "points.csv"}, 1, "cannot use the index"}),
    [](const auto &test) { return std::string(test.param.name); });

// Column numbers count from 1, so 2 and 3 skip the "a". The first row has numbers in both places
// and is taken as data, so no header is written.
TEST(LookupCommand, ColumnsGivenByNumber)
{
    geotest::TempDir dir;
    geotest::writeText(dir.file("points.csv"), "a,48.8566,2.3124\n");
    const Finished finished =
        run(dir, {{"--lat", "2", "--lon", "3", "--fields", "postal_code,match", "points.csv"}});
    EXPECT_EQ(finished.status, 0) << finished.err;
    EXPECT_EQ(finished.out, "a,48.8566,2.3124,75007,nearest\r\n");
}

} // namespace
