#pragma once

// Small pieces the harness programs share: clocks, memory figures, the key-value lines a harness
// prints for the driver, the coordinates of the generated input and the plain libcurl floor.

#include <cstdint>
#include <string>
#include <vector>

namespace marlet::bench {

// CLOCK_MONOTONIC in nanoseconds: comparable between processes on one machine.
std::int64_t monotonicNs();
inline double msBetween(std::int64_t from, std::int64_t to)
{
    return static_cast<double>(to - from) / 1e6;
}

// A "Vm..." line of /proc/self/status in KiB, or -1.
long procStatusKb(const char *field);

// One "key value" line on standard output, which is the harness's channel to the driver.
void report(const char *key, double value);
void report(const char *key, const std::string &value);

double median(std::vector<double> values);
double percentile(std::vector<double> values, double fraction);

// The i-th coordinate pair of the generated files, "LAT,LON": varied, all of one shape.
std::string pairText(long i);

// The request path for a pair, as the lookup sends it (digits, dot and minus need no escaping).
std::string requestPath(const std::string &pair);

// Unsets the proxy variables, so a harness's requests go straight to the loopback service.
void dropProxyVariables();

// Gives the process a home of its own (HOME and XDG_CONFIG_HOME), with its Desktop folder made:
// a run saves there, and no key or setting of the user's reaches it.
void useOwnHome(const std::string &home);

// Drops Qt's own warnings (the offscreen platform's notes and the like): they are not the
// program's log, and the log's size is one of the figures.
void silenceQtMessages();

// The floor: plain libcurl GETs of the generated pairs' requests against `baseAddress`, with the
// body collected as the program collects it. Gives each request's time in ms.
// reuseHandle: one easy handle for all (kept-alive connection), else a new handle per request.
std::vector<double> plainGets(const std::string &baseAddress, long count, bool reuseHandle, long &failures);

} // namespace marlet::bench
