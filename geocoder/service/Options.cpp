#include "Options.h"

#include "Routing.h"

#include <charconv>

namespace geocoder::service {

namespace {

template <typename Number> bool wholeNumber(const std::string &text, Number *out)
{
    Number value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size())
        return false;
    *out = value;
    return true;
}

} // namespace

bool parseListen(const std::string &text, std::string *address, std::uint16_t *port)
{
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos)
        return false;
    std::string host = text.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    else if (host.find(':') != std::string::npos)
        return false; // an IPv6 address needs its brackets
    if (host.empty())
        host = "127.0.0.1";
    std::uint16_t number = 0;
    if (!wholeNumber(text.substr(colon + 1), &number))
        return false;
    *address = host;
    *port = number;
    return true;
}

Options parseOptions(const std::vector<std::string> &arguments)
{
    Options options;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string &argument = arguments[i];
        const bool hasValue = i + 1 < arguments.size();
        if (argument == "--help" || argument == "-h") {
            options.help = true;
        } else if (argument == "--index" && hasValue) {
            options.index = arguments[++i];
        } else if (argument == "--listen" && hasValue) {
            if (!parseListen(arguments[++i], &options.address, &options.port)) {
                options.error =
                    "--listen takes ADDRESS:PORT, e.g. 127.0.0.1:" + std::to_string(kDefaultPort) +
                    ", not '" + arguments[i] + "'";
                return options;
            }
        } else if (argument == "--timeout" && hasValue) {
            if (!wholeNumber(arguments[++i], &options.timeoutSeconds) || options.timeoutSeconds == 0 ||
                options.timeoutSeconds > 3600) {
                options.error =
                    "--timeout takes a number of seconds from 1 to 3600, not '" + arguments[i] + "'";
                return options;
            }
        } else if (argument == "--index" || argument == "--listen" || argument == "--timeout") {
            options.error = argument + " needs a value";
            return options;
        } else {
            options.error = "unknown argument '" + argument + "'";
            return options;
        }
    }
    return options;
}

std::string usageText()
{
    const std::string port = std::to_string(kDefaultPort);
    return "Usage: marlet-geocoder [--index INDEX] [--listen ADDRESS:PORT] [--timeout SECONDS]\n"
           "\n"
           "Answers reverse-geocoding requests in the Google Geocoding JSON format over HTTP/1.1,\n"
           "from a postal-code index written by marlet-geocoder-index:\n"
           "  GET /maps/api/geocode/json?latlng=LATITUDE,LONGITUDE\n"
           "gives the nearest postal codes, nearest first.\n"
           "\n"
           "  --index INDEX     the index file (default: the installed one,\n"
           "                    share/marlet/postal-codes.index beside the program's bin folder)\n"
           "  --listen ADDRESS:PORT\n"
           "                    where to listen (default 127.0.0.1:" +
           port +
           ", loopback only);\n"
           "                    another address, e.g. 0.0.0.0:" +
           port +
           ", opens the service to the network\n"
           "  --timeout SECONDS a request must arrive whole within this time, and an idle\n"
           "                    connection is closed after it (default 10)\n"
           "  --help            this text\n"
           "\n" +
           attributionText();
}

} // namespace geocoder::service
