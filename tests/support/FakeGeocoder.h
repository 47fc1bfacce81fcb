#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace marlet::test {

// One scripted answer of the fake geocoding service.
struct FakeReply {
    enum class Fault {
        None,
        CloseWithoutReply, // accept the request, then close the connection
        ResetMidBody,      // send the headers and half the body, then reset the connection
        Trickle,           // send the body one byte per trickleInterval
    };
    int status = 200;
    QByteArray body;
    std::vector<std::pair<QByteArray, QByteArray>> headers; // extra headers, e.g. Location
    std::chrono::milliseconds delay{0};                     // before anything is sent
    Fault fault = Fault::None;
    std::chrono::milliseconds trickleInterval{1000};
    // When set, the body is `body` repeated until this many bytes are sent, without holding them.
    qint64 streamedBytes = 0;
    // Sends no Content-Length: the body ends when the connection closes after it.
    bool closeDelimited = false;
};

struct RecordedRequest {
    QByteArray target; // request target as sent, e.g. /maps/api/geocode/json?latlng=1,2&sensor=true
    std::chrono::steady_clock::time_point at;
    int connection = 0; // which connection it came on: 1 for the first the service accepted, and so on
    std::chrono::steady_clock::time_point replied{}; // when its whole reply was written, if it was
};

// An HTTP/1.1 service on 127.0.0.1 that answers each request from a script and records it.
class FakeGeocoder {
public:
    using Handler = std::function<FakeReply(const QByteArray &target)>;

    explicit FakeGeocoder(quint16 port = 0);
    ~FakeGeocoder();
    FakeGeocoder(const FakeGeocoder &) = delete;
    FakeGeocoder &operator=(const FakeGeocoder &) = delete;

    quint16 port() const { return port_; }
    QByteArray baseAddress() const; // http://127.0.0.1:PORT

    // Replies by the latlng value as it appears in the request (escaped), else the default.
    void setReply(const QByteArray &latlng, FakeReply reply);
    void setDefaultReply(FakeReply reply);
    // Takes over from the table above when set.
    void setHandler(Handler handler);

    std::vector<RecordedRequest> requests() const;
    void clearRequests();
    // Connections open right now (handler threads still running).
    int openConnections() const { return open_.load(); }

    // A minimal reply of the service's format whose first component has this postal code.
    static FakeReply postalCode(const QString &code);
    // A recorded real reply from the fixtures folder.
    static QByteArray fixture(const char *fileName);
    // The latlng value of a request target.
    static QByteArray latlngOf(const QByteArray &target);

private:
    void acceptLoop();
    void serve(int fd, int connection);
    FakeReply replyFor(const QByteArray &target, int connection, std::size_t &recorded);
    void markReplied(std::size_t recorded);

    int listenFd_ = -1;
    quint16 port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> open_{0};
    int accepted_ = 0; // on the accepting thread only
    std::thread acceptor_;
    mutable std::mutex mutex_;
    std::map<QByteArray, FakeReply> replies_;
    FakeReply defaultReply_;
    Handler handler_;
    std::vector<RecordedRequest> requests_;
    std::vector<int> clientFds_;
};

} // namespace marlet::test
