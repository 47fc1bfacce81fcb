/*
 * Finds the user's key, looking first in an environment variable and then in a private file under
 * the configuration folder. A key in the variable ends the search before the file is touched. The
 * file is opened first and checked through its descriptor, and its bytes are read only if both
 * checks pass. Whatever stops the read leaves the key empty, so the caller gets no error beyond
 * the warning on standard error.
 */
#include "platform/ServiceKey.h"

#include "text/ServiceKey.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace marlet::platform {

namespace {

// A key is a short line; nothing longer is read.
constexpr ssize_t maxKeyFileBytes = 64 * 1024;

void warn(const QString &text)
{
    const QByteArray line = "marlet: " + text.toUtf8() + '\n';
    // One write, so the warning stays one line among other output.
    [[maybe_unused]] const ssize_t written =
        ::write(STDERR_FILENO, line.constData(), static_cast<size_t>(line.size()));
}

} // namespace

QByteArray readServiceKey()
{
    const QByteArray fromVariable = text::keyFromText(qgetenv("MARLET_GEOCODER_KEY"));
    // A variable that is set but yields no key counts as unset, and the file gets its turn.
    if (!fromVariable.isEmpty())
        return fromVariable;

    const QString path = text::keyFilePath(qEnvironmentVariable("XDG_CONFIG_HOME"), QDir::homePath());
    const QByteArray name = QFile::encodeName(path);
    // Never waits for the other end of a named pipe.
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        // A missing file or folder is the normal case of a user without a key, so it passes
        // without a warning.
        if (errno != ENOENT && errno != ENOTDIR)
            warn(QStringLiteral("the key file %1 could not be read (%2); no key is used")
                     .arg(path, QString::fromLocal8Bit(std::strerror(errno))));
        return QByteArray();
    }
    struct stat info {};
    QByteArray text;
    // fstat looks at the file already open, so the file checked is the file read even if the path
    // is replaced meanwhile.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        warn(QStringLiteral("the key file %1 is not a file; no key is used").arg(path));
    } else if (!text::keyFileIsPrivate(info.st_mode)) {
        warn(QStringLiteral("the key file %1 can be read by other users (mode %2), so it is ignored; "
                            "make it private with: chmod 600 %1")
                 .arg(path, QStringLiteral("%1").arg(info.st_mode & 07777, 4, 8, QLatin1Char('0'))));
    } else {
        text.resize(maxKeyFileBytes);
        ssize_t got = 0;
        // A read may return less than asked, so it repeats until the end of the file or the limit;
        // what lies past the limit is left out.
        while (got < maxKeyFileBytes) {
            const ssize_t n = ::read(fd, text.data() + got, static_cast<size_t>(maxKeyFileBytes - got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += n;
        }
        text.truncate(got);
    }
    ::close(fd);
    return text::keyFromText(text);
}

} // namespace marlet::platform
