#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

namespace marlet::test {

// A certificate authority made at test time (P-256 keys, SHA-256 signatures), whose certificates
// and keys are written as PEM files into a folder the test owns.
class TestAuthority {
public:
    // Makes the authority's key and its self-signed certificate, `stem`.pem in `folder`.
    TestAuthority(const QString &folder, const QString &stem);
    ~TestAuthority();
    TestAuthority(const TestAuthority &) = delete;
    TestAuthority &operator=(const TestAuthority &) = delete;

    QString certificateFile() const { return certificateFile_; }

    struct Issued {
        QString certificateFile;
        QString keyFile;
    };
    // A server certificate signed by this authority for `host` (an IP address or a DNS name, put
    // in the subject alternative name), valid from `fromDays` to `toDays` days from now.
    Issued issue(const QString &stem, const QByteArray &host, int fromDays = -1, int toDays = 30) const;

private:
    struct Keys;
    QString folder_;
    QString certificateFile_;
    std::unique_ptr<Keys> keys_;
};

} // namespace marlet::test
