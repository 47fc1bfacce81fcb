/*
 * Turns the command line into an Options value and builds the help text, touching no file or
 * socket. parseOptions walks the arguments once, left to right, and stops at the first it cannot
 * accept with a sentence naming it. Numbers go through bounded to wholeNumber, which parseListen
 * also uses for the port. An absent argument leaves its field at the default set in Options.
 */
#include "Options.h"

#include "Routing.h"

#include <algorithm>
#include <charconv>

namespace geocoder::service {

namespace {

// Succeeds only if from_chars consumes the whole text, so "10s", " 10" and "+10" fail, as does
// "-1" for the unsigned types used here. A value too big for Number fails too, such as "65536" for
// a 16-bit port. *out is written only on success.
template <typename Number> bool wholeNumber(const std::string &text, Number *out)
{
    Number value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size())
        return false;
    *out = value;
    return true;
}

// A whole number within [low, high], or why not.
Expected<unsigned> bounded(const std::string &option, const std::string &text, unsigned low, unsigned high,
                           const char *unit)
{
    unsigned value = 0;
    // Both limits are inclusive, and text that is no number gets the same sentence as a number out
    // of range.
    if (!wholeNumber(text, &value) || value < low || value > high)
        return failure(option + " takes a number of " + unit + " from " + std::to_string(low) + " to " +
                       std::to_string(high) + ", not '" + text + "'");
    return value;
}

} // namespace

bool parseListen(const std::string &text, std::string *address, std::uint16_t *port)
{
    // Splitting at the last colon keeps an IPv6 host whole: "[::1]:8080" gives "[::1]" and "8080".
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos)
        return false;
    std::string host = text.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    else if (host.find(':') != std::string::npos)
        return false; // an IPv6 address needs its brackets
    // ":8080" arrives here with an empty host and gets loopback, so leaving the address out
    // doesn't open the service to the network.
    if (host.empty())
        host = "127.0.0.1";
    std::uint16_t number = 0;
    // The outputs are set only after this last check, so a failed parse leaves the caller's
    // address and port as they were. Port 0 passes.
    if (!wholeNumber(text.substr(colon + 1), &number))
        return false;
    *address = host;
    *port = number;
    return true;
}

// 16 cores give 4 threads; a count of 0, which std::thread::hardware_concurrency may report, gives
// 1.
unsigned defaultThreads(unsigned cores)
{
    return std::clamp(cores, 1u, 4u);
}

Expected<Options> parseOptions(const std::vector<std::string> &arguments)
{
    Options options;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string &argument = arguments[i];
        const bool valued = argument == "--index" || argument == "--listen" || argument == "--timeout" ||
                            argument == "--threads" || argument == "--idle-exit";
        if (argument == "--help" || argument == "-h") {
            // Parsing goes on after --help, so a bad argument later in the line still fails.
            options.help = true;
            continue;
        }
        if (!valued)
            return failure("unknown argument '" + argument + "'");
        if (i + 1 >= arguments.size())
            return failure(argument + " needs a value");
        // The next argument is the value whatever it looks like: "--index --help" names a file
        // called --help. The increment keeps the loop from reading the value as an option. When an
        // option is repeated, the last one wins.
        const std::string &value = arguments[++i];
        if (argument == "--index") {
            // An empty name is a mistake (an unset variable), never a wish for the default.
            if (value.empty())
                return failure("--index needs a file name, not an empty one");
            options.index = value;
        } else if (argument == "--listen") {
            if (!parseListen(value, &options.address, &options.port))
                return failure("--listen takes ADDRESS:PORT, e.g. 127.0.0.1:" + std::to_string(kDefaultPort) +
                               ", not '" + value + "'");
        } else {
            // Only the three numeric options reach this branch. Zero is accepted for --idle-exit
            // alone, where it means never.
            const bool timeout = argument == "--timeout", threads = argument == "--threads";
            const Expected<unsigned> number = bounded(argument, value, timeout || threads ? 1 : 0,
                                                      threads   ? 256
                                                      : timeout ? 3600
                                                                : 86400,
                                                      threads ? "threads" : "seconds");
            if (!number)
                return failure(number.error());
            if (timeout)
                options.timeoutSeconds = *number;
            else if (threads)
                options.threads = *number;
            else
                options.idleExitSeconds = *number;
        }
    }
    return options;
}

std::string usageText()
{
    // The port and idle-exit defaults are built from their constants, but the 10 seconds and "at
    // most 4" are plain text, to be kept in step with Options and defaultThreads by hand.
    const std::string port = std::to_string(kDefaultPort);
    return "Usage: marlet-geocoder [--index INDEX] [--listen ADDRESS:PORT] [--timeout SECONDS]\n"
           "                       [--threads N] [--idle-exit SECONDS]\n"
           "       marlet-geocoder lookup [--index INDEX] [options] [FILE...]\n"
           "                       (whole files of points answered from the index, CSV out:\n"
           "                       marlet-geocoder lookup --help)\n"
           "\n"
           "Answers reverse-geocoding requests in the Google Geocoding JSON format over HTTP/1.1,\n"
           "from a postal-code index written by marlet-geocoder-index:\n"
           "  GET /maps/api/geocode/json?latlng=LATITUDE,LONGITUDE\n"
           "gives the postal codes there: the area that holds the point first where the index has\n"
           "postal areas, else the nearest codes' centres, nearest first.\n"
           "\n"
           "  --index INDEX     the index file (default: the installed one,\n"
           "                    share/marlet/postal-codes.index beside the program's bin folder);\n"
           "                    SIGHUP, or a new file renamed onto INDEX, loads it again\n"
           "  --listen ADDRESS:PORT\n"
           "                    where to listen (default 127.0.0.1:" +
           port +
           ", loopback only);\n"
           "                    another address, e.g. 0.0.0.0:" +
           port +
           ", opens the service to the network\n"
           "  --timeout SECONDS a request must arrive whole within this time, and an idle\n"
           "                    connection is closed after it (default 10)\n"
           "  --threads N       worker threads (default: the cores, at most 4)\n"
           "  --idle-exit SECONDS\n"
           "                    end after this long with no connection (0: never); default " +
           std::to_string(kDefaultIdleExitSeconds) +
           "\n"
           "                    when started on a socket handed over (LISTEN_FDS=1 and LISTEN_PID,\n"
           "                    descriptor 3, as systemd's socket activation does), else never\n"
           "  --help            this text\n"
           "\n"
           "SIGTERM or SIGINT: stop accepting, answer the requests already received, exit 0.\n"
           "\n" +
           attributionText();
}

} // namespace geocoder::service
