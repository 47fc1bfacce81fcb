#pragma once

#include "FakeGeocoder.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace marlet::test {

// An HTTPS service on 127.0.0.1 with the given certificate and key, answering every GET from a
// handler (status, body and extra headers of a FakeReply; no faults) and recording its target.
class TlsFakeGeocoder {
public:
    using Handler = std::function<FakeReply(const QByteArray &target)>;

    TlsFakeGeocoder(const QString &certificateFile, const QString &keyFile);
    ~TlsFakeGeocoder();
    TlsFakeGeocoder(const TlsFakeGeocoder &) = delete;
    TlsFakeGeocoder &operator=(const TlsFakeGeocoder &) = delete;

    quint16 port() const;
    QByteArray baseAddress() const; // https://127.0.0.1:PORT

    // The postal code 101 until a handler is set.
    void setHandler(Handler handler);
    std::vector<QByteArray> targets() const;

private:
    struct Server;
    std::unique_ptr<Server> server_;
};

} // namespace marlet::test
