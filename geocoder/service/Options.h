#pragma once
// The command line of marlet-geocoder, read without side effects.

#include <cstdint>
#include <string>
#include <vector>

namespace geocoder::service {

constexpr std::uint16_t kDefaultPort = 27850;

struct Options {
    std::string index; // empty: the installed index beside the program
    std::string address = "127.0.0.1";
    std::uint16_t port = kDefaultPort;
    unsigned timeoutSeconds = 10;
    bool help = false;
    std::string error; // set when the command line cannot be used
};

Options parseOptions(const std::vector<std::string> &arguments);

// "ADDR:PORT", "[IPV6]:PORT" or ":PORT" (loopback); false when it is none of these.
bool parseListen(const std::string &text, std::string *address, std::uint16_t *port);

std::string usageText();

} // namespace geocoder::service
