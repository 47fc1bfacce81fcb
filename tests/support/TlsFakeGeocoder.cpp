/*
 * Wraps an httplib TLS server that runs on its own thread and answers GET requests through a
 * replaceable handler. The handler and the recorded targets are shared between the test and the
 * server's threads under one mutex. Construction returns only once the server is listening, and
 * destruction stops it and joins the thread.
 */
#include "TlsFakeGeocoder.h"

#include <httplib.h>

#include <mutex>
#include <stdexcept>
#include <thread>

namespace marlet::test {

// Held by pointer, so httplib stays out of the header and the references captured by the callbacks
// keep a fixed address.
struct TlsFakeGeocoder::Server {
    Server(const QString &certificateFile, const QString &keyFile)
        : https(certificateFile.toLocal8Bit().constData(), keyFile.toLocal8Bit().constData())
    {
    }

    httplib::SSLServer https;
    std::thread thread;
    int port = 0;
    mutable std::mutex mutex;
    Handler handler;
    std::vector<QByteArray> targets;
};

TlsFakeGeocoder::TlsFakeGeocoder(const QString &certificateFile, const QString &keyFile)
    : server_(std::make_unique<Server>(certificateFile, keyFile))
{
    Server &s = *server_;
    if (!s.https.is_valid())
        throw std::runtime_error("TLS fake geocoder: the certificate or key could not be loaded");
    // One request a connection, so stopping never waits for an idle client to go.
    s.https.set_keep_alive_max_count(1);
    s.https.Get(".*", [&s](const httplib::Request &request, httplib::Response &response) {
        const QByteArray target = QByteArray::fromStdString(request.target);
        Handler handler;
        {
            const std::lock_guard lock(s.mutex);
            s.targets.push_back(target);
            // Copied under the lock and called outside it, so a handler can itself call targets()
            // or setHandler() without deadlock.
            handler = s.handler;
        }
        const FakeReply reply = handler ? handler(target) : FakeGeocoder::postalCode(QStringLiteral("101"));
        response.status = reply.status;
        for (const auto &[name, value] : reply.headers)
            response.set_header(name.toStdString(), value.toStdString());
        // Only the status, headers and body of the reply are used; its delay has no effect here.
        response.set_content(reply.body.toStdString(), "application/json; charset=UTF-8");
    });
    s.port = s.https.bind_to_any_port("127.0.0.1");
    if (s.port <= 0)
        throw std::runtime_error("TLS fake geocoder: cannot listen on 127.0.0.1");
    // listen_after_bind blocks until stop(), hence the thread. The port is bound and stored before
    // it starts.
    s.thread = std::thread([&s] { s.https.listen_after_bind(); });
    // stop() only reaches a server that has started listening.
    while (!s.https.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TlsFakeGeocoder::~TlsFakeGeocoder()
{
    server_->https.stop();
    // The thread uses the server object, so it must have ended before that is destroyed.
    server_->thread.join();
}

quint16 TlsFakeGeocoder::port() const
{
    return static_cast<quint16>(server_->port);
}

QByteArray TlsFakeGeocoder::baseAddress() const
{
    return "https://127.0.0.1:" + QByteArray::number(server_->port);
}

void TlsFakeGeocoder::setHandler(Handler handler)
{
    // Takes effect from the next request; one already being answered keeps the handler it copied.
    const std::lock_guard lock(server_->mutex);
    server_->handler = std::move(handler);
}

std::vector<QByteArray> TlsFakeGeocoder::targets() const
{
    const std::lock_guard lock(server_->mutex);
    return server_->targets;
}

} // namespace marlet::test
