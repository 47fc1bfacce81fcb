#include "LookupMain.h"

#include "InstalledIndex.h"
#include "LookupOptions.h"
#include "Pipeline.h"
#include "PostalIndex.h"

#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace geocoder::lookup {

namespace {

const char *const kProgram = "marlet-geocoder lookup";

class FileInput : public Input {
public:
    explicit FileInput(int fd) : fd_(fd) {}
    ~FileInput() override
    {
        if (fd_ > STDIN_FILENO)
            ::close(fd_);
    }
    Expected<std::size_t> read(char *buffer, std::size_t capacity) override
    {
        while (true) {
            const ssize_t got = ::read(fd_, buffer, capacity);
            if (got >= 0)
                return std::size_t(got);
            if (errno != EINTR)
                return failure(std::strerror(errno));
        }
    }

private:
    int fd_;
};

class FileOutput : public Output {
public:
    explicit FileOutput(int fd) : fd_(fd) {}
    Expected<void> write(std::string_view bytes) override
    {
        while (!bytes.empty()) {
            const ssize_t put = ::write(fd_, bytes.data(), bytes.size());
            if (put < 0 && errno == EINTR)
                continue;
            if (put <= 0)
                return failure(std::strerror(put < 0 ? errno : EIO));
            bytes.remove_prefix(std::size_t(put));
        }
        return {};
    }

private:
    int fd_;
};

// The output file is written under a temporary name beside it and renamed once whole; a signal
// that ends the run takes the temporary file with it.
char temporaryPath[PATH_MAX + 64];

extern "C" void removeTemporaryAndDie(int signal)
{
    if (temporaryPath[0])
        ::unlink(temporaryPath);
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

// Progress on a terminal: rows, rows per second, and with a known size the share and time left.
class Progress {
public:
    explicit Progress(std::optional<std::uint64_t> totalBytes) : total_(totalBytes) {}

    void update(std::uint64_t rows, std::uint64_t bytes)
    {
        const auto now = std::chrono::steady_clock::now();
        if (now - shown_ < std::chrono::milliseconds(200))
            return;
        shown_ = now;
        const double seconds = std::chrono::duration<double>(now - start_).count();
        char line[160];
        int n =
            std::snprintf(line, sizeof line, "\r%llu rows, %.0f rows/s",
                          static_cast<unsigned long long>(rows), seconds > 0 ? double(rows) / seconds : 0.0);
        if (total_ && *total_ > 0 && bytes > 0 && n > 0) {
            const double share = std::min(1.0, double(bytes) / double(*total_));
            const long left = long(seconds / share * (1 - share) + 0.5);
            n += std::snprintf(line + n, sizeof line - std::size_t(n), ", %.0f%%, %ld:%02ld left",
                               share * 100, left / 60, left % 60);
        }
        if (n > 0) {
            std::fprintf(stderr, "%s\033[K", line);
            std::fflush(stderr);
            printed_ = true;
        }
    }

    void clear()
    {
        if (printed_)
            std::fputs("\r\033[K", stderr);
    }

private:
    std::optional<std::uint64_t> total_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point shown_ = start_;
    bool printed_ = false;
};

int fail(const std::string &message)
{
    std::fprintf(stderr, "%s: %s\n", kProgram, message.c_str());
    return 1;
}

} // namespace

int lookupMain(int argc, char **argv)
{
    const Options options = parseOptions(std::vector<std::string>(argv + std::min(argc, 1), argv + argc));
    if (options.help) {
        std::fputs(usageText().c_str(), stdout);
        return 0;
    }
    if (!options.error.empty()) {
        std::fprintf(stderr, "%s: %s (see %s --help)\n", kProgram, options.error.c_str(), kProgram);
        return 2;
    }

    const std::string indexPath = options.index.empty() ? geocoder::installedIndexPath() : options.index;
    std::string error;
    const std::unique_ptr<PostalIndex> index = PostalIndex::open(indexPath, &error);
    if (!index)
        return fail("cannot use the index: " + error +
                    (options.index.empty() ? " (give one with --index INDEX)" : ""));

    // Every input is opened and its layout read before anything is written.
    std::vector<std::string> files = options.files;
    if (files.empty())
        files.push_back("-");
    std::vector<int> fds;
    std::optional<std::uint64_t> totalBytes = 0;
    for (const std::string &file : files) {
        const int fd = file == "-" ? STDIN_FILENO : ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return fail("cannot read " + file + ": " + std::strerror(errno));
        fds.push_back(fd);
        struct stat st {};
        if (totalBytes && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
            *totalBytes += std::uint64_t(st.st_size);
        else
            totalBytes.reset();
    }
    std::vector<Source> sources;
    for (std::size_t i = 0; i < files.size(); ++i) {
        bool layoutFailure = false;
        Expected<Source> source =
            prepare(files[i] == "-" ? "standard input" : files[i], std::make_unique<FileInput>(fds[i]),
                    options.delimiter, options.columns, &layoutFailure);
        if (!source) {
            std::fprintf(stderr, "%s: %s\n", kProgram, source.error().c_str());
            return layoutFailure ? 2 : 1;
        }
        sources.push_back(std::move(*source));
    }

    int outputFd = STDOUT_FILENO;
    std::string target = options.output; // what the temporary file is renamed to
    struct stat existing {};
    const bool exists = !target.empty() && ::stat(target.c_str(), &existing) == 0;
    if (exists && !S_ISREG(existing.st_mode)) {
        // A device or a pipe (-o /dev/stdout): written straight, as there is nothing to rename.
        outputFd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC);
        if (outputFd < 0)
            return fail("cannot write " + target + ": " + std::strerror(errno));
        target.clear();
    } else if (!target.empty()) {
        // A link keeps pointing at the file, which is replaced where it lies.
        char resolved[PATH_MAX];
        if (exists && ::realpath(target.c_str(), resolved))
            target = resolved;
        const std::size_t slash = target.rfind('/');
        const std::string pattern = target.substr(0, slash == std::string::npos ? 0 : slash + 1) + "." +
                                    target.substr(slash == std::string::npos ? 0 : slash + 1) + ".XXXXXX";
        if (pattern.size() >= sizeof temporaryPath)
            return fail("cannot write " + options.output + ": the name is too long");
        std::memcpy(temporaryPath, pattern.c_str(), pattern.size() + 1);
        struct sigaction removing {};
        removing.sa_handler = removeTemporaryAndDie;
        sigemptyset(&removing.sa_mask);
        for (int signal : {SIGINT, SIGTERM, SIGHUP})
            ::sigaction(signal, &removing, nullptr);
        outputFd = ::mkstemp(temporaryPath);
        if (outputFd < 0) {
            temporaryPath[0] = 0;
            return fail("cannot write " + options.output + ": " + std::strerror(errno));
        }
        // The mode of the file it replaces, or the one a new file of the user's gets (mkstemp's
        // own is private).
        const mode_t mask = ::umask(0);
        ::umask(mask);
        ::fchmod(outputFd, exists ? existing.st_mode & 07777 : 0666 & ~mask);
    }
    // The chunks' large buffers are mapped and unmapped each time rather than kept in the
    // allocator's heaps, where the threads' turns leave them scattered: the memory in use stays
    // that of the chunks in flight.
    ::mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    // A closed pipe is a failed write like any other, not a signal.
    ::signal(SIGPIPE, SIG_IGN);

    Progress progress(totalBytes);
    RunSettings settings;
    settings.fields = options.fields;
    settings.threads = options.threads ? options.threads : std::max(1u, std::thread::hardware_concurrency());
    if (::isatty(STDERR_FILENO))
        settings.progress = [&progress](std::uint64_t rows, std::uint64_t bytes) {
            progress.update(rows, bytes);
        };
    FileOutput output(outputFd);
    Expected<Counts> counts = run(*index, sources, output, settings);
    progress.clear();

    if (counts && !target.empty()) {
        // Whole on the disk before it takes the name.
        if (::fsync(outputFd) != 0 || ::close(outputFd) != 0)
            counts = failure("cannot write the output: " + std::string(std::strerror(errno)));
        else if (::rename(temporaryPath, target.c_str()) != 0)
            counts = failure("cannot write " + options.output + ": " + std::strerror(errno));
        else
            temporaryPath[0] = 0;
        outputFd = -1;
    }
    if (!counts) {
        if (temporaryPath[0]) {
            if (outputFd >= 0)
                ::close(outputFd);
            ::unlink(temporaryPath);
            temporaryPath[0] = 0;
        }
        return fail(counts.error());
    }
    std::fprintf(
        stderr, "%s: %llu %s: %llu area, %llu nearest, %llu none, %llu invalid\n", kProgram,
        static_cast<unsigned long long>(counts->rows()), counts->rows() == 1 ? "row" : "rows",
        static_cast<unsigned long long>(counts->area), static_cast<unsigned long long>(counts->nearest),
        static_cast<unsigned long long>(counts->none), static_cast<unsigned long long>(counts->invalid));
    return 0;
}

} // namespace geocoder::lookup
