// marlet-geocoder: the local reverse-geocoding service.
#include "Activation.h"
#include "Credits.h"
#include "HttpServer.h"
#include "IndexHolder.h"
#include "InstalledIndex.h"
#include "LookupMain.h"
#include "Options.h"
#include "Routing.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

using namespace geocoder;
using namespace geocoder::service;

namespace {

int usageError(const std::string &message)
{
    std::fprintf(stderr, "marlet-geocoder: %s (see --help)\n", message.c_str());
    return 2;
}

// Used for both SIGHUP and a renamed file; `why` tells them apart in the message. The credits are
// replaced only after a load that succeeded, so a file that cannot be used does not change what
// the attribution page names.
void reload(IndexHolder &holder, const std::string &path, const char *why)
{
    const Expected<std::size_t> places = holder.reload(path);
    if (places) {
        setServedCredits(creditText(holder.current()->credits()));
        std::printf("marlet-geocoder: %s: loaded the index again, %zu postal-code places\n", why, *places);
        // Output to a pipe or a file is held in a buffer, so without the flush the line could stay
        // unseen for as long as the service runs.
        std::fflush(stdout);
    } else {
        std::fprintf(stderr, "marlet-geocoder: %s: kept the index in use, the file cannot be used: %s\n", why,
                     places.error().c_str());
    }
}

// The service's life outside its requests, on a thread of its own: SIGTERM and SIGINT start the
// shutdown (a second one ends at once), SIGHUP loads the index again, and so does a new file
// renamed onto the index's name (how a rebuilt index is put in place without a moment in which
// the name is missing or half written). Returns when `done` is written to.
class Control {
public:
    Control(const std::string &indexPath) : indexPath_(indexPath)
    {
        sigset_t signals;
        sigemptyset(&signals);
        for (int signal : {SIGINT, SIGTERM, SIGHUP})
            sigaddset(&signals, signal);
        // Blocked before any other thread starts, so every thread leaves them to the descriptor.
        pthread_sigmask(SIG_BLOCK, &signals, nullptr);
        // The blocked signals become readable data here, so one poll can wait for them together
        // with the other two descriptors.
        signals_ = ::signalfd(-1, &signals, SFD_CLOEXEC);
        // The counter starts at 0 and is therefore not readable until finish() adds to it.
        done_ = ::eventfd(0, EFD_CLOEXEC);
        // Splits the path into the folder to watch and the name to look for: "/data/x.idx" gives
        // "/data" and "x.idx", "/x.idx" gives "/" and "x.idx", and a bare "x.idx" gives ".". The
        // folder is watched because a watch on the file itself would stay with the old file after
        // a rename.
        const std::size_t slash = indexPath.rfind('/');
        name_ = slash == std::string::npos ? indexPath : indexPath.substr(slash + 1);
        const std::string folder = slash == std::string::npos ? std::string(".")
                                   : slash == 0               ? "/"
                                                              : indexPath.substr(0, slash);
        // Non-blocking, because renamedOntoIndex() reads until nothing is left.
        changes_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        // IN_MOVED_TO reports finished renames into the folder and not writes, so a file still
        // being written there causes no reload.
        if (changes_ >= 0 && ::inotify_add_watch(changes_, folder.c_str(), IN_MOVED_TO) < 0) {
            std::fprintf(stderr, "marlet-geocoder: cannot watch %s for a new index (SIGHUP still loads it)\n",
                         folder.c_str());
            ::close(changes_);
            changes_ = -1;
        }
    }
    // Closes the descriptors run() polls, so the control thread must have been joined before.
    ~Control()
    {
        for (int fd : {signals_, done_, changes_})
            if (fd >= 0)
                ::close(fd);
    }
    Control(const Control &) = delete;
    Control &operator=(const Control &) = delete;

    // Only `done_` ends the loop. A stop signal merely tells the server to finish; main() then
    // sees the server's run() return and calls finish().
    void run(HttpServer &server, IndexHolder &holder, std::chrono::milliseconds grace)
    {
        bool stopping = false;
        while (true) {
            pollfd watched[] = {{signals_, POLLIN, 0}, {done_, POLLIN, 0}, {changes_, POLLIN, 0}};
            // With no watch the third entry is left out and its `revents` stays 0. A failed poll,
            // such as an interrupted one, simply starts over.
            if (::poll(watched, changes_ >= 0 ? 3 : 2, -1) < 0)
                continue;
            // Looked at before the signals, so once the server has finished, a signal that arrives
            // with `done_` is not acted on.
            if (watched[1].revents)
                return;
            if (watched[0].revents) {
                signalfd_siginfo info{};
                // Takes one signal per round; others still pending keep the descriptor readable,
                // so the next poll returns at once. Two SIGTERMs that are pending together are
                // merged by the kernel and count as one.
                if (::read(signals_, &info, sizeof info) != sizeof info)
                    continue;
                if (info.ssi_signo == SIGHUP) {
                    reload(holder, indexPath_, "SIGHUP");
                } else if (stopping) {
                    server.stop();
                } else {
                    stopping = true;
                    server.shutdown(grace);
                }
            }
            // The events are read whenever the descriptor is ready, whether they concern the index
            // or not; left unread, they would make every later poll return at once.
            if (changes_ >= 0 && watched[2].revents && renamedOntoIndex())
                reload(holder, indexPath_, "a new index was renamed into place");
        }
    }

    // Called from another thread than run(). The counter is not read back, so `done_` stays
    // readable and the call works even if run() has not reached its poll yet.
    void finish()
    {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(done_, &one, sizeof one);
    }

private:
    // Drains every waiting event before answering, so several renames in a row lead to one reload.
    bool renamedOntoIndex()
    {
        // Aligned because the bytes are read in place as inotify_event; the size has room for many
        // events, even with names of 255 bytes.
        alignas(inotify_event) char events[4096];
        bool ours = false;
        ssize_t n;
        while ((n = ::read(changes_, events, sizeof events)) > 0) {
            for (ssize_t at = 0; at < n;) {
                const auto *event = reinterpret_cast<const inotify_event *>(events + at);
                // The name is padded with NULs up to `len`, and the comparison stops at the first
                // one.
                if (event->len > 0 && name_ == event->name)
                    ours = true;
                // `len` includes the padding, so this step lands exactly on the next event.
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
        return ours;
    }

    // The path is kept for reloads, the bare name for comparing with events.
    std::string indexPath_, name_;
    // -1 means not open; for `changes_` it also means that renames are not watched.
    int signals_ = -1, done_ = -1, changes_ = -1;
};

} // namespace

int main(int argc, char **argv)
{
    // The arguments are shifted by one, so "lookup" takes the place of the program name:
    // "marlet-geocoder lookup a" gives lookupMain two arguments, "lookup" and "a".
    if (argc > 1 && std::string(argv[1]) == "lookup")
        return geocoder::lookup::lookupMain(argc - 1, argv + 1);
    const Expected<Options> parsed = parseOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (!parsed)
        return usageError(parsed.error());
    const Options &options = *parsed;
    // An index that does not open is no error here: the help is printed without setting its
    // credits, and the exit code is 0.
    if (options.help) {
        // The credits of the index it would serve, when that opens.
        if (const auto index = PostalIndex::open(
                options.index.empty() ? geocoder::installedIndexPath() : options.index, nullptr))
            setServedCredits(creditText(index->credits()));
        std::fputs(usageText().c_str(), stdout);
        return 0;
    }
    // Two levels: an error ends the program, an empty optional means that no socket was handed
    // over, and a value is the descriptor.
    const Expected<std::optional<int>> handed = handedSocket();
    if (!handed) {
        std::fprintf(stderr, "marlet-geocoder: %s\n", handed.error().c_str());
        return 1;
    }
    // With a socket handed over, the address from the options is not the one listened on, so it is
    // not checked here.
    if (!*handed) {
        const AddressKind kind = addressKind(options.address);
        if (kind == AddressKind::NotAnAddress)
            return usageError("--listen takes an IP address, and '" + options.address + "' is not one");
        if (kind == AddressKind::Other)
            std::fprintf(stderr,
                         "marlet-geocoder: warning: listening on %s, which other machines may reach; the "
                         "service has no access control of its own\n",
                         options.address.c_str());
    }

    const std::string indexPath = options.index.empty() ? geocoder::installedIndexPath() : options.index;
    Expected<std::shared_ptr<const PostalIndex>> loaded = loadIndex(indexPath);
    if (!loaded) {
        std::fprintf(stderr, "marlet-geocoder: cannot use the index: %s%s\n", loaded.error().c_str(),
                     options.index.empty() ? " (give one with --index INDEX)" : "");
        return 1;
    }
    IndexHolder holder(std::move(*loaded));
    setServedCredits(creditText(holder.current()->credits()));
    // Built before the server and the control thread: a new thread inherits the signal mask of its
    // creator, and one without the block could be hit by SIGTERM's default action, which ends the
    // process.
    Control control(indexPath);

    ServerOptions serverOptions;
    serverOptions.address = options.address;
    serverOptions.port = options.port;
    serverOptions.listeningSocket = handed->value_or(-1);
    serverOptions.requestTimeout = std::chrono::seconds(options.timeoutSeconds);
    serverOptions.threads =
        options.threads ? options.threads : defaultThreads(std::thread::hardware_concurrency());
    // An idle time given in the options wins. Without one, a socket handed over gets the default,
    // and a socket of the service's own gets 0.
    serverOptions.quietExit =
        std::chrono::seconds(options.idleExitSeconds.value_or(*handed ? kDefaultIdleExitSeconds : 0));
    // The handler refers to `holder`, which is declared before the server and so is destroyed
    // after it.
    Expected<std::unique_ptr<HttpServer>> server =
        HttpServer::listen(serverOptions, [&holder](const Request &request) {
            // This copy of the pointer keeps the index alive until the reply is written, so a
            // reload in the meantime cannot free it; later requests take the new one.
            const std::shared_ptr<const PostalIndex> index = holder.current();
            return route(request, [&index](double latitude, double longitude, std::size_t limit) {
                return index->answer(latitude, longitude, limit);
            });
        });
    if (!server) {
        std::fprintf(stderr, "marlet-geocoder: %s\n", server.error().c_str());
        return 1;
    }
    // Where a handed-over socket listens is asked of the server, so this warning has to come after
    // listen().
    if (*handed && addressKind((*server)->address()) != AddressKind::Loopback)
        std::fprintf(stderr,
                     "marlet-geocoder: warning: the socket handed over listens on %s, which other machines "
                     "may reach; the service has no access control of its own\n",
                     (*server)->address().c_str());
    const bool v6 = options.address.find(':') != std::string::npos;
    if (*handed)
        std::printf(
            "marlet-geocoder: %zu postal-code places, listening on the socket handed over (port %u)\n",
            holder.current()->size(), unsigned((*server)->port()));
    else
        std::printf("marlet-geocoder: %zu postal-code places, listening on http://%s%s%s:%u\n",
                    holder.current()->size(), v6 ? "[" : "", options.address.c_str(), v6 ? "]" : "",
                    unsigned((*server)->port()));
    std::fflush(stdout);

    // A request already received gets its whole time-out to arrive and a moment to be answered.
    const std::chrono::milliseconds grace = serverOptions.requestTimeout + std::chrono::seconds(1);
    // The thread refers to locals of main(), so it has to be joined before any of them goes.
    std::thread controlThread([&] { control.run(**server, holder, grace); });
    (*server)->run();
    // Must come before the join: the control thread polls without a time-out and would otherwise
    // wait forever.
    control.finish();
    controlThread.join();
    return 0;
}
