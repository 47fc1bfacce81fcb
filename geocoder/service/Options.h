#pragma once
// The command line of marlet-geocoder, read without side effects.

#include "Expected.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace geocoder::service {

constexpr std::uint16_t kDefaultPort = 27850;
// Started on a handed socket, the service ends after this long without a connection, unless
// --idle-exit says otherwise: the launcher starts it again at the next one.
constexpr unsigned kDefaultIdleExitSeconds = 60;

struct Options {
    std::string index; // empty: the installed index beside the program
    std::string address = "127.0.0.1";
    std::uint16_t port = kDefaultPort;
    unsigned timeoutSeconds = 10;
    unsigned threads = 0;                    // 0: the default, from the machine's cores
    std::optional<unsigned> idleExitSeconds; // 0: never
    bool help = false;
};

// The options, or what is wrong with the command line (a sentence naming the argument).
Expected<Options> parseOptions(const std::vector<std::string> &arguments);

// "ADDR:PORT", "[IPV6]:PORT" or ":PORT" (loopback); false when it is none of these. Whether ADDR
// is an IP address is the server layer's to say.
bool parseListen(const std::string &text, std::string *address, std::uint16_t *port);

// The worker threads when --threads is not given.
unsigned defaultThreads(unsigned cores);

std::string usageText();

} // namespace geocoder::service
