/*
 * Serves scripted HTTP replies over plain blocking sockets on loopback. One thread accepts
 * connections and gives each a detached thread, which loops over request heads: it logs the
 * target, picks a reply from the handler or the table, waits out the delay and writes the answer
 * or acts out its fault. The script, the log and the list of client descriptors are shared under
 * one mutex, while the stop flag and the connection count are atomic. Shutdown relies on order:
 * stop accepting, wake the blocked connections, then wait for the count to reach zero.
 */
#include "FakeGeocoder.h"

#include <QFile>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#ifndef MARLET_FIXTURES_DIR
#error "MARLET_FIXTURES_DIR must point at the recorded replies"
#endif

namespace marlet::test {

namespace {

bool sendAll(int fd, const char *data, size_t size)
{
    while (size > 0) {
        // send may take only part of the data, so the loop advances by what was taken.
        // MSG_NOSIGNAL turns a write to a closed peer into an error return; otherwise SIGPIPE
        // could end the test process.
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool sendAll(int fd, const QByteArray &bytes)
{
    return sendAll(fd, bytes.constData(), static_cast<size_t>(bytes.size()));
}

const char *reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    default:
        // Clients act on the number, so an unlisted status such as 429 goes out with this filler
        // phrase.
        return "Status";
    }
}

} // namespace

FakeGeocoder::FakeGeocoder(quint16 port)
{
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0)
        throw std::runtime_error("fake geocoder: socket failed");
    const int yes = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::bind(listenFd_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        ::listen(listenFd_, 128) != 0) {
        ::close(listenFd_);
        throw std::runtime_error("fake geocoder: cannot listen on 127.0.0.1");
    }
    // With port 0 the kernel picks a free port at bind, so the real number is read back here. It
    // is set before any thread starts and never changes, which lets port() and baseAddress() read
    // it without the lock.
    socklen_t length = sizeof address;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr *>(&address), &length);
    port_ = ntohs(address.sin_port);
    defaultReply_ = postalCode(QStringLiteral("101"));
    // Started last, because the loop uses the listening socket and the default reply at once, and
    // a constructor that threw with this thread running would terminate the process.
    acceptor_ = std::thread([this] { acceptLoop(); });
}

FakeGeocoder::~FakeGeocoder()
{
    // The flag is set before the shutdown, so that when accept4 fails the loop finds it set and
    // returns.
    stopping_ = true;
    ::shutdown(listenFd_, SHUT_RDWR);
    // After the join no descriptor can be added to clientFds_, so the pass below reaches every
    // open connection. The listening socket is closed only afterwards, so its number cannot be
    // reused while accept4 may still be called on it.
    acceptor_.join();
    ::close(listenFd_);
    {
        std::lock_guard lock(mutex_);
        for (int fd : clientFds_)
            ::shutdown(fd, SHUT_RDWR);
    }
    // Connection threads are detached; wait until they have all noticed. They use this object, so
    // one that never ends (a handler of a test's that blocks) can only end the process, and does,
    // rather than hold the run to the suite's time-out.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // A thread blocked in recv wakes through the shutdown above; one that is sleeping out a delay
    // or trickling polls stopping_ and leaves within milliseconds.
    while (open_.load() > 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            std::fputs("FakeGeocoder: a connection was still being served 60 s after the service stopped\n",
                       stderr);
            std::abort();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

QByteArray FakeGeocoder::baseAddress() const
{
    return "http://127.0.0.1:" + QByteArray::number(port_);
}

void FakeGeocoder::setReply(const QByteArray &latlng, FakeReply reply)
{
    std::lock_guard lock(mutex_);
    replies_[latlng] = std::move(reply);
}

void FakeGeocoder::setDefaultReply(FakeReply reply)
{
    std::lock_guard lock(mutex_);
    defaultReply_ = std::move(reply);
}

void FakeGeocoder::setHandler(Handler handler)
{
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

std::vector<RecordedRequest> FakeGeocoder::requests() const
{
    // The copy is made under the lock because connection threads append to the log at any moment;
    // the caller's copy does not change afterwards.
    std::lock_guard lock(mutex_);
    return requests_;
}

void FakeGeocoder::clearRequests()
{
    std::lock_guard lock(mutex_);
    requests_.clear();
}

FakeReply FakeGeocoder::postalCode(const QString &code)
{
    FakeReply reply;
    reply.body = R"({"results":[{"address_components":[{"long_name":")" + code.toUtf8() +
                 R"(","short_name":"x","types":["postal_code"]}]}],"status":"OK"})";
    return reply;
}

QByteArray FakeGeocoder::fixture(const char *fileName)
{
    QFile file(QStringLiteral(MARLET_FIXTURES_DIR "/") + QString::fromUtf8(fileName));
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(std::string("missing fixture ") + fileName);
    return file.readAll();
}

// For "/x?latlng=1,2&sensor=true" the key starts at 3, the value at 10 and the ampersand is at 13,
// so three characters, "1,2", are returned. Without a following ampersand the value runs to the
// end; without the key the result is empty. Nothing is unescaped.
QByteArray FakeGeocoder::latlngOf(const QByteArray &target)
{
    const qsizetype start = target.indexOf("latlng=");
    if (start < 0)
        return QByteArray();
    const qsizetype from = start + 7;
    const qsizetype end = target.indexOf('&', from);
    return target.mid(from, end < 0 ? -1 : end - from);
}

FakeReply FakeGeocoder::replyFor(const QByteArray &target, int connection, std::size_t &recorded)
{
    std::lock_guard lock(mutex_);
    recorded = requests_.size();
    // Logged before the handler runs, so a handler that calls requests() finds its own request
    // there. The index handed back lets markReplied complete this entry later.
    requests_.push_back({target, std::chrono::steady_clock::now(), connection});
    if (handler_) {
        Handler handler = handler_;
        // The handler runs on a copy with the mutex released, so it can block or call this
        // object's locking methods without deadlock, and other connections go on being served. The
        // mutex is taken again because the guard unlocks it on return.
        mutex_.unlock();
        FakeReply reply = handler(target);
        mutex_.lock();
        return reply;
    }
    const auto found = replies_.find(latlngOf(target));
    return found != replies_.end() ? found->second : defaultReply_;
}

void FakeGeocoder::acceptLoop()
{
    while (!stopping_) {
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (stopping_)
                return;
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return;
        }
        const int yes = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        {
            std::lock_guard lock(mutex_);
            clientFds_.push_back(fd);
        }
        // Counted here and not in the new thread; otherwise the destructor could see zero while a
        // thread was about to start using the object.
        ++open_;
        std::thread([this, fd, connection = ++accepted_] {
            serve(fd, connection);
            {
                std::lock_guard lock(mutex_);
                // The descriptor leaves the list before it is closed. In the other order its
                // number could be reused, and the destructor would shut down an unrelated socket.
                clientFds_.erase(std::remove(clientFds_.begin(), clientFds_.end(), fd), clientFds_.end());
            }
            ::close(fd);
            // This is the thread's last use of the object: once the count drops, the destructor
            // may finish.
            --open_;
        }).detach();
    }
}

void FakeGeocoder::serve(int fd, int connection)
{
    QByteArray buffer;
    char chunk[4096];
    while (!stopping_) {
        // Read one request head; requests carry no body.
        qsizetype headEnd;
        while ((headEnd = buffer.indexOf("\r\n\r\n")) < 0) {
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            // Zero means the peer closed or the destructor shut the socket down; in both cases the
            // connection ends without a reply.
            if (n <= 0)
                return;
            buffer.append(chunk, n);
        }
        const QByteArray head = buffer.left(headEnd);
        // Bytes after the blank line stay in the buffer, so a second request that arrived in the
        // same read is served on the next round.
        buffer.remove(0, headEnd + 4);
        const qsizetype lineEnd = head.indexOf("\r\n");
        const QList<QByteArray> requestLine = head.left(lineEnd < 0 ? head.size() : lineEnd).split(' ');
        const QByteArray target = requestLine.size() > 1 ? requestLine.at(1) : QByteArray();

        std::size_t recorded = 0;
        const FakeReply reply = replyFor(target, connection, recorded);
        auto until = std::chrono::steady_clock::now() + reply.delay;
        while (!stopping_ && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        // CloseWithoutReply also waits out the delay first. The request stays in the log with no
        // reply time.
        if (stopping_ || reply.fault == FakeReply::Fault::CloseWithoutReply)
            return;

        const qint64 length = reply.streamedBytes > 0 ? reply.streamedBytes : reply.body.size();
        QByteArray response = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' +
                              reasonPhrase(reply.status) +
                              "\r\nContent-Type: application/json; charset=UTF-8\r\n";
        if (reply.closeDelimited)
            response += "Connection: close\r\n";
        else
            response += "Content-Length: " + QByteArray::number(length) + "\r\n";
        for (const auto &[name, value] : reply.headers)
            response += name + ": " + value + "\r\n";
        response += "\r\n";

        switch (reply.fault) {
        case FakeReply::Fault::ResetMidBody: {
            // The headers announce the full length but only half the body follows: 5 bytes
            // announced, 2 sent. Lingering for zero seconds makes the later close send a reset
            // instead of a normal end of stream.
            response += reply.body.left(reply.body.size() / 2);
            sendAll(fd, response);
            linger hard{1, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
            return;
        }
        case FakeReply::Fault::Trickle:
            if (!sendAll(fd, response))
                return;
            for (const char c : reply.body) {
                if (stopping_ || !sendAll(fd, &c, 1))
                    return;
                until = std::chrono::steady_clock::now() + reply.trickleInterval;
                while (!stopping_ && std::chrono::steady_clock::now() < until)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            break;
        default:
            if (reply.streamedBytes > 0 && !reply.body.isEmpty()) {
                if (!sendAll(fd, response))
                    return;
                qint64 left = reply.streamedBytes;
                while (left > 0 && !stopping_) {
                    // A body of 4 bytes streamed to 10 goes out as 4, 4 and 2, so the last copy
                    // may be cut short.
                    const qint64 n = std::min<qint64>(left, reply.body.size());
                    if (!sendAll(fd, reply.body.constData(), static_cast<size_t>(n)))
                        return;
                    left -= n;
                }
            } else {
                response += reply.body;
                if (!sendAll(fd, response))
                    return;
            }
        }
        // A reset or a failed send returns before this point and leaves the reply time unset.
        markReplied(recorded);
        if (reply.closeDelimited)
            return;
    }
}

void FakeGeocoder::markReplied(std::size_t recorded)
{
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(mutex_);
    // The log may have been cleared since the index was taken, so an index past its end is
    // ignored.
    if (recorded < requests_.size())
        requests_[recorded].replied = now;
}

} // namespace marlet::test
