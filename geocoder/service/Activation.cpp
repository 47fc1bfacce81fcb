/*
 * Reads the hand-over variables from the environment, removes them whatever the outcome, and
 * checks that the descriptor is open before returning it marked close-on-exec.
 */
#include "Activation.h"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <string>
#include <string_view>

namespace geocoder::service {

namespace {

constexpr int kFirstHandedDescriptor = 3;

std::optional<long> number(const char *text)
{
    if (!text)
        return std::nullopt;
    const std::string_view digits(text);
    long value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    return value;
}

} // namespace

Expected<std::optional<int>> handedSocket()
{
    const char *pidText = std::getenv("LISTEN_PID");
    const char *countText = std::getenv("LISTEN_FDS");
    const std::optional<long> pid = number(pidText);
    const std::optional<long> count = number(countText);
    // Copied before the variables go, since unsetenv may invalidate what getenv returned; after
    // the loop the two pointers serve only as null tests.
    const std::string countCopy = countText ? countText : "";
    for (const char *name : {"LISTEN_PID", "LISTEN_FDS", "LISTEN_FDNAMES"})
        ::unsetenv(name);
    if (!pidText || pid != long(::getpid()) || !countText || count == 0)
        return std::optional<int>();
    // An unparsable count is nullopt, which equals neither 0 nor 1, so with a matching pid "abc"
    // or "2" fails here, while "0" has already returned as no socket.
    if (count != 1)
        return failure("LISTEN_FDS is '" + countCopy + "': this service takes exactly one listening socket");
    const int fd = kFirstHandedDescriptor;
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags < 0)
        return failure("LISTEN_FDS names descriptor 3, which is not open");
    ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    return std::optional<int>(fd);
}

} // namespace geocoder::service
