#include "platform/Log.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <sys/syscall.h>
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

void logText(const QString &text)
{
    QByteArray entry = logPrefix();
    entry += text.toUtf8();
    entry += '\n';
    const char *data = entry.constData();
    qsizetype left = entry.size();
    while (left > 0) {
        const ssize_t written = ::write(STDERR_FILENO, data, static_cast<size_t>(left));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return; // a closed or broken standard error loses the log, nothing else
        }
        data += written;
        left -= written;
    }
}

} // namespace marlet::platform
