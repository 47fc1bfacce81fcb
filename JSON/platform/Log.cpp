#include "platform/Log.h"

#include "text/LogForm.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

namespace marlet::platform {

QByteArray logPrefix()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    char buffer[96];
    const int n = std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d.%03ld marlet[%ld:%ld] ",
                                local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                                local.tm_min, local.tm_sec, now.tv_nsec / 1'000'000L,
                                static_cast<long>(getpid()), static_cast<long>(syscall(SYS_gettid)));
    return QByteArray(buffer, n > 0 ? n : 0);
}

namespace {

void writeWhole(const char *data, std::size_t left)
{
    while (left > 0) {
        const ssize_t written = ::write(STDERR_FILENO, data, left);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return; // a closed or broken standard error loses the log, nothing else
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
}

} // namespace

void logText(QStringView text)
{
    writeLogEntry(text::logForm(text));
}

void writeLogEntry(QByteArrayView text)
{
    QByteArray prefix = logPrefix();
    char lineFeed = '\n';
    // Gathered by the kernel: the text is not copied into an entry of its own.
    iovec parts[] = {{prefix.data(), static_cast<std::size_t>(prefix.size())},
                     {const_cast<char *>(text.data()), static_cast<std::size_t>(text.size())},
                     {&lineFeed, 1}};
    const std::size_t total = parts[0].iov_len + parts[1].iov_len + parts[2].iov_len;
    ssize_t written;
    do
        written = ::writev(STDERR_FILENO, parts, 3);
    while (written < 0 && errno == EINTR);
    if (written < 0 || static_cast<std::size_t>(written) == total)
        return;
    // Cut short (a full pipe, a signal): the rest follows, as write() would have done.
    QByteArray rest;
    rest.reserve(static_cast<qsizetype>(total));
    rest.append(prefix).append(text).append(lineFeed);
    writeWhole(rest.constData() + written, total - static_cast<std::size_t>(written));
}

} // namespace marlet::platform
